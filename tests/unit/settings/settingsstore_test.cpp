/*
 * Tests the INI settings store against a temporary file: the default writers, the current-value
 * writers, and the readers that turn keys back into settings or fall back when a key is missing or
 * malformed. Each test writes through a TIniFile. It then checks either the raw lines, decoded
 * from the file's code page, or the values the reader functions return. The tests show that
 * writers replace existing keys in place and append new ones, that empty optionals in AppSettings
 * leave stored keys alone, and that all four writers return false when the file cannot be written.
 */
#include "settings/settingsstore.h"

#include "platform/codepage.h"
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

using namespace settings;

namespace {

// Each test gets its own temporary directory, so the INI file at path_ starts absent and nothing
// carries over between tests.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the decimal separator so that the written 0.5 and the refused 0,25 below do not
        // depend on the separator the process started with.
        platform::SetDecimalSeparator('.');
        // If the temporary directory could not be created, the test ends here, before any file
        // path is built from it.
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("Kova8_Duvu.ini"));
    }

    // Decodes the file from the platform code page and splits it on CRLF, dropping empty pieces,
    // so a trailing line end adds no entry. A file that cannot be opened, such as one never
    // written, gives an empty list.
    QStringList Lines() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QString text = platform::FromCodePage(file.readAll());
        return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // Replaces the whole file with text encoded in the platform code page, as a hand edit would
    // leave it; WriteOnly truncates any earlier content.
    void WriteText(const QString &text) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::ToCodePage(text));
    }

    QTemporaryDir dir_;
    QString path_;
};

// Three section headers plus 26 keys make 29 lines: the application writer puts six keys in two
// sections and the module writer twenty, with eight precision keys but no per-channel range keys.
// The time key begins with a Latin M, and the range key names keep their inner runs of spaces, so
// the match must be exact.
TEST_F(SettingsStoreTest, DefaultWriterFillsAnEmptyFileWithTheTwentySixKeysInOrder) {
    TIniFile ini(path_);
    // Application keys are written first, so their two sections come before the module section in
    // the file.
    ASSERT_TRUE(WriteDefaultAppSettings(ini));
    ASSERT_TRUE(WriteDefaultModuleSettings(ini));
    const QStringList expected = {
        QStringLiteral("[Приложение. Общие]"),
        QStringLiteral("Сохранение настроек=0"),
        QStringLiteral("Top    основной панели=-1"),
        QStringLiteral("Left   основной панели=-1"),
        QStringLiteral("Источник загрузки корректировочных коэфф.=0"),
        QStringLiteral("[Приложение. Обнаружение]"),
        QStringLiteral("Серийный номер KOVA крейта="),
        QStringLiteral("Слот модуля=-1"),
        QStringLiteral("[Модуль KOVA8]"),
        QStringLiteral("АЦП. Mаксимальное время сбора данных, с=0.5"),
        QStringLiteral("АЦП. Управление источником опорного напряжения=1"),
        QStringLiteral("АЦП. Групповое управление каналами=1"),
        QStringLiteral("АЦП. Управление каналом 1=1"),
        QStringLiteral("АЦП. Управление каналом 2=1"),
        QStringLiteral("АЦП. Управление каналом 3=1"),
        QStringLiteral("АЦП. Управление каналом 4=1"),
        QStringLiteral("АЦП. Управление каналом 5=1"),
        QStringLiteral("АЦП. Управление каналом 6=1"),
        QStringLiteral("АЦП. Управление каналом 7=1"),
        QStringLiteral("АЦП. Управление каналом 8=1"),
        QStringLiteral("АЦП. Групповое управление входным диапазоном=0"),
        QStringLiteral("АЦП. Диапазон   от -80 до +80 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон   от -40 до +40 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон   от -20 до +20 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон   от -10 до +10 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон от +0.02 до +80 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон от +0.01 до +40 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон от +0.01 до +20 мВ. DC precision=4"),
        QStringLiteral("АЦП. Диапазон от +0.01 до +10 мВ. DC precision=4"),
    };
    // Comparing whole lists checks the order of the lines as well as their content.
    EXPECT_EQ(Lines(), expected);
}

// A file holding the defaults and a file that does not exist must read the same. The only
// differences are the coefficient source (written 0, fallback 1) and the acquisition time (written
// 0.5, fallback 0.05).
TEST_F(SettingsStoreTest, DefaultFileReadsBackAsTheFallbacksExceptSourceAndTime) {
    TIniFile ini(path_);
    ASSERT_TRUE(WriteDefaultAppSettings(ini));
    ASSERT_TRUE(WriteDefaultModuleSettings(ini));
    // This file is never written, so each read from it returns the reader's fallback.
    const TIniFile empty(dir_.filePath(QStringLiteral("none.ini")));
    for (const TIniFile *file : std::array<const TIniFile *, 2>{&ini, &empty}) {
        // Names the file in any failure, since both passes run the same checks.
        SCOPED_TRACE(file->FileName().toStdString());
        EXPECT_FALSE(ReadAutoSave(*file));
        const WindowPosition position = ReadWindowPosition(*file);
        EXPECT_EQ(position.Top, -1);
        EXPECT_EQ(position.Left, -1);
        // The detection reader takes a pointer; a null one gives the same fallbacks, as checked
        // after the loop.
        const DetectionSettings detection = ReadDetectionSettings(file);
        EXPECT_TRUE(detection.CrateSerial.isEmpty());
        EXPECT_EQ(detection.ModuleSlot, -1);
        const StoredModuleSettings module = ReadModuleSettings(*file);
        EXPECT_TRUE(module.AllChannels);
        EXPECT_EQ(module.CommonRange, 0);
        EXPECT_EQ(module.ReferenceVoltage, 1);
        // The default file has no per-channel range keys, so ChannelRange is the fallback 0 for
        // both files. A precision of 4 gives the format "0." followed by four zeros.
        for (int i = 0; i < kChannelCount; ++i) {
            EXPECT_TRUE(module.ChannelEnabled[static_cast<std::size_t>(i)]);
            EXPECT_EQ(module.ChannelRange[static_cast<std::size_t>(i)], 0);
            EXPECT_EQ(module.DisplayPrecision[static_cast<std::size_t>(i)], 4);
            EXPECT_EQ(module.DisplayFormat[static_cast<std::size_t>(i)], QStringLiteral("0.0000"));
        }
    }
    // Only these two reads tell the written file apart from the absent one.
    EXPECT_EQ(ReadCoefsSource(ini), 0);
    EXPECT_EQ(ReadCoefsSource(empty), 1);
    EXPECT_DOUBLE_EQ(ReadModuleSettings(ini).MaxAcquisitionTime, 0.5);
    EXPECT_DOUBLE_EQ(ReadModuleSettings(empty).MaxAcquisitionTime, 0.05);
    const DetectionSettings none = ReadDetectionSettings(nullptr);
    EXPECT_TRUE(none.CrateSerial.isEmpty());
    EXPECT_EQ(none.ModuleSlot, -1);
}

// The expected values follow the reader's rules: any non-zero integer turns auto-save on, an empty
// slot falls back to -1, a comma decimal is refused, and a precision is cut to 16 bits and then
// capped at 7.
TEST_F(SettingsStoreTest, ReaderEdgeCasesOfHandEditedValues) {
    // No per-channel range keys are written, and only six of the eight precision keys, so the last
    // two ranges take the fallback 4.
    WriteText(QStringLiteral("[Приложение. Общие]\r\n"
                             "Сохранение настроек=2\r\n"
                             "[Приложение. Обнаружение]\r\n"
                             "Слот модуля=\r\n"
                             "[Модуль KOVA8]\r\n"
                             "АЦП. Mаксимальное время сбора данных, с=0,25\r\n"
                             "АЦП. Диапазон   от -80 до +80 мВ. DC precision=9\r\n"
                             "АЦП. Диапазон   от -40 до +40 мВ. DC precision=-1\r\n"
                             "АЦП. Диапазон   от -20 до +20 мВ. DC precision=0\r\n"
                             "АЦП. Диапазон   от -10 до +10 мВ. DC precision=7\r\n"
                             "АЦП. Диапазон от +0.02 до +80 мВ. DC precision=65537\r\n"
                             "АЦП. Диапазон от +0.01 до +40 мВ. DC precision=x\r\n"));
    const TIniFile ini(path_);
    // "2" is not 0, so auto-save reads as on.
    EXPECT_TRUE(ReadAutoSave(ini));
    EXPECT_EQ(ReadDetectionSettings(&ini).ModuleSlot, -1);
    const StoredModuleSettings module = ReadModuleSettings(ini);
    // With the separator fixed to a point, "0,25" does not parse and the fallback 0.05 is used.
    EXPECT_DOUBLE_EQ(module.MaxAcquisitionTime, 0.05);
    // Traced per range: 9 is capped to 7; -1 becomes 65535 in 16 bits and is capped to 7; 0 and 7
    // stay; 65537 becomes 1; "x" does not parse and gives 4; the two missing keys give 4. Each
    // format is "0." followed by as many zeros as the precision, so 0 gives just "0.".
    const std::uint16_t precision[] = {7, 7, 0, 7, 1, 4, 4, 4};
    const char *format[] = {"0.0000000", "0.0000000", "0.",     "0.0000000",
                            "0.0",       "0.0000",    "0.0000", "0.0000"};
    for (std::size_t r = 0; r < kRangeCount; ++r) {
        EXPECT_EQ(module.DisplayPrecision[r], precision[r]) << r;
        EXPECT_EQ(module.DisplayFormat[r], QLatin1String(format[r])) << r;
    }

    // The same ini object is expected to see this rewritten text, so the readers must go back to
    // the file rather than keep the earlier values.
    WriteText(QStringLiteral("[Приложение. Общие]\r\nСохранение настроек=yes\r\n"
                             "[Модуль KOVA8]\r\n"
                             "АЦП. Максимальное время сбора данных, с=0.25\r\n"));
    // "yes" is not an integer, so auto-save reads as off.
    EXPECT_FALSE(ReadAutoSave(ini));
    EXPECT_DOUBLE_EQ(ReadModuleSettings(ini).MaxAcquisitionTime, 0.05)
        << "the Cyrillic М must not stand for the Latin M";
}

// A serial and slot are stored first. Each case then writes over the same file, so the cases build
// on each other in order.
TEST_F(SettingsStoreTest, CurrentWriterLeavesSerialAndSlotWithoutASelection) {
    TIniFile ini(path_);
    AppSettings saved;
    saved.CrateSerial = QStringLiteral("KC-0001");
    saved.ModuleSlot = 3;
    ASSERT_TRUE(WriteAppSettings(ini, saved));

    struct Case {
        const char *name;
        // An empty optional means nothing is selected, and the stored key for it is expected to
        // stay as it was.
        std::optional<QString> serial;
        std::optional<int> slot;
        QString expectSerial;
        int expectSlot;
    };
    // The second case keeps slot 3 from the first save because its slot is empty; the third
    // replaces both.
    const Case cases[] = {
        {"no crate", std::nullopt, std::nullopt, QStringLiteral("KC-0001"), 3},
        {"crate without module", QStringLiteral("KC-0002"), std::nullopt, QStringLiteral("KC-0002"),
         3},
        {"crate and module", QStringLiteral("KC-0003"), 5, QStringLiteral("KC-0003"), 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings values;
        // These values are written and read back in every case, whatever the selection, so an
        // empty selection must not stop the other keys from being written.
        values.AutoSave = true;
        values.WindowTop = 10;
        values.WindowLeft = 20;
        values.CrateSerial = c.serial;
        values.ModuleSlot = c.slot;
        ASSERT_TRUE(WriteAppSettings(ini, values));
        const DetectionSettings detection = ReadDetectionSettings(&ini);
        EXPECT_EQ(detection.CrateSerial, c.expectSerial);
        EXPECT_EQ(detection.ModuleSlot, c.expectSlot);
        EXPECT_TRUE(ReadAutoSave(ini));
        EXPECT_EQ(ReadWindowPosition(ini).Top, 10);
        EXPECT_EQ(ReadWindowPosition(ini).Left, 20);
    }
}

// The current-value module writer stores twenty keys and no time or precision keys: the group
// channel flag, eight channel flags, the group range, eight per-channel ranges and the reference.
TEST_F(SettingsStoreTest, DefaultWriterAfterASaveKeepsWhatItDoesNotWrite) {
    TIniFile ini(path_);
    ModuleSettings current;
    current.AllChannels = false;
    current.ChannelEnabled = {true, false, true, false, true, false, true, false};
    current.CommonRange = -1;
    current.ChannelRange = {7, 6, 5, 4, 3, 2, 1, -1};
    current.ReferenceVoltage = 0;
    // On an empty file the keys appear in the writer's own order under one section header, with
    // the reference last.
    ASSERT_TRUE(WriteModuleSettings(ini, current));
    const QStringList saved = Lines();
    const QStringList savedOrder = {
        QStringLiteral("[Модуль KOVA8]"),
        QStringLiteral("АЦП. Групповое управление каналами=0"),
        QStringLiteral("АЦП. Управление каналом 1=1"),
        QStringLiteral("АЦП. Управление каналом 2=0"),
        QStringLiteral("АЦП. Управление каналом 3=1"),
        QStringLiteral("АЦП. Управление каналом 4=0"),
        QStringLiteral("АЦП. Управление каналом 5=1"),
        QStringLiteral("АЦП. Управление каналом 6=0"),
        QStringLiteral("АЦП. Управление каналом 7=1"),
        QStringLiteral("АЦП. Управление каналом 8=0"),
        QStringLiteral("АЦП. Групповое управление входным диапазоном=-1"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 1=7"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 2=6"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 3=5"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 4=4"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 5=3"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 6=2"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 7=1"),
        QStringLiteral("АЦП. Управление входным диапазоном канала 8=-1"),
        QStringLiteral("АЦП. Управление источником опорного напряжения=0"),
    };
    EXPECT_EQ(saved, savedOrder);

    // Overwrites the eleven keys both writers share: the group flag, eight channel flags, the
    // group range and the reference. The eight per-channel ranges, which this writer does not
    // write, survive.
    ASSERT_TRUE(WriteDefaultModuleSettings(ini));
    const StoredModuleSettings module = ReadModuleSettings(ini);
    // The saved ranges come back unchanged, -1 included.
    EXPECT_EQ(module.ChannelRange, (std::array<int, 8>{7, 6, 5, 4, 3, 2, 1, -1}));
    EXPECT_TRUE(module.AllChannels);
    EXPECT_EQ(module.CommonRange, 0);
    EXPECT_EQ(module.ReferenceVoltage, 1);
    // The default values replace the saved ones in place; new keys follow.
    EXPECT_EQ(Lines().at(1), QStringLiteral("АЦП. Групповое управление каналами=1"));
    // Nine appended keys, the acquisition time and eight precision keys, give 20 + 9 = 29 lines.
    EXPECT_EQ(Lines().size(), savedOrder.size() + 9);
}

// The file lies in a directory that does not exist, so no key can be written. Each of the four
// writers, current and default, for application and module, must return false.
TEST_F(SettingsStoreTest, WriterStopsAtAFailedKeyAndReportsIt) {
    TIniFile ini(dir_.filePath(QStringLiteral("gone/Kova8_Duvu.ini")));
    EXPECT_FALSE(WriteAppSettings(ini, AppSettings{}));
    EXPECT_FALSE(WriteModuleSettings(ini, ModuleSettings{}));
    EXPECT_FALSE(WriteDefaultAppSettings(ini));
    EXPECT_FALSE(WriteDefaultModuleSettings(ini));
}

} // namespace
