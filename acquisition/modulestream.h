#pragma once
// One module's gap-free stream on a thread of its own: find the module through
// the crate scan, open and configure it, wait for the session's start, start it
// once and hand on every converted sample in chunks. A stalled, dropped or
// malformed stream ends the segment; the module is reopened every second until
// it is back (the next segment) or the give-up time has passed. States and
// faults go out as events.

#include "acquisition/stream.h"
#include "device/kovadevice.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace acquisition {

// Where a stream's output goes; called on the stream's thread.
class TStreamOutput {
public:
    virtual ~TStreamOutput() = default;
    virtual void Chunk(TChunk &&chunk) = 0;
    virtual void Event(TStreamEvent &&event) = 0;
};

class TModuleStream {
public:
    // The device and the output must outlive the stream's thread, which may be
    // left running past the stream's end when a library call does not return.
    TModuleStream(TKovaDevice &device, std::size_t index, TModuleRequest request,
                  TStreamOptions options, std::shared_ptr<TStreamOutput> output);
    ~TModuleStream();
    TModuleStream(const TModuleStream &) = delete;
    TModuleStream &operator=(const TModuleStream &) = delete;

    // Starts the thread: find, open, configure; then Ready (or Failed).
    void Prepare();
    // Ready: start the module now. Before Ready: start as soon as it is.
    void Go();
    // Asks the thread to close the module and end.
    void RequestStop();
    // Waits until the thread has ended or the deadline passed; true when it ended.
    // A thread still inside a library call at the deadline is left to run on its own.
    bool Join(std::chrono::steady_clock::time_point deadline);

    TStreamState State() const;
    // Valid from Ready on.
    TModuleInfo Info() const;

private:
    struct TShared;
    std::shared_ptr<TShared> Shared;
    std::thread Thread;
    bool Detached = false;
};

} // namespace acquisition
