#include "acquisition/sinks/hdf5sink.h"
#include "acquisition/sinks/joined.h"
#include "acquisition/sinks/messages.h"

#include "acquisition/sinks/csvrow.h"
#include "measurement/rangetable.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace sinks {
namespace {

// Closes an HDF5 handle on scope exit, whatever kind it is.
class THandle {
public:
    THandle(hid_t id, herr_t (*close)(hid_t)) : Id(id), CloseFn(close) {}
    ~THandle() {
        if (Id >= 0)
            CloseFn(Id);
    }
    THandle(THandle &&other) noexcept
        : Id(std::exchange(other.Id, H5I_INVALID_HID)), CloseFn(other.CloseFn) {}
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;
    THandle &operator=(THandle &&) = delete;
    operator hid_t() const { return Id; }
    bool Valid() const { return Id >= 0; }

private:
    hid_t Id;
    herr_t (*CloseFn)(hid_t);
};

const char *const kSegmentPrefix = "segment_";

std::string Quoted(const std::string &text) {
    return Say(RecorderMsg::tr("«%1»"), {text});
}

// The innermost HDF5 error: the one that says what the system refused.
std::string LastHdf5Error() {
    std::string text;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t *error, void *data) -> herr_t {
            auto *out = static_cast<std::string *>(data);
            if (out->empty() && error->desc)
                *out = error->desc;
            return 0;
        },
        &text);
    // What the system refused says it all; the library's own report of it runs
    // to several lines of internals.
    if (errno != 0)
        return std::strerror(errno);
    if (const std::size_t details = text.find(": time ="); details != std::string::npos)
        text.resize(details);
    if (const std::size_t line = text.find('\n'); line != std::string::npos)
        text.resize(line);
    if (text.empty())
        text = RecorderMsg::tr("ошибка HDF5");
    return text;
}

// Fixed-length UTF-8, NUL-terminated: what Octave's load and MATLAB's h5read
// both take.
THandle StringType(std::size_t length) {
    THandle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type, length + 1);
    H5Tset_strpad(type, H5T_STR_NULLTERM);
    H5Tset_cset(type, H5T_CSET_UTF8);
    return type;
}

bool WriteAttribute(hid_t object, const char *name, hid_t fileType, hid_t memoryType,
                    std::size_t count, const void *data) {
    const hsize_t dims[1] = {count};
    THandle space(count == 0   ? H5Screate(H5S_NULL)
                  : count == 1 ? H5Screate(H5S_SCALAR)
                               : H5Screate_simple(1, dims, nullptr),
                  H5Sclose);
    THandle attribute(H5Acreate2(object, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT),
                      H5Aclose);
    return attribute.Valid() && (count == 0 || H5Awrite(attribute, memoryType, data) >= 0);
}

bool WriteString(hid_t object, const char *name, const std::string &value) {
    THandle type = StringType(value.size());
    return WriteAttribute(object, name, type, type, 1, value.c_str());
}

bool WriteStrings(hid_t object, const char *name, const std::vector<std::string> &values) {
    std::size_t longest = 0;
    for (const std::string &v : values)
        longest = std::max(longest, v.size());
    THandle type = StringType(longest);
    std::vector<char> packed(values.size() * (longest + 1), '\0');
    for (std::size_t i = 0; i < values.size(); ++i)
        std::memcpy(packed.data() + i * (longest + 1), values[i].data(), values[i].size());
    // A one-element list stays a list, so a reader indexes it the same way.
    const hsize_t dims[1] = {values.size()};
    THandle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    THandle attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.Valid() && H5Awrite(attribute, type, packed.data()) >= 0;
}

bool WriteInts(hid_t object, const char *name, const std::vector<int> &values) {
    std::vector<std::int32_t> v(values.begin(), values.end());
    const hsize_t dims[1] = {v.size()};
    THandle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    THandle attribute(H5Acreate2(object, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT),
                      H5Aclose);
    return attribute.Valid() && H5Awrite(attribute, H5T_NATIVE_INT32, v.data()) >= 0;
}

bool WriteInfo(hid_t root, const TRecordInfo &info) {
    std::vector<std::string> rangeNames;
    for (int code : info.RangeCodes)
        rangeNames.push_back(RangeShortName(RangeIndexFromModuleCode(code)).toStdString());
    const std::int32_t slot = info.Slot;
    const std::int32_t variant = info.Variant;
    return WriteString(root, "crate_serial", info.CrateSerial) &&
           WriteAttribute(root, "slot", H5T_STD_I32LE, H5T_NATIVE_INT32, 1, &slot) &&
           WriteString(root, "module_serial", info.ModuleSerial) &&
           WriteAttribute(root, "variant", H5T_STD_I32LE, H5T_NATIVE_INT32, 1, &variant) &&
           WriteString(root, "firmware_version", info.FirmwareVersion) &&
           WriteAttribute(root, "sample_rate_hz", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1,
                          &info.SampleRateHz) &&
           WriteInts(root, "channels", info.Channels) &&
           WriteInts(root, "range_codes", info.RangeCodes) &&
           WriteStrings(root, "range_names", rangeNames) &&
           WriteAttribute(root, "reference_volts", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1,
                          &info.ReferenceVolts) &&
           WriteString(root, "program_version", info.ProgramVersion) &&
           WriteString(root, "start_utc", info.StartUtc) &&
           WriteString(root, "command_line", info.CommandLine) && WriteString(root, "units", "mV");
}

std::optional<std::string> ReadString(hid_t object, const char *name) {
    if (H5Aexists(object, name) <= 0)
        return std::nullopt;
    THandle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    THandle type(H5Aget_type(attribute), H5Tclose);
    if (H5Tget_class(type) != H5T_STRING || H5Tis_variable_str(type) > 0)
        return std::nullopt;
    std::vector<char> text(H5Tget_size(type) + 1, '\0');
    if (H5Aread(attribute, type, text.data()) < 0)
        return std::nullopt;
    return std::string(text.data());
}

template <typename T>
std::optional<std::vector<T>> ReadNumbers(hid_t object, const char *name, hid_t memoryType) {
    if (H5Aexists(object, name) <= 0)
        return std::nullopt;
    THandle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    THandle space(H5Aget_space(attribute), H5Sclose);
    const hssize_t count = H5Sget_simple_extent_npoints(space);
    if (count < 0)
        return std::nullopt;
    std::vector<T> values(static_cast<std::size_t>(count));
    if (count > 0 && H5Aread(attribute, memoryType, values.data()) < 0)
        return std::nullopt;
    return values;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What an existing file records differently from this session; empty when it
// is the same recording.
std::string Differences(hid_t root, const TRecordInfo &info) {
    std::string differs;
    // what: untranslated.
    auto note = [&](const char *what, const std::string &file, const std::string &now) {
        if (file == now)
            return;
        if (!differs.empty())
            differs += "; ";
        differs +=
            Say(RecorderMsg::tr("%1 в файле %2, сейчас %3"), {RecorderMsg::tr(what), file, now});
    };
    note(QT_TRANSLATE_NOOP("RecorderMsg", "крейт"), ReadString(root, "crate_serial").value_or("?"),
         info.CrateSerial);
    const auto slot = ReadNumbers<int>(root, "slot", H5T_NATIVE_INT);
    note(QT_TRANSLATE_NOOP("RecorderMsg", "слот"),
         slot && slot->size() == 1 ? std::to_string(slot->front()) : "?",
         std::to_string(info.Slot));
    const auto module = ReadString(root, "module_serial");
    note(QT_TRANSLATE_NOOP("RecorderMsg", "модуль"), module.value_or("?"), info.ModuleSerial);
    const auto rate = ReadNumbers<double>(root, "sample_rate_hz", H5T_NATIVE_DOUBLE);
    note(QT_TRANSLATE_NOOP("RecorderMsg", "частота, Гц,"),
         rate && rate->size() == 1 ? Number(rate->front()) : "?", Number(info.SampleRateHz));
    const auto channels = ReadNumbers<int>(root, "channels", H5T_NATIVE_INT);
    note(QT_TRANSLATE_NOOP("RecorderMsg", "каналы"), channels ? JoinInts(*channels) : "?",
         JoinInts(info.Channels));
    const auto ranges = ReadNumbers<int>(root, "range_codes", H5T_NATIVE_INT);
    note(QT_TRANSLATE_NOOP("RecorderMsg", "коды диапазонов"), ranges ? JoinInts(*ranges) : "?",
         JoinInts(info.RangeCodes));
    const auto reference = ReadNumbers<double>(root, "reference_volts", H5T_NATIVE_DOUBLE);
    note(QT_TRANSLATE_NOOP("RecorderMsg", "опорное напряжение, В,"),
         reference && reference->size() == 1 ? Number(reference->front()) : "?",
         Number(info.ReferenceVolts));
    return differs;
}

// One more than the highest "segment_N" in the file, 0 when there is none.
int SegmentAfterLast(hid_t root) {
    int next = 0;
    H5Literate(
        root, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
        [](hid_t, const char *name, const H5L_info_t *, void *data) -> herr_t {
            const std::size_t prefix = std::strlen(kSegmentPrefix);
            if (std::strncmp(name, kSegmentPrefix, prefix) == 0) {
                char *end = nullptr;
                const long n = std::strtol(name + prefix, &end, 10);
                if (end != name + prefix && *end == '\0' && n >= 0 && n < 1'000'000'000) {
                    int &after = *static_cast<int *>(data);
                    after = std::max(after, static_cast<int>(n) + 1);
                }
            }
            return 0;
        },
        &next);
    return next;
}

// Errors come back as our messages, not as HDF5's stack on stderr; the
// library keeps that choice per thread, so every entry point makes it.
void Silence() {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

THandle FileAccess() {
    // The library sizes its cache of the file's own structures by their bytes
    // on disk, and each node of the chunk index takes about seven times as
    // much in memory: left to adapt, the cache grows to some 15 MB within the
    // first quarter hour, and can grow far more. A fixed 256 KiB holds what a
    // dataset growing at its end touches, at no cost in speed.
    THandle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5AC_cache_config_t cache{};
    cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(access, &cache) >= 0) {
        cache.set_initial_size = true;
        cache.initial_size = cache.min_size = cache.max_size = 256 * 1024;
        cache.incr_mode = H5C_incr__off;
        cache.flash_incr_mode = H5C_flash_incr__off;
        cache.decr_mode = H5C_decr__off;
        H5Pset_mdc_config(access, &cache);
    }
    return access;
}

bool NonEmptyFile(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error) &&
           !(std::filesystem::is_regular_file(path, error) &&
             std::filesystem::file_size(path, error) == 0);
}

// The sessions of a record, as its CSV's sidecar lists them: JSON text.
std::string SessionsWith(const std::optional<std::string> &before, hid_t root,
                         const TRecordInfo &info, int firstSegment) {
    QJsonArray sessions;
    if (before) {
        sessions = QJsonDocument::fromJson(QByteArray::fromStdString(*before)).array();
    } else if (const auto start = ReadString(root, "start_utc")) {
        // A file of an older recorder: its root tells its first session.
        QJsonObject first;
        first["start_utc"] = QString::fromStdString(*start);
        first["first_segment"] = 0;
        first["program_version"] =
            QString::fromStdString(ReadString(root, "program_version").value_or(""));
        first["firmware_version"] =
            QString::fromStdString(ReadString(root, "firmware_version").value_or(""));
        first["command_line"] =
            QString::fromStdString(ReadString(root, "command_line").value_or(""));
        sessions.append(first);
    }
    QJsonObject session;
    session["start_utc"] = QString::fromStdString(info.StartUtc);
    session["first_segment"] = firstSegment;
    session["program_version"] = QString::fromStdString(info.ProgramVersion);
    session["firmware_version"] = QString::fromStdString(info.FirmwareVersion);
    session["command_line"] = QString::fromStdString(info.CommandLine);
    if (!info.SetupJson.empty())
        session["setup"] =
            QJsonDocument::fromJson(QByteArray::fromStdString(info.SetupJson)).object();
    sessions.append(session);
    return QJsonDocument(sessions).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

THdf5File::~THdf5File() {
    if (File >= 0)
        H5Fclose(File);
    LetReserveGo();
}

// A megabyte kept aside beside the file while it is written: when the disk
// fills, it goes, so the file can still be cut back to its last whole block and
// closed instead of keeping rows that were never written.
void THdf5File::KeepReserve() {
    Reserve = Path + ".reserve";
    const int fd = ::open(Reserve.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Reserve.clear();
        return;
    }
    const bool kept = ::posix_fallocate(fd, 0, off_t{1} << 20) == 0;
    ::close(fd);
    if (!kept)
        LetReserveGo();
}

void THdf5File::LetReserveGo() {
    if (!Reserve.empty())
        ::unlink(Reserve.c_str());
    Reserve.clear();
}

hid_t THdf5File::Handle(bool &created, std::string &message) {
    Silence();
    // The library keeps freed blocks of its own on free lists for reuse, up to
    // some 20 MB in all by default, which a night's recording slowly fills; a
    // few megabytes serve a dataset growing at its end as well.
    static const bool limited = [] {
        H5set_free_list_limits(256 << 10, 64 << 10, 256 << 10, 64 << 10, 1 << 20, 256 << 10);
        return true;
    }();
    (void)limited;
    if (File >= 0) {
        ++Users;
        created = Created;
        return File;
    }
    THandle access = FileAccess();
    errno = 0;
    if (NonEmptyFile(Path)) {
        File = H5Fopen(Path.c_str(), H5F_ACC_RDWR, access);
        Created = false;
        if (File < 0)
            message = "--raw " + Quoted(Path) + ": " +
                      RecorderMsg::tr("не открывается для записи") + ": " + LastHdf5Error();
    } else {
        File = H5Fcreate(Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
        Created = true;
        if (File < 0)
            message = "--raw " + Quoted(Path) + ": " + RecorderMsg::tr("не создаётся") + ": " +
                      LastHdf5Error();
    }
    created = Created;
    if (File >= 0) {
        ++Users;
        KeepReserve();
    }
    return File;
}

bool THdf5File::Close(std::string &message) {
    if (File < 0 || --Users > 0)
        return true;
    Silence();
    errno = 0;
    const bool ok = H5Fclose(File) >= 0;
    File = H5I_INVALID_HID;
    LetReserveGo();
    if (!ok)
        message = "--raw " + Quoted(Path) + ": " + RecorderMsg::tr("не закрывается") + ": " +
                  LastHdf5Error();
    return ok;
}

THdf5Sink::THdf5Sink(std::string path, THdf5Layout layout)
    : Path(path), Shared(std::make_shared<THdf5File>(std::move(path))), GroupName("/"),
      Layout(layout) {
    Silence();
}

THdf5Sink::THdf5Sink(std::shared_ptr<THdf5File> file, std::string group, THdf5Layout layout)
    : Path(file->FilePath()), Shared(std::move(file)), GroupName(std::move(group)), Layout(layout) {
    Silence();
}

THdf5Sink::~THdf5Sink() {
    if (Dataset >= 0)
        H5Dclose(Dataset);
    if (Group >= 0)
        H5Gclose(Group);
}

std::string THdf5Sink::Failure(const std::string &what) const {
    const std::string said = "--raw " + Quoted(Path) + ": " + what + ": " + LastHdf5Error();
    // Whatever failed, the file is to be cut back and closed next: give it room.
    Shared->LetReserveGo();
    return said;
}

TOpenResult THdf5Sink::Check(const TRecordInfo &info, std::string &message) {
    Silence();
    NextSegment_ = 0;
    const std::filesystem::path folder = std::filesystem::path(Path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        message =
            Say(RecorderMsg::tr("--raw %1: папки %2 нет"), {Quoted(Path), Quoted(folder.string())});
        return TOpenResult::Failed;
    }
    if (!NonEmptyFile(Path))
        return TOpenResult::Ok;
    if (H5Fis_hdf5(Path.c_str()) <= 0) {
        message = Say(RecorderMsg::tr("--raw %1 — не файл HDF5; укажите новый файл или файл "
                                      "прежней записи"),
                      {Quoted(Path)});
        return TOpenResult::Differs;
    }
    errno = 0;
    THandle file(H5Fopen(Path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.Valid()) {
        message = Failure(RecorderMsg::tr("не открывается для записи"));
        return TOpenResult::Failed;
    }
    if (GroupName != "/" && H5Lexists(file, GroupName.c_str(), H5P_DEFAULT) <= 0)
        return TOpenResult::Ok; // a module new to the file gets its group
    THandle group(H5Gopen2(file, GroupName.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group.Valid() || H5Aexists(group, "module_serial") <= 0) {
        message = Say(RecorderMsg::tr("--raw %1 — файл HDF5 не от kova8-record; укажите "
                                      "новый файл или файл прежней записи"),
                      {Quoted(Path)});
        return TOpenResult::Differs;
    }
    const std::string differs = Differences(group, info);
    if (!differs.empty()) {
        message = Say(RecorderMsg::tr("--raw %1 хранит другую запись, дописывать в него "
                                      "нельзя: %2"),
                      {Quoted(Path), differs});
        return TOpenResult::Differs;
    }
    NextSegment_ = SegmentAfterLast(group);
    return TOpenResult::Ok;
}

TOpenResult THdf5Sink::Open(const TRecordInfo &info, int firstSegment, std::string &message) {
    Silence();
    Info = info;
    FirstSegment = firstSegment;
    Channels = std::max<std::size_t>(1, info.Channels.size());
    ChunkFrames = std::max<std::size_t>(1, Layout.ChunkSamples / Channels);
    bool created = false;
    File = Shared->Handle(created, message);
    if (File < 0)
        return TOpenResult::Failed;
    errno = 0;
    const bool exists = GroupName == "/" || H5Lexists(File, GroupName.c_str(), H5P_DEFAULT) > 0;
    Group = exists ? H5Gopen2(File, GroupName.c_str(), H5P_DEFAULT)
                   : H5Gcreate2(File, GroupName.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (Group < 0) {
        message = Failure(RecorderMsg::tr("не создаётся"));
        return TOpenResult::Failed;
    }
    if (created || !exists || H5Aexists(Group, "module_serial") <= 0) {
        if (!WriteInfo(Group, info) || H5Fflush(File, H5F_SCOPE_LOCAL) < 0) {
            message = Failure(RecorderMsg::tr("не записывается"));
            return TOpenResult::Failed;
        }
    }
    return TOpenResult::Ok;
}

bool THdf5Sink::BeginSegment(int segment, std::chrono::system_clock::time_point firstSampleUtc,
                             std::uint64_t firstSampleIndex, std::string &message) {
    Silence();
    if (!EndSegment(message))
        return false;
    const std::string name = kSegmentPrefix + std::to_string(segment);
    SegmentName = name;
    if (H5Lexists(Group, name.c_str(), H5P_DEFAULT) > 0) {
        message = Say(RecorderMsg::tr("--raw %1: сегмент %2 уже есть"), {Quoted(Path), name});
        return false;
    }
    const hsize_t dims[2] = {0, Channels};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, Channels};
    const hsize_t chunk[2] = {ChunkFrames, Channels};
    THandle space(H5Screate_simple(2, dims, maxDims), H5Sclose);
    THandle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(create, 2, chunk);
    // Every frame is written before the extent covers it: no fill needed.
    H5Pset_fill_time(create, H5D_FILL_TIME_NEVER);
    if (Layout.Deflate > 0) {
        H5Pset_shuffle(create);
        H5Pset_deflate(create, Layout.Deflate);
    }
    // No chunk cache: the sink hands over whole chunks, and the half-filled one
    // at each block's end, and both go straight to the file instead of being
    // copied once more into a cache first.
    THandle access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    H5Pset_chunk_cache(access, 0, 0, 1.0);
    errno = 0;
    Dataset = H5Dcreate2(Group, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, create, access);
    const std::string utc = UtcText(firstSampleUtc);
    if (Dataset < 0 || !WriteString(Dataset, "first_sample_utc", utc) ||
        !WriteAttribute(Dataset, "first_sample_index", H5T_STD_U64LE, H5T_NATIVE_UINT64, 1,
                        &firstSampleIndex) ||
        !WriteString(Dataset, "units", "mV") || H5Fflush(File, H5F_SCOPE_LOCAL) < 0) {
        message = Failure(Say(RecorderMsg::tr("сегмент %1 не создаётся"), {name}));
        return false;
    }
    Buffer.clear();
    Buffer.reserve(ChunkFrames * Channels);
    BufferStart = 0;
    Frames = 0;
    Committed = 0;
    CommittedBefore = 0;
    Extent = 0;
    return true;
}

bool THdf5Sink::WriteBuffered(std::string &message) {
    const hsize_t frames = Buffer.size() / Channels;
    if (frames == 0)
        return true;
    errno = 0;
    if (BufferStart + frames > Extent) {
        const hsize_t dims[2] = {BufferStart + frames, Channels};
        if (H5Dset_extent(Dataset, dims) < 0) {
            message = Failure(RecorderMsg::tr("не растёт"));
            return false;
        }
        Extent = dims[0];
    }
    const hsize_t start[2] = {BufferStart, 0};
    const hsize_t count[2] = {frames, Channels};
    THandle fileSpace(H5Dget_space(Dataset), H5Sclose);
    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
    THandle memorySpace(H5Screate_simple(2, count, nullptr), H5Sclose);
    if (H5Dwrite(Dataset, H5T_NATIVE_DOUBLE, memorySpace, fileSpace, H5P_DEFAULT, Buffer.data()) <
        0) {
        message = Failure(RecorderMsg::tr("не записывается"));
        return false;
    }
    return true;
}

bool THdf5Sink::Samples(const double *millivolts, std::size_t frames, std::string &message) {
    if (Dataset < 0) {
        message = Say(RecorderMsg::tr("--raw %1: отсчёты до начала сегмента"), {Quoted(Path)});
        return false;
    }
    const std::size_t chunkValues = ChunkFrames * Channels;
    std::size_t left = frames * Channels;
    while (left > 0) {
        const std::size_t take = std::min(left, chunkValues - Buffer.size());
        Buffer.insert(Buffer.end(), millivolts, millivolts + take);
        millivolts += take;
        left -= take;
        if (Buffer.size() == chunkValues) {
            if (!WriteBuffered(message))
                return false;
            BufferStart += ChunkFrames;
            Buffer.clear();
        }
    }
    Frames += frames;
    return true;
}

bool THdf5Sink::BlockDone(const TBlockRow &, std::string &message) {
    Silence();
    if (Dataset < 0)
        return true;
    if (!SessionWritten) {
        // The session joins the record's list with its first block, as in the CSV's sidecar.
        SessionWritten = true;
        const std::optional<std::string> before = ReadString(Group, "sessions");
        const std::string sessions = SessionsWith(before, Group, Info, FirstSegment);
        // The measurement setup of the newest session, whole, as JSON text.
        const bool setupOk =
            Info.SetupJson.empty() ||
            ((H5Aexists(Group, "setup") <= 0 || H5Adelete(Group, "setup") >= 0) &&
             WriteString(Group, "setup", Info.SetupJson) &&
             (H5Aexists(Group, "value_units") <= 0 || H5Adelete(Group, "value_units") >= 0) &&
             WriteStrings(Group, "value_units", Info.Units));
        if (!setupOk || (before && H5Adelete(Group, "sessions") < 0) ||
            !WriteString(Group, "sessions", sessions)) {
            message = Failure(RecorderMsg::tr("не записывается"));
            return false;
        }
    }
    // The half-filled chunk goes out now and again when it is full.
    if (!WriteBuffered(message))
        return false;
    errno = 0;
    const hsize_t dims[2] = {Frames, Channels};
    if ((Frames != Extent && H5Dset_extent(Dataset, dims) < 0) ||
        H5Fflush(File, H5F_SCOPE_LOCAL) < 0) {
        message = Failure(RecorderMsg::tr("не записывается"));
        return false;
    }
    if (Layout.Sync) {
        void *handle = nullptr;
        if (H5Fget_vfd_handle(File, H5P_DEFAULT, &handle) >= 0 && handle != nullptr &&
            ::fdatasync(*static_cast<int *>(handle)) != 0 && errno != EINVAL && errno != EROFS) {
            message = Say(RecorderMsg::tr("не могу сбросить на диск %1: %2"),
                          {Path, std::string(std::strerror(errno))});
            return false;
        }
    }
    Extent = Frames;
    CommittedBefore = Committed;
    Committed = Frames;
    LetTheWrittenGo();
    return true;
}

// A night's recording is far larger than memory. Left to itself the page cache
// fills with the file, and every fresh page it takes costs the writer; so each
// block starts writing out what it added, and what was sent out a second or
// more before leaves memory. Durability is the flush's, as before: nothing
// here waits for the disk.
void THdf5Sink::LetTheWrittenGo() {
#if defined(__linux__)
    void *handle = nullptr;
    if (H5Fget_vfd_handle(File, H5P_DEFAULT, &handle) < 0 || handle == nullptr)
        return;
    const int fd = *static_cast<int *>(handle);
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return;
    const long long end = status.st_size;
    const long long from = SentOut.empty() ? 0 : SentOut.back().second;
    if (end > from)
        sync_file_range(fd, from, end - from, SYNC_FILE_RANGE_WRITE);
    const auto now = std::chrono::steady_clock::now();
    SentOut.emplace_back(now, end);
    long long written = LetGo;
    while (!SentOut.empty() && now - SentOut.front().first >= std::chrono::seconds(1)) {
        written = SentOut.front().second;
        SentOut.pop_front();
    }
    if (written > LetGo) {
        posix_fadvise(fd, LetGo, written - LetGo, POSIX_FADV_DONTNEED);
        LetGo = written;
    }
#endif
}

bool THdf5Sink::EndSegment(std::string &message) {
    if (Dataset < 0)
        return true;
    bool ok = true;
    errno = 0;
    if (Extent != Committed) {
        // Cut back to the last whole block: the rows the CSV has.
        const hsize_t dims[2] = {Committed, Channels};
        ok = H5Dset_extent(Dataset, dims) >= 0;
        if (!ok)
            message = Failure(RecorderMsg::tr("не укорачивается"));
    }
    H5Dclose(Dataset);
    Dataset = H5I_INVALID_HID;
    Buffer.clear();
    // A segment that ended before its first block leaves no trace, so the next
    // session's segment number is the one the CSV gives it too.
    if (Committed == 0 && H5Ldelete(Group, SegmentName.c_str(), H5P_DEFAULT) < 0 && ok) {
        message = Failure(RecorderMsg::tr("не укорачивается"));
        ok = false;
    }
    return ok;
}

void THdf5Sink::TakeBackLastBlock() {
    Committed = CommittedBefore;
}

bool THdf5Sink::Close(std::string &message) {
    Silence();
    if (File < 0)
        return true;
    bool ok = EndSegment(message);
    if (Group >= 0)
        H5Gclose(Group);
    Group = H5I_INVALID_HID;
    File = H5I_INVALID_HID;
    std::string closing;
    if (!Shared->Close(closing) && ok) {
        message = closing;
        ok = false;
    }
    return ok;
}

} // namespace sinks
