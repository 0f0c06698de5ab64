/*
 * Decodes and encodes the single-byte code page named in the header with a built-in table rather
 * than a system converter. Bytes below 0x80 map to the same code unit, and higher bytes index
 * kUpperHalf. Encoding runs the other way through kReverse, a copy of the table sorted by code
 * unit at compile time, so each character is found by binary search. Any character the table
 * lacks, and every surrogate pair, becomes '?'.
 */
#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform {

namespace {

// Bytes 0x80..0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98: unassigned
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // 0xC0: А..Я
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // 0xE0: а..я
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// One table entry turned around: a code unit and the byte that decodes to it.
struct ReverseEntry {
    char16_t unit;
    std::uint8_t byte;
};

// The upper half sorted by code unit, for the encoder's binary search.
constexpr std::array<ReverseEntry, 128> kReverse = [] {
    // Built by a constexpr lambda, so the sorted copy already exists at compile time; std::sort in
    // a constant expression needs C++20.
    std::array<ReverseEntry, 128> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {kUpperHalf[i], static_cast<std::uint8_t>(0x80 + i)};
    std::sort(entries.begin(), entries.end(),
              [](const ReverseEntry &a, const ReverseEntry &b) { return a.unit < b.unit; });
    return entries;
}();

// Code units below 0x80 are their own byte; no other unit needs the table's lower half.
char Encode(char16_t unit) {
    if (unit < 0x80)
        return static_cast<char>(unit);
    const auto *found =
        std::lower_bound(kReverse.begin(), kReverse.end(), unit,
                         [](const ReverseEntry &entry, char16_t u) { return entry.unit < u; });
    // lower_bound yields the first entry whose unit is not below the sought one. Only an exact
    // match is a hit; anything else means the table lacks the unit.
    if (found != kReverse.end() && found->unit == unit)
        return static_cast<char>(found->byte);
    return '?';
}

} // namespace

QString FromCodePage(QByteArrayView bytes) {
    // Each byte gives exactly one UTF-16 unit, so the string is sized to the byte count up front
    // and filled in place.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        *out++ = QChar(byte < 0x80 ? char16_t{byte} : kUpperHalf[byte - 0x80u]);
    }
    return text;
}

// Stops at the first NUL or after size bytes, whichever comes first, so a field filled to its end
// without a terminator is read only within its bounds. For example, size 8 holding "AB" and a NUL
// gives 2 bytes.
QByteArray FieldBytes(const char *field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return QByteArray(field, static_cast<qsizetype>(n));
}

QString FieldFromCodePage(const char *field, std::size_t size) {
    return FromCodePage(FieldBytes(field, size));
}

QByteArray ToCodePage(QStringView text) {
    QByteArray bytes;
    // One byte per unit is enough room, because a surrogate pair only shrinks the result.
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A pair is one character outside the table, so both units are consumed and yield a single
        // '?'. A lone surrogate falls through to Encode and also gives '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += '?';
            ++i;
            continue;
        }
        bytes += Encode(c.unicode());
    }
    return bytes;
}

} // namespace platform
