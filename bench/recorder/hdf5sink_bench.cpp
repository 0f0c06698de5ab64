// The HDF5 sink alone, in this process: 8 channels of 1 MHz in 0.1 s blocks of
// noisy samples, written to a file in the temporary folder.
//  Layouts: "samples_per_s" and "bytes_per_sample" (8 is uncompressed) for no
//    compression and for shuffle + zlib levels 1 and 4.
//  Durability: a flush of everything at every block (the sink's way, plain
//    format, readable after a kill by any reader) against SWMR (one dataset
//    appended to, H5Dflush per block, latest format) on the same data.

#include "acquisition/sinks/hdf5sink.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChannels = 8;
constexpr std::size_t kBlockFrames = 100000;
constexpr int kBlocks = 20;

std::string BenchPath() {
    return (std::filesystem::temp_directory_path() /
            ("kova8-hdf5-bench-" + std::to_string(getpid()) + ".h5"))
        .string();
}

// What a module gives: 24-bit codes of ±80 mV, a sine and a little noise.
const std::vector<double> &Block() {
    static const std::vector<double> block = [] {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 30.0);
        std::vector<double> v(kBlockFrames * kChannels);
        for (std::size_t f = 0; f < kBlockFrames; ++f)
            for (std::size_t c = 0; c < kChannels; ++c) {
                const double code = std::round(
                    1e5 * std::sin(static_cast<double>(f) * 1e-3 * (c + 1)) + noise(random));
                v[f * kChannels + c] = code * (160.0 / 16777216.0);
            }
        return v;
    }();
    return block;
}

sinks::TRecordInfo Info() {
    sinks::TRecordInfo info;
    info.ModuleSerial = "8K000123";
    info.SampleRateHz = 1e6;
    info.Channels = {1, 2, 3, 4, 5, 6, 7, 8};
    info.RangeCodes = std::vector<int>(8, 0);
    info.ReferenceVolts = 5.0;
    return info;
}

void Layouts(benchmark::State &state) {
    const std::string path = BenchPath();
    sinks::THdf5Layout layout;
    layout.Deflate = static_cast<unsigned>(state.range(0));
    const std::vector<double> &block = Block();
    double samples = 0.0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        sinks::THdf5Sink sink(path, layout);
        std::string message;
        if (sinks::CheckAndOpen(sink, Info(), message) != sinks::TOpenResult::Ok ||
            !sink.BeginSegment(0, std::chrono::system_clock::now(), 0, message)) {
            state.SkipWithError(message.c_str());
            return;
        }
        for (int b = 0; b < kBlocks; ++b) {
            // Pieces of the size the recorder hands over.
            for (std::size_t at = 0; at < kBlockFrames; at += 8192)
                sink.Samples(block.data() + at * kChannels,
                             std::min<std::size_t>(8192, kBlockFrames - at), message);
            sink.BlockDone({}, message);
        }
        sink.Close(message);
        samples += static_cast<double>(kBlocks * kBlockFrames * kChannels);
    }
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["bytes_per_sample"] = static_cast<double>(std::filesystem::file_size(path)) /
                                         (kBlocks * kBlockFrames * kChannels);
    std::filesystem::remove(path);
}

// SWMR: the writer's only choice of a file a reader may open while it runs; all
// objects exist before it starts, so one dataset for the whole recording.
void Swmr(benchmark::State &state) {
    const std::string path = BenchPath();
    const std::vector<double> &block = Block();
    double samples = 0.0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
        const hsize_t dims[2] = {0, kChannels};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, kChannels};
        const hsize_t chunk[2] = {128 * 1024 / kChannels, kChannels};
        const hid_t space = H5Screate_simple(2, dims, maxDims);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 2, chunk);
        const hid_t set =
            H5Dcreate2(file, "samples", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Fstart_swmr_write(file);
        hsize_t rows = 0;
        for (int b = 0; b < kBlocks; ++b) {
            const hsize_t grown[2] = {rows + kBlockFrames, kChannels};
            H5Dset_extent(set, grown);
            const hid_t fileSpace = H5Dget_space(set);
            const hsize_t start[2] = {rows, 0};
            const hsize_t count[2] = {kBlockFrames, kChannels};
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
            const hid_t memory = H5Screate_simple(2, count, nullptr);
            H5Dwrite(set, H5T_NATIVE_DOUBLE, memory, fileSpace, H5P_DEFAULT, block.data());
            H5Sclose(memory);
            H5Sclose(fileSpace);
            H5Dflush(set);
            rows += kBlockFrames;
        }
        H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);
        H5Pclose(fapl);
        samples += static_cast<double>(kBlocks * kBlockFrames * kChannels);
    }
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}

BENCHMARK(Layouts)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Swmr)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
