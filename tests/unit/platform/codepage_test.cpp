// The built-in Windows-1251 table: every byte of the upper half decodes to its
// code point and encodes back, and no byte is lost on a round trip.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

#include <cstdio>

namespace {

// Bytes 0x80..0xFF in order, as the code page's chart shows them; 0x98, which
// the code page leaves unassigned, is carried as U+0098.
const QString kUpperHalf = QStringLiteral("ЂЃ\u201Aѓ\u201E…†‡€‰Љ‹ЊЌЋЏ"
                                          "ђ\u2018\u2019\u201C\u201D•–—\u0098™љ›њќћџ"
                                          "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"
                                          "°±Ііґµ¶·ё№є»јЅѕї"
                                          "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                                          "абвгдежзийклмнопрстуфхцчшщъыьэюя");

std::string Hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

TEST(CodePageTest, EveryUpperByteMapsToItsCodePointAndBack) {
    ASSERT_EQ(kUpperHalf.size(), 128);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(Hex(byte));
        const QByteArray one(1, static_cast<char>(byte));
        const QString decoded = platform::FromCodePage(one);
        ASSERT_EQ(decoded.size(), 1);
        EXPECT_EQ(decoded.at(0).unicode(), kUpperHalf.at(byte - 0x80).unicode());
        EXPECT_EQ(platform::ToCodePage(decoded), one);
    }
}

// A system converter, where this Qt has one, agrees on every assigned byte.
TEST(CodePageTest, AgreesWithTheSystemConverterWhereThereIsOne) {
    QStringDecoder system("windows-1251");
    if (!system.isValid())
        GTEST_SKIP() << "this Qt has no Windows-1251 converter";
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        if (byte == 0x98)
            continue;
        SCOPED_TRACE(Hex(byte));
        const QByteArray one(1, static_cast<char>(byte));
        EXPECT_EQ(platform::FromCodePage(one), system.decode(one));
    }
}

// What the crate preselection and the settings file's foreign lines rely on:
// any bytes at all come back as they were.
TEST(CodePageTest, AnyBytesSurviveTheRoundTrip) {
    QByteArray all;
    for (int byte = 0; byte <= 0xFF; ++byte)
        all += static_cast<char>(byte);
    const QString text = platform::FromCodePage(all);
    EXPECT_EQ(text.size(), all.size());
    EXPECT_EQ(platform::ToCodePage(text), all);
}

TEST(CodePageTest, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    const struct {
        const char *name;
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"ASCII", QStringLiteral("KOVA8 2T-01"), "KOVA8 2T-01"},
        {"Latin letter with a diaeresis", QStringLiteral("Mä"), "M?"},
        {"character beyond the basic plane", QStringLiteral("a\U0001F600b"), "a?b"},
        {"lone surrogate", QString(QChar(0xD800)) + QStringLiteral("1"), "?1"},
        {"a replacement character is no byte either", QStringLiteral("\uFFFD"), "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ToCodePage(c.text), c.bytes);
    }
}

TEST(CodePageTest, DeviceFieldsEndAtTheirFirstNulOrTheirEnd) {
    const char withNul[6] = {'8', '\xCA', '\0', 'x', 'y', 'z'};
    const char full[4] = {'A', '\x98', 'B', 'C'};
    EXPECT_EQ(platform::FieldBytes(withNul, sizeof withNul), QByteArray("8\xCA"));
    EXPECT_EQ(platform::FieldFromCodePage(withNul, sizeof withNul), QStringLiteral("8К"));
    EXPECT_EQ(platform::FieldBytes(full, sizeof full), QByteArray(full, 4));
    EXPECT_EQ(platform::FieldFromCodePage(full, sizeof full).size(), 4);
}

} // namespace
