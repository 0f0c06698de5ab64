#pragma once
// The file of every sample: HDF5 that h5py, MATLAB and Octave read without our
// code. One float64 dataset per segment, "/segment_N", frames by channels in mV,
// with its first sample's UTC time and index as attributes; the record's
// self-description as attributes of the root group.
//
// Everything up to the last BlockDone is on the file (flushed to the kernel, so
// a killed process leaves it readable); samples after it are cut off at Close.

#include "recorder/sink.h"

#include <hdf5.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace recorder {

struct THdf5Layout {
    // Samples per chunk, all channels together: 1 MB of float64.
    std::size_t ChunkSamples = 128 * 1024;
    // zlib level after byte shuffling, 0 for none. Level 1 halves little of a
    // noisy signal and costs a core at 8 MHz of samples, so none by default.
    unsigned Deflate = 0;
};

class THdf5Sink final : public TSink {
public:
    explicit THdf5Sink(std::string path, THdf5Layout layout = {});
    ~THdf5Sink() override;
    THdf5Sink(const THdf5Sink &) = delete;
    THdf5Sink &operator=(const THdf5Sink &) = delete;

    TOpenResult Open(const TRecordInfo &info, std::string &message) override;
    int NextSegment() const override { return NextSegment_; }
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
    THdf5Layout Layout;
    hid_t File = H5I_INVALID_HID;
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

} // namespace recorder
