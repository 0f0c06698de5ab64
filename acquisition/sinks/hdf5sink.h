#pragma once
// The file of every sample: HDF5 that h5py, MATLAB and Octave read without our
// code. One float64 dataset per segment, "/segment_N", frames by channels in mV,
// with its first sample's UTC time and index as attributes; the record's
// self-description as attributes of the root group.
//
// Everything up to the last BlockDone is on the file (flushed to the kernel, so
// a killed process leaves it readable); samples after it are cut off at Close.

#include "acquisition/sinks/sink.h"

#include <hdf5.h>

#include <memory>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace sinks {

struct THdf5Layout {
    // Samples per chunk, all channels together: 1 MB of float64.
    std::size_t ChunkSamples = 128 * 1024;
    // zlib level after byte shuffling, 0 for none. Level 1 halves little of a
    // noisy signal and costs a core at 8 MHz of samples, so none by default.
    unsigned Deflate = 0;
    // Every block on the disk itself before the next (fdatasync), as --sync asks.
    bool Sync = false;
};

// One HDF5 file that the sinks of several modules share, each in a group of its own.
class THdf5File {
public:
    explicit THdf5File(std::string path) : Path(std::move(path)) {}
    ~THdf5File();
    THdf5File(const THdf5File &) = delete;
    THdf5File &operator=(const THdf5File &) = delete;
    const std::string &FilePath() const { return Path; }
    // Opened for writing (created when new or empty) by the first sink to ask.
    hid_t Handle(bool &created, std::string &message);
    // Flushed once for every sink's block, and at most once per call round.
    bool Close(std::string &message);
    // The disk space kept aside is given back (a write failed, or the file is closed).
    void LetReserveGo();

private:
    void KeepReserve();
    std::string Path;
    std::string Reserve;
    hid_t File = H5I_INVALID_HID;
    bool Created = false;
    int Users = 0;
};

class THdf5Sink final : public TSink {
public:
    // A file of one module, its record at the root.
    explicit THdf5Sink(std::string path, THdf5Layout layout = {});
    // One module's group ("/CRATE_SLOT") in a file shared with other modules.
    THdf5Sink(std::shared_ptr<THdf5File> file, std::string group, THdf5Layout layout = {});
    ~THdf5Sink() override;
    THdf5Sink(const THdf5Sink &) = delete;
    THdf5Sink &operator=(const THdf5Sink &) = delete;

    TOpenResult Check(const TRecordInfo &info, std::string &message) override;
    int NextSegment() const override { return NextSegment_; }
    TOpenResult Open(const TRecordInfo &info, int firstSegment, std::string &message) override;
    void TakeBackLastBlock() override;
    bool BeginSegment(int segment, std::chrono::system_clock::time_point firstSampleUtc,
                      std::uint64_t firstSampleIndex, std::string &message) override;
    bool Samples(const double *millivolts, std::size_t frames, std::string &message) override;
    bool BlockDone(const TBlockRow &row, std::string &message) override;
    bool Close(std::string &message) override;

private:
    bool WriteBuffered(std::string &message);
    bool EndSegment(std::string &message);
    void LetTheWrittenGo();
    std::string Failure(const std::string &what) const;

    std::string Path;
    std::shared_ptr<THdf5File> Shared;
    std::string GroupName; // "/" for a file of one module
    THdf5Layout Layout;
    hid_t File = H5I_INVALID_HID;
    hid_t Group = H5I_INVALID_HID;
    TRecordInfo Info;
    int FirstSegment = 0;
    bool SessionWritten = false;
    std::string SegmentName;
    hsize_t CommittedBefore = 0; // up to the block before the last
    hid_t Dataset = H5I_INVALID_HID;
    std::size_t Channels = 0;
    std::size_t ChunkFrames = 0;
    int NextSegment_ = 0;
    // The frames of the current chunk not yet written whole; BufferStart is the
    // chunk's first frame in the dataset.
    std::vector<double> Buffer;
    hsize_t BufferStart = 0;
    hsize_t Frames = 0;    // handed over in this segment
    hsize_t Committed = 0; // up to the last BlockDone
    hsize_t Extent = 0;    // the dataset's rows now
    // How far the file had been sent to the disk at each recent block, and how
    // much of it has left memory.
    std::deque<std::pair<std::chrono::steady_clock::time_point, long long>> SentOut;
    long long LetGo = 0;
};

} // namespace sinks
