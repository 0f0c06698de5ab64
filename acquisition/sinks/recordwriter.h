#pragma once
// The lossless consumer that records a session: each module's stream cut into
// blocks, its samples and block rows handed to that module's sinks, on the
// consumer's own thread. What a front end shows (rows, faults of the files, the
// end) goes to its listener, called on that thread.

#include "acquisition/blockcutter.h"
#include "acquisition/session.h"
#include "acquisition/sinks/sink.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sinks {

class TRecordListener {
public:
    virtual ~TRecordListener() = default;
    // A block was written by every sink of its module.
    virtual void Row(std::size_t module, const TBlockRow &row) = 0;
    // A module has written all the blocks asked for.
    virtual void Finished(std::size_t module) = 0;
    // A sink could not write (message says why); readerGone: a pipe's reader went away.
    // lastWhole: the last block every file holds, -1 for none.
    virtual void Failed(std::size_t module, const std::string &message, bool readerGone,
                        long long lastWhole) = 0;
    // The writer fell behind by more than its bound.
    virtual void Overflow(std::size_t queuedBytes) = 0;
};

struct TRecordedModule {
    acquisition::TModuleInfo Info;
    std::vector<std::unique_ptr<TSink>> Sinks; // the raw file first: it can take a block back
    int FirstSegment = 0;
    std::uint32_t FramesPerBlock = 1;
    // One per frame column with a measurement setup (values after tare and scaling), or none.
    std::vector<TChannelScaler> Scalers;
};

// A module's name among several in one recording: "CRATE_SLOT", its HDF5 group
// ("/" added) and the mark on its CSV's name.
std::string ModuleGroup(const acquisition::TModuleInfo &module);

// The file of one module of several: "run.csv" gives "run-CRATE_SLOT.csv".
std::string ModuleFile(const std::string &path, const acquisition::TModuleInfo &module);

// What a record says of the module it holds.
TRecordInfo RecordInfoFor(const acquisition::TModuleInfo &module,
                          std::chrono::system_clock::time_point start,
                          const std::string &programVersion, const std::string &commandLine);

// Every sink of every module checked first, so a refused append writes nothing
// anywhere; each module's first segment agreed by all its files (the highest
// NextSegment); then every sink opened. notices: what the sinks said on opening
// (a torn last line cut off).
TOpenResult OpenRecording(std::vector<TRecordedModule> &modules,
                          const std::vector<TRecordInfo> &infos, std::string &message,
                          std::vector<std::string> &notices);

struct TRecordLimits {
    std::uint64_t Blocks = 0; // 0: no count
    double Duration = 0.0;    // 0: none; no block starts at or after it
};

class TRecordWriter : public acquisition::TConsumer {
public:
    TRecordWriter(std::vector<TRecordedModule> modules, TRecordLimits limits,
                  TRecordListener &listener);

    void OnChunk(const acquisition::TChunk &chunk) override;
    void OnOverflow(std::size_t queuedBytes) override;
    void OnEnd() override;

    // After the session's end (OnEnd has run): closes every sink; false with the
    // messages of those that failed.
    bool Close(std::vector<std::string> &messages);
    std::uint64_t Blocks(std::size_t module) const;

private:
    struct TModule {
        TRecordedModule Recorded;
        std::unique_ptr<acquisition::TBlockCutter> Cutter;
        bool Done = false; // the limit reached, or a sink failed
        TBlockRow Row;
        std::atomic<std::uint64_t> Written{0};
    };
    bool Deliver(TModule &m, const acquisition::TChunk &chunk);
    TRecordLimits Limits;
    TRecordListener &Listener;
    std::vector<std::unique_ptr<TModule>> Modules;
};

} // namespace sinks
