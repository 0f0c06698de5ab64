/*
 * Writes one module's recording as a CSV file with a JSON sidecar describing the crate, module,
 * settings and every session appended to the file. Check inspects an existing file: it refuses one
 * whose sidecar or header disagrees with this recording, keeps the sidecar's text in Described and
 * sets Next to the segment after the last row. Open opens the TCsvOutput with the header, records
 * how many torn bytes were cut, and drops the description when the file holds no rows. The sidecar
 * is written at the first BlockDone through QSaveFile; each BlockDone then formats one row and
 * writes it whole.
 */
#include "acquisition/sinks/csvsink.h"
#include "acquisition/sinks/joined.h"
#include "acquisition/sinks/messages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <filesystem>

namespace sinks {

namespace {

// Both an empty path and "-" mean standard output; Open then hands TCsvOutput an empty path, and
// no sidecar is read or written.
bool ToStandardOutput(const std::string &path) {
    return path.empty() || path == "-";
}

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

QJsonArray IntArray(const std::vector<int> &values) {
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

// One entry of the sidecar's sessions array; the setup text is embedded as a JSON object rather
// than as a string.
QJsonObject Session(const TRecordInfo &info, int firstSegment) {
    QJsonObject session;
    if (!info.SetupJson.empty())
        session["setup"] =
            QJsonDocument::fromJson(QByteArray::fromStdString(info.SetupJson)).object();
    session["start_utc"] = Q(info.StartUtc);
    session["first_segment"] = firstSegment;
    session["program_version"] = Q(info.ProgramVersion);
    session["command_line"] = Q(info.CommandLine);
    session["firmware_version"] = Q(info.FirmwareVersion);
    return session;
}

// Listed gives the same text form as JoinInts gives for our own values, so the two compare as
// strings.
std::string Listed(const QJsonArray &array) {
    std::vector<int> values;
    for (const QJsonValue &v : array)
        values.push_back(v.toInt());
    return JoinInts(values);
}

// %g keeps six significant digits, so 1000 and 1000.0000001 Hz print alike and count as equal.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The first segment of a session appended after this last row: one more than
// the row's segment column.
int SegmentAfter(const std::string &lastLine) {
    // time_utc,elapsed_s,block,segment,...
    std::size_t at = 0;
    // Skips three commas to the fourth column: in
    // "2026-01-01T00:00:00.000000Z,12.500000,40,3,1000,…" it reaches "3", and the result is 4.
    for (int comma = 0; comma < 3; ++comma) {
        at = lastLine.find(',', at);
        if (at == std::string::npos)
            return 0;
        ++at;
    }
    const std::size_t end = lastLine.find(',', at);
    try {
        // A last column without a following comma makes end npos, and substr then takes the rest
        // of the line.
        return std::stoi(lastLine.substr(at, end - at)) + 1;
    } catch (...) {
        return 0; // the header: no rows yet
    }
}

} // namespace

std::string SidecarPath(const std::string &csvPath) {
    return csvPath + ".json";
}

std::string SidecarText(const TRecordInfo &info, int firstSegment) {
    QJsonObject root;
    root["format"] = "kova8-record 1";
    root["crate_serial"] = Q(info.CrateSerial);
    root["slot"] = info.Slot;
    root["module_serial"] = Q(info.ModuleSerial);
    root["variant"] = info.Variant;
    root["firmware_version"] = Q(info.FirmwareVersion);
    root["sample_rate_hz"] = info.SampleRateHz;
    root["channels"] = IntArray(info.Channels);
    root["range_codes"] = IntArray(info.RangeCodes);
    root["reference_v"] = info.ReferenceVolts;
    if (!info.Units.empty()) {
        QJsonArray units;
        for (const std::string &unit : info.Units)
            units.append(Q(unit));
        root["units"] = units;
    }
    // A new sidecar holds exactly one session, this one.
    root["sessions"] = QJsonArray{Session(info, firstSegment)};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

// Empty when the sidecar matches; otherwise one "what theirs, not ours" part per field that
// differs, joined by "; ". Variant, units and firmware version are not compared, and a missing key
// reads as empty or 0.
std::string SidecarDifference(const std::string &sidecarText, const TRecordInfo &info) {
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(sidecarText), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Say(RecorderMsg::tr("его описание не читается (%1)"),
                   {error.errorString().toStdString()});
    const QJsonObject root = doc.object();
    std::string differs;
    // what: untranslated.
    auto add = [&](const char *what, const std::string &theirs, const std::string &ours) {
        if (theirs == ours)
            return;
        if (!differs.empty())
            differs += "; ";
        // The field's name is translated here; QT_TRANSLATE_NOOP at the call only marks it for
        // translation.
        differs += Say(RecorderMsg::tr("%1 %2, а не %3"), {RecorderMsg::tr(what), theirs, ours});
    };
    add(QT_TRANSLATE_NOOP("RecorderMsg", "крейт"), root["crate_serial"].toString().toStdString(),
        info.CrateSerial);
    add(QT_TRANSLATE_NOOP("RecorderMsg", "слот"), std::to_string(root["slot"].toInt()),
        std::to_string(info.Slot));
    add(QT_TRANSLATE_NOOP("RecorderMsg", "модуль"), root["module_serial"].toString().toStdString(),
        info.ModuleSerial);
    add(QT_TRANSLATE_NOOP("RecorderMsg", "частота отсчётов, Гц"),
        Number(root["sample_rate_hz"].toDouble()), Number(info.SampleRateHz));
    add(QT_TRANSLATE_NOOP("RecorderMsg", "каналы"), Listed(root["channels"].toArray()),
        JoinInts(info.Channels));
    add(QT_TRANSLATE_NOOP("RecorderMsg", "коды диапазонов"), Listed(root["range_codes"].toArray()),
        JoinInts(info.RangeCodes));
    add(QT_TRANSLATE_NOOP("RecorderMsg", "опорное напряжение, В"),
        Number(root["reference_v"].toDouble()), Number(info.ReferenceVolts));
    return differs;
}

std::string SidecarWithSession(const std::string &sidecarText, const TRecordInfo &info,
                               int firstSegment) {
    QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(sidecarText)).object();
    QJsonArray sessions = root["sessions"].toArray();
    sessions.append(Session(info, firstSegment));
    root["sessions"] = sessions;
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

TCsvSink::TCsvSink(std::string path, const std::array<bool, KOVA8_MAX_CHANNELS> &enabled,
                   bool stats, bool sync, bool scaled)
    : Path(std::move(path)), Enabled(enabled), Stats(stats), Sync(sync), Scaled(scaled) {}

TOpenResult TCsvSink::Check(const TRecordInfo &info, std::string &message) {
    // Reset first, so standard output, a new file or an empty one ends Check with Next 0 and no
    // description.
    Next = 0;
    Described.clear();
    if (ToStandardOutput(Path))
        return TOpenResult::Ok;
    QFile csv(Q(Path));
    // A file that is empty, absent or cannot be read is treated as new.
    if (csv.size() <= 0 || !csv.open(QIODevice::ReadOnly))
        return TOpenResult::Ok;
    const std::string header = CsvHeader(Enabled, Stats, Scaled);
    const QByteArray first = csv.read(static_cast<qint64>(header.size()));
    // A header torn itself is this header's beginning: the file gets it anew.
    const bool tornHeader =
        first.size() == csv.size() &&
        header.compare(0, static_cast<std::size_t>(first.size()), first.toStdString()) == 0;
    if (tornHeader)
        return TOpenResult::Ok;
    const std::string sidecar = SidecarPath(Path);
    QFile file(Q(sidecar));
    // The sidecar is compared before the header, so a different module or setting is reported
    // before different columns; a missing sidecar is not an error.
    if (file.open(QIODevice::ReadOnly)) {
        Described = file.readAll().toStdString();
        const std::string differs = SidecarDifference(Described, info);
        if (!differs.empty()) {
            message = Say(RecorderMsg::tr("файл «%1» записан с другим модулем или "
                                          "настройками: %2 (%3); укажите другой файл"),
                          {Path, differs, sidecar});
            return TOpenResult::Differs;
        }
    }
    if (first.toStdString() != header) {
        message = Say(RecorderMsg::tr("файл «%1» уже содержит другие столбцы; укажите другой "
                                      "файл или те же каналы и --stats, что и в нём"),
                      {Path});
        return TOpenResult::Differs;
    }
    // The last whole row: a piece from the end is enough, a row is a few kilobytes.
    const qint64 size = csv.size();
    // Only the last 64 KiB are read, enough for the last whole row.
    const qint64 from = std::max<qint64>(0, size - 65536);
    csv.seek(from);
    const std::string tail = csv.readAll().toStdString();
    const std::size_t end = tail.rfind("\r\n");
    if (end != std::string::npos) {
        // The search starts before the last CRLF; when there is no earlier one, the line is taken
        // from the tail's start.
        const std::size_t begin = tail.rfind("\r\n", end == 0 ? 0 : end - 1);
        const std::size_t lineStart = begin == std::string::npos || begin >= end ? 0 : begin + 2;
        // For a file holding only the header, SegmentAfter finds no number and Next stays 0.
        Next = SegmentAfter(tail.substr(lineStart, end - lineStart));
    }
    return TOpenResult::Ok;
}

TOpenResult TCsvSink::Open(const TRecordInfo &info, int firstSegment, std::string &message) {
    const bool toFile = !ToStandardOutput(Path);
    Info = info;
    FirstSegment = firstSegment;
    long long cut = 0;
    // TCsvOutput checks the header once more and cuts a torn last line; its OtherColumns result is
    // reported as Differs, like a mismatch found by Check.
    const TCsvOutput::OpenResult opened = Output.Open(
        toFile ? Path : std::string(), CsvHeader(Enabled, Stats, Scaled), Sync, message, cut);
    if (opened != TCsvOutput::OpenResult::Ok)
        return opened == TCsvOutput::OpenResult::OtherColumns ? TOpenResult::Differs
                                                              : TOpenResult::Failed;
    if (cut > 0)
        OpenNotice = (Say(RecorderMsg::tr("последняя строка файла «%1» была неполной: отрезано "
                                          "байт: %2"),
                          {Path, std::to_string(cut)}));
    // A file with no rows gets a fresh sidecar rather than one more session in the old one.
    if (Output.LastLine().empty() || SegmentAfter(Output.LastLine()) == 0)
        Described.clear(); // no rows: the file starts anew, and so does its description
    return TOpenResult::Ok;
}

// The session goes into the sidecar with its first row: a session that
// recorded nothing leaves no trace there.
bool TCsvSink::WriteSidecar(std::string &message) {
    // Set before the attempt, so a failed sidecar write is reported once and not retried at later
    // blocks.
    SessionWritten = true;
    if (ToStandardOutput(Path))
        return true;
    const std::string sidecar = SidecarPath(Path);
    // QSaveFile replaces the sidecar only on commit, so a failed write leaves the previous sidecar
    // as it was.
    QSaveFile file(Q(sidecar));
    const std::string text = Described.empty() ? SidecarText(Info, FirstSegment)
                                               : SidecarWithSession(Described, Info, FirstSegment);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        message = Say(RecorderMsg::tr("не могу записать описание записи %1: %2"),
                      {sidecar, file.errorString().toStdString()});
        return false;
    }
    return true;
}

bool TCsvSink::BlockDone(const TBlockRow &row, std::string &message) {
    if (!SessionWritten && !WriteSidecar(message))
        return false;
    Row.Begin(row.FirstSampleUtc, row.ElapsedSeconds, row.Block, row.Segment, row.Samples);
    auto figures = [](const TChannelFigures &c) {
        TChannelStats stats;
        stats.Mean = c.Mean;
        stats.Min = c.Min;
        stats.Max = c.Max;
        stats.Std = c.Std;
        stats.Clipped = c.Clipped;
        return stats;
    };
    for (std::size_t k = 0; k < row.Channels.size(); ++k) {
        // Scaled figures go in only when the sink was asked for them and the row carries them for
        // this channel.
        const bool scaled = Scaled && k < row.Scaled.size();
        const TChannelStats value = scaled ? figures(row.Scaled[k]) : TChannelStats{};
        Row.Add(figures(row.Channels[k]), Stats, scaled ? &value : nullptr);
    }
    // Finish returns a view into Row's buffer, which Write sends out whole or not at all.
    return Output.Write(Row.Finish(), message);
}

// Always true: a write error has already been reported by BlockDone.
bool TCsvSink::Close(std::string &) {
    Output.Close();
    return true;
}

} // namespace sinks
