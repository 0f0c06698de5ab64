// The file of every sample, read back with the HDF5 C API as any other reader
// would: what is in it after a close, an append and a killed process.

#include "acquisition/sinks/hdf5sink.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using sinks::TOpenResult;
using sinks::TRecordInfo;
using Clock = std::chrono::system_clock;

// The recording every test writes; the cases further down change one field of it at a time to get
// a refusal.
TRecordInfo Info() {
    TRecordInfo info;
    info.CrateSerial = "2T000009";
    info.Slot = 4;
    info.ModuleSerial = "8K000900";
    info.Variant = 2;
    info.FirmwareVersion = "1.07";
    info.SampleRateHz = 1000.0;
    info.Channels = {1, 3, 8};
    info.RangeCodes = {0, 3, 7};
    info.ReferenceVolts = 5.0;
    info.ProgramVersion = "1.0.0";
    info.StartUtc = "2026-12-11T12:00:00.000001Z";
    info.CommandLine = "kova8-record --raw «запись».h5";
    return info;
}

// Values a byte-exact store keeps and a float32 or a text store would not.
double Sample(std::size_t frame, std::size_t channel) {
    // Dividing by 3 gives fractions with no short decimal form, and the 1e-9 channel offset would
    // be lost in float32, so only exact float64 storage gives back equal values.
    return (static_cast<double>(frame) - 500.25) / 3.0 + static_cast<double>(channel) * 1e-9;
}

// Frames are laid out row by row: all channels of one frame, then the next frame.
std::vector<double> Frames(std::size_t first, std::size_t count, std::size_t channels) {
    std::vector<double> v;
    for (std::size_t f = first; f < first + count; ++f)
        for (std::size_t c = 0; c < channels; ++c)
            v.push_back(Sample(f, c));
    return v;
}

// The dataset's rows, or an empty vector with rows = -1 when it is not there.
struct TDataset {
    long Rows = -1;
    std::size_t Columns = 0;
    std::vector<double> Values;
    std::string FirstUtc;
    std::uint64_t FirstIndex = 0;
};

// The attribute must be a fixed-length UTF-8 string; the buffer is sized from the type, and
// returning c_str() cuts it at the first NUL padding byte.
std::string StringAttribute(hid_t object, const char *name) {
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attribute);
    std::string text(H5Tget_size(type), '\0');
    H5Aread(attribute, type, text.data());
    EXPECT_EQ(H5Tget_cset(type), H5T_CSET_UTF8) << name;
    EXPECT_EQ(H5Tis_variable_str(type), 0) << name;
    H5Tclose(type);
    H5Aclose(attribute);
    return text.c_str();
}

// Reads every element of the attribute's dataspace, so a scalar gives a vector of one.
template <typename T> std::vector<T> NumberAttribute(hid_t object, const char *name, hid_t type) {
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const hid_t space = H5Aget_space(attribute);
    std::vector<T> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Aread(attribute, type, values.data());
    H5Sclose(space);
    H5Aclose(attribute);
    return values;
}

// A file that cannot be opened or has no segment_<n> link returns Rows = -1 with no values.
TDataset ReadSegment(const std::string &path, int segment) {
    TDataset d;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0)
        return d;
    const std::string name = "segment_" + std::to_string(segment);
    if (H5Lexists(file, name.c_str(), H5P_DEFAULT) > 0) {
        const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        const hid_t space = H5Dget_space(set);
        hsize_t dims[2] = {};
        // Each segment must be a two-dimensional dataset: rows are frames, columns are channels.
        EXPECT_EQ(H5Sget_simple_extent_ndims(space), 2);
        H5Sget_simple_extent_dims(space, dims, nullptr);
        d.Rows = static_cast<long>(dims[0]);
        d.Columns = dims[1];
        d.Values.resize(dims[0] * dims[1]);
        const hid_t type = H5Dget_type(set);
        // The stored type must be little-endian float64; the read below converts it to native
        // double.
        EXPECT_TRUE(H5Tequal(type, H5T_IEEE_F64LE) > 0);
        H5Tclose(type);
        // A segment begun but given no whole block has zero rows, and the read is skipped.
        if (!d.Values.empty())
            H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.Values.data());
        d.FirstUtc = StringAttribute(set, "first_sample_utc");
        d.FirstIndex =
            NumberAttribute<std::uint64_t>(set, "first_sample_index", H5T_NATIVE_UINT64).at(0);
        H5Sclose(space);
        H5Dclose(set);
    }
    H5Fclose(file);
    return d;
}

struct Hdf5SinkTest : testing::Test {
    QTemporaryDir Dir;
    std::string Path = Dir.filePath("record.h5").toStdString();
    std::string Message;
    // Small chunks, so the blocks below cross chunk boundaries.
    sinks::THdf5Layout Small{12, 0};
    // The microseconds end in .123456, which is what first_sample_utc shows at six digits.
    Clock::time_point T0 = Clock::time_point(std::chrono::microseconds(1'796'990'400'123'456));

    // Frames [first, first + count) in pieces of at most `piece` frames.
    void Feed(sinks::THdf5Sink &sink, std::size_t first, std::size_t count, std::size_t piece) {
        for (std::size_t at = first; at < first + count; at += piece) {
            // The last piece takes what is left: 10 frames in pieces of 3 go in as 3, 3, 3 and 1.
            const std::size_t n = std::min(piece, first + count - at);
            // Three channels per frame, the same count as Info().Channels.
            const std::vector<double> v = Frames(at, n, 3);
            ASSERT_TRUE(sink.Samples(v.data(), n, Message)) << Message;
        }
    }
    void Block(sinks::THdf5Sink &sink) { ASSERT_TRUE(sink.BlockDone({}, Message)) << Message; }
};

TEST_F(Hdf5SinkTest, HoldsTheWholeBlocksOfEverySegmentBitForBit) {
    struct Case {
        const char *name;
        sinks::THdf5Layout layout;
    };
    for (const Case &c :
         {Case{"small chunks", Small}, Case{"default chunks", {}}, Case{"compressed", {12, 1}}}) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file; otherwise CheckAndOpen would append to the previous
        // case's file.
        std::filesystem::remove(Path);
        {
            sinks::THdf5Sink sink(Path, c.layout);
            ASSERT_EQ(sinks::CheckAndOpen(sink, Info(), Message), TOpenResult::Ok) << Message;
            // A new file has no segments yet, so the next one is 0.
            EXPECT_EQ(sink.NextSegment(), 0);
            // The arguments are the segment number, the time of its first sample and the stream
            // index of its first sample.
            ASSERT_TRUE(sink.BeginSegment(0, T0, 0, Message)) << Message;
            Feed(sink, 0, 10, 3);
            Block(sink);
            // Frames 10 to 26, so segment 0 holds two whole blocks, 10 + 17 = 27 frames.
            Feed(sink, 10, 17, 5);
            Block(sink);
            // A gap cuts this block short: its frames are not in the file.
            Feed(sink, 27, 8, 8);
            // Segment 1 is numbered to go on from frame 27, the count kept so far; the 8 frames
            // fed since the last BlockDone are not written.
            ASSERT_TRUE(sink.BeginSegment(1, T0 + std::chrono::seconds(2), 27, Message));
            // Frames 100 onward only give this segment values distinct from segment 0.
            Feed(sink, 100, 4, 4);
            Block(sink);
            // The unfinished block at the end is dropped too.
            Feed(sink, 104, 30, 7);
            ASSERT_TRUE(sink.Close(Message)) << Message;
        }
        const TDataset first = ReadSegment(Path, 0);
        EXPECT_EQ(first.Rows, 27);
        EXPECT_EQ(first.Columns, 3u);
        // All 27 frames must come back equal to the doubles written, not just close to them.
        EXPECT_EQ(first.Values, Frames(0, 27, 3));
        EXPECT_EQ(first.FirstUtc, "2026-12-11T12:00:00.123456Z");
        EXPECT_EQ(first.FirstIndex, 0u);
        const TDataset second = ReadSegment(Path, 1);
        EXPECT_EQ(second.Rows, 4);
        EXPECT_EQ(second.Values, Frames(100, 4, 3));
        EXPECT_EQ(second.FirstUtc, "2026-12-11T12:00:02.123456Z");
        EXPECT_EQ(second.FirstIndex, 27u);
    }
}

TEST_F(Hdf5SinkTest, TheRootGroupDescribesTheRecording) {
    {
        // Opened and closed with no segment, so only the root attributes are there.
        sinks::THdf5Sink sink(Path);
        ASSERT_EQ(sinks::CheckAndOpen(sink, Info(), Message), TOpenResult::Ok) << Message;
        ASSERT_TRUE(sink.Close(Message)) << Message;
    }
    const hid_t file = H5Fopen(Path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_EQ(StringAttribute(file, "crate_serial"), "2T000009");
    EXPECT_EQ(NumberAttribute<int>(file, "slot", H5T_NATIVE_INT), std::vector<int>{4});
    EXPECT_EQ(StringAttribute(file, "module_serial"), "8K000900");
    EXPECT_EQ(NumberAttribute<int>(file, "variant", H5T_NATIVE_INT), std::vector<int>{2});
    EXPECT_EQ(StringAttribute(file, "firmware_version"), "1.07");
    EXPECT_EQ(NumberAttribute<double>(file, "sample_rate_hz", H5T_NATIVE_DOUBLE),
              std::vector<double>{1000.0});
    EXPECT_EQ(NumberAttribute<int>(file, "channels", H5T_NATIVE_INT), (std::vector<int>{1, 3, 8}));
    EXPECT_EQ(NumberAttribute<int>(file, "range_codes", H5T_NATIVE_INT),
              (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(NumberAttribute<double>(file, "reference_volts", H5T_NATIVE_DOUBLE),
              std::vector<double>{5.0});
    EXPECT_EQ(StringAttribute(file, "program_version"), "1.0.0");
    EXPECT_EQ(StringAttribute(file, "start_utc"), "2026-12-11T12:00:00.000001Z");
    EXPECT_EQ(StringAttribute(file, "command_line"), "kova8-record --raw «запись».h5");
    // The units attribute is not taken from the record info; the sink writes it on its own.
    EXPECT_EQ(StringAttribute(file, "units"), "mV");
    H5Fclose(file);
}

TEST_F(Hdf5SinkTest, AppendsANewSegmentOnlyToAFileOfTheSameRecording) {
    {
        sinks::THdf5Sink sink(Path, Small);
        ASSERT_EQ(sinks::CheckAndOpen(sink, Info(), Message), TOpenResult::Ok) << Message;
        // Segments 0 and 1 are begun back to back; only segment 1 gets samples.
        ASSERT_TRUE(sink.BeginSegment(0, T0, 0, Message));
        ASSERT_TRUE(sink.BeginSegment(1, T0, 0, Message));
        Feed(sink, 0, 5, 5);
        Block(sink);
        ASSERT_TRUE(sink.Close(Message));
    }
    {
        sinks::THdf5Sink sink(Path, Small);
        ASSERT_EQ(sinks::CheckAndOpen(sink, Info(), Message), TOpenResult::Ok) << Message;
        // On reopening, the next segment number is one past the highest segment begun before.
        EXPECT_EQ(sink.NextSegment(), 2);
        ASSERT_TRUE(sink.BeginSegment(2, T0, 0, Message));
        Feed(sink, 40, 2, 2);
        Block(sink);
        ASSERT_TRUE(sink.Close(Message));
    }
    EXPECT_EQ(ReadSegment(Path, 1).Values, Frames(0, 5, 3));
    EXPECT_EQ(ReadSegment(Path, 2).Values, Frames(40, 2, 3));

    struct Case {
        const char *differs;
        void (*change)(TRecordInfo &);
    };
    // Each case differs from the file in one field, and the message must name that field with the
    // file's value and the current one.
    const Case cases[] = {
        {"модуль в файле 8K000900, сейчас 8K000901",
         [](TRecordInfo &i) { i.ModuleSerial = "8K000901"; }},
        {"частота, Гц, в файле 1000, сейчас 2000", [](TRecordInfo &i) { i.SampleRateHz = 2000; }},
        {"каналы в файле 1,3,8, сейчас 1,3",
         [](TRecordInfo &i) {
             i.Channels = {1, 3};
         }},
        {"коды диапазонов в файле 0,3,7, сейчас 0,3,6",
         [](TRecordInfo &i) {
             i.RangeCodes = {0, 3, 6};
         }},
        {"опорное напряжение, В, в файле 5, сейчас 2.5",
         [](TRecordInfo &i) { i.ReferenceVolts = 2.5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.differs);
        TRecordInfo info = Info();
        c.change(info);
        sinks::THdf5Sink sink(Path);
        // Differs means the file belongs to another recording and is not opened for appending.
        EXPECT_EQ(sinks::CheckAndOpen(sink, info, Message), TOpenResult::Differs);
        EXPECT_NE(Message.find(c.differs), std::string::npos) << Message;
    }
    // What was there is untouched by the refusals.
    EXPECT_EQ(ReadSegment(Path, 2).Values, Frames(40, 2, 3));
}

TEST_F(Hdf5SinkTest, RefusesFilesItCannotWriteOrThatAreNotItsOwn) {
    const std::string text = Dir.filePath("record.csv").toStdString();
    // A CSV file under the name: not HDF5 at all.
    std::ofstream(text) << "time_utc,elapsed_s\r\n";
    const std::string foreign = Dir.filePath("foreign.h5").toStdString();
    // An empty but valid HDF5 file without the recorder's attributes.
    H5Fclose(H5Fcreate(foreign.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    struct Case {
        std::string path;
        TOpenResult result;
        const char *message;
    };
    const Case cases[] = {
        {text, TOpenResult::Differs, "не файл HDF5"},
        {foreign, TOpenResult::Differs, "файл HDF5 не от kova8-record"},
        {Dir.filePath("missing/record.h5").toStdString(), TOpenResult::Failed, "папки «"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        sinks::THdf5Sink sink(c.path);
        EXPECT_EQ(sinks::CheckAndOpen(sink, Info(), Message), c.result);
        EXPECT_NE(Message.find(c.message), std::string::npos) << Message;
    }
    // A refused file keeps its exact bytes.
    QFile in(QString::fromStdString(text));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll().toStdString(), "time_utc,elapsed_s\r\n");
}

TEST_F(Hdf5SinkTest, AKilledWriterLeavesEveryBlockBeforeTheLastOne) {
    // Killed at different points of the block after the last whole one: right
    // after BlockDone, with a chunk half-written, with several chunks written.
    for (const std::size_t after : {0u, 5u, 50u}) {
        SCOPED_TRACE(after);
        std::filesystem::remove(Path);
        // The writer runs in a child process so that SIGKILL ends it without Close or any
        // destructor running.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sinks::THdf5Sink sink(Path, Small);
            std::string m;
            if (sinks::CheckAndOpen(sink, Info(), m) != TOpenResult::Ok ||
                !sink.BeginSegment(0, T0, 0, m))
                _exit(1);
            Feed(sink, 0, 30, 7);
            Block(sink);
            // With 12-row chunks, 5 frames is less than one chunk and 50 is more than four.
            Feed(sink, 30, after, 7);
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const TDataset d = ReadSegment(Path, 0);
        // Only the 30 frames closed by BlockDone are in the file, whatever came after them.
        EXPECT_EQ(d.Rows, 30);
        EXPECT_EQ(d.Values, Frames(0, 30, 3));
    }
}

} // namespace
