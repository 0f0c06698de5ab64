/*
 * Checks the settings file reader and writer against real files, each test in a fresh temporary
 * folder. A test lays down raw bytes, builds a TIniFile on the path, then compares typed reads and
 * the bytes left on disk. Cyrillic text goes through platform::ToCodePage, so names and values
 * reach the file one byte per letter. Writes may change only the touched value or append a line or
 * section, and a refused write must leave the file byte for byte. Tests needing a file-size limit
 * fork a child that carries the limit and reports through its exit status.
 */
#include "settings/inifile.h"

#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

// Returns 0 when stat fails, so a vanished file never matches an inode recorded earlier.
ino_t Inode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Gives the bytes the settings file stores for a text; expected file contents are built with it
// too.
QByteArray Cp1251(const QString &text) {
    return platform::ToCodePage(text);
}

class IniFileTest : public ::testing::Test {
protected:
    // Each test gets its own empty folder; a failed assertion here stops the test before any file
    // is touched.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("Kova8_Duvu.ini"));
    }

    // Writes the bytes unconverted, so tests can lay down content no encoder would produce, such
    // as a NUL or an undefined byte.
    void WriteRaw(const QByteArray &bytes) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing or unreadable file reads as empty bytes instead of failing here.
    QByteArray ReadRaw() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return file.readAll();
    }

    QTemporaryDir dir_;
    QString path_;
};

// Neither constructing nor reading may create the file; both readers just return their fallbacks.
TEST_F(IniFileTest, MissingFileGivesFallbacksAndCreatingTheObjectTouchesNothing) {
    const TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString(u"A", u"k", QStringLiteral("fb")), QStringLiteral("fb"));
    EXPECT_EQ(ini.ReadInteger(u"A", u"k", -7), -7);
    EXPECT_FALSE(QFileInfo::exists(path_));
}

// How a stored text reads through each typed reader.
struct ReadCase {
    const char *name;
    QString stored; // the line after "[S]"
    // Fallback for ReadInteger; seeing it back shows the text was not taken as a 32-bit integer.
    int intFallback;
    int expectInt;
    // ReadBool gives this fallback exactly where ReadInteger gives its own; otherwise nonzero
    // reads true and zero false.
    bool boolFallback;
    bool expectBool;
    double expectFloat; // fallback 0.05
    QString expectText;
};

// Each case rewrites the file as section S holding one CRLF-terminated line and reads k four ways.
// So "0.25" reads 0.25 as a float but falls back as integer and bool, and "4294967296" overflows
// the integer reader while the float reader takes it.
TEST_F(IniFileTest, TypedReadersTakeTheirFormOrTheFallback) {
    const ReadCase cases[] = {
        {"two is true", QStringLiteral("k=2"), 9, 2, false, true, 2.0, QStringLiteral("2")},
        {"zero is false", QStringLiteral("k=0"), 9, 0, true, false, 0.0, QStringLiteral("0")},
        {"word is not an integer", QStringLiteral("k=yes"), 9, 9, false, false, 0.05,
         QStringLiteral("yes")},
        {"comma is no decimal point", QStringLiteral("k=0,25"), 9, 9, true, true, 0.05,
         QStringLiteral("0,25")},
        {"point number", QStringLiteral("k=0.25"), 9, 9, false, false, 0.25,
         QStringLiteral("0.25")},
        {"empty value", QStringLiteral("k="), -1, -1, true, true, 0.05, QString()},
        {"negative", QStringLiteral("k=-1"), 9, -1, false, true, -1.0, QStringLiteral("-1")},
        {"blanks around key and value", QStringLiteral("  k \t=  42  "), 9, 42, false, true, 42.0,
         QStringLiteral("42")},
        {"inner blanks kept", QStringLiteral("k= a  b "), 9, 9, false, false, 0.05,
         QStringLiteral("a  b")},
        {"quotes around a value", QStringLiteral("k=\" x \""), 9, 9, false, false, 0.05,
         QStringLiteral(" x ")},
        {"beyond 32 bits", QStringLiteral("k=4294967296"), 9, 9, false, false, 4294967296.0,
         QStringLiteral("4294967296")},
        {"key case differs", QStringLiteral("K=5"), 9, 5, false, true, 5.0, QStringLiteral("5")},
        {"commented out", QStringLiteral(";k=5"), 9, 9, false, false, 0.05, QStringLiteral("fb")},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new TIniFile per case reads the file just written.
        WriteRaw(Cp1251(QStringLiteral("[S]\r\n") + c.stored + QStringLiteral("\r\n")));
        const TIniFile ini(path_);
        EXPECT_EQ(ini.ReadInteger(u"S", u"k", c.intFallback), c.expectInt);
        EXPECT_EQ(ini.ReadBool(u"S", u"k", c.boolFallback), c.expectBool);
        EXPECT_DOUBLE_EQ(ini.ReadFloat(u"S", u"k", 0.05), c.expectFloat);
        // An empty value still counts as present: "k=" reads as an empty string, and only the
        // commented-out line gives "fb". Outer blanks and one pair of quotes are stripped, inner
        // blanks kept.
        EXPECT_EQ(ini.ReadString(u"S", u"k", QStringLiteral("fb")), c.expectText);
    }
}

// Section and key names match without case for Cyrillic as for Latin letters, so "МОДУЛЬ KOVA8"
// finds "[модуль kova8]".
TEST_F(IniFileTest, CyrillicNamesMatchWithoutCaseButLatinAndCyrillicLettersDiffer) {
    // "Mаксимальное" with the Cyrillic М is another key than with the Latin M.
    WriteRaw(Cp1251(QStringLiteral("[модуль kova8]\r\n"
                                   "АЦП. Максимальное время=0.25\r\n"
                                   "аЦп. ГРУППОВОЕ=1\r\n")));
    const TIniFile ini(path_);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(u"Модуль KOVA8", u"АЦП. Mаксимальное время", 0.05), 0.05);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(u"Модуль KOVA8", u"АЦП. Максимальное время", 0.05), 0.25);
    EXPECT_EQ(ini.ReadInteger(u"МОДУЛЬ KOVA8", u"АЦП. Групповое", 0), 1);
}

// A later duplicate key and a later section differing only in case are ignored by reads; the write
// changes the first k of the first S and keeps every other byte, LF endings included.
TEST_F(IniFileTest, OnlyTheFirstSectionAndKeyOfARepeatedNameCount) {
    WriteRaw("[S]\nk=1\nk=2\n[T]\nk=3\n[s]\nk=4\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", 0), 1);
    EXPECT_EQ(ini.ReadInteger(u"T", u"k", 0), 3);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"k", 9));
    EXPECT_EQ(ReadRaw(), QByteArray("[S]\nk=9\nk=2\n[T]\nk=3\n[s]\nk=4\n"));
}

// An existing key gets only its value swapped, the blanks around it kept; a new key goes after the
// section's last non-blank line, before its trailing blank line; a new section goes to the end
// after one blank line, and an empty value writes "k=". Key matching ignores case but not inner
// blanks.
TEST_F(IniFileTest, WritesUpdateInPlaceAppendToTheSectionOrFileAndKeepForeignBytes) {
    // Comments, foreign sections, lines without '=', odd spacing, a byte that
    // Windows-1251 does not define (0x98) and a NUL: all must survive.
    const QByteArray before = Cp1251(QStringLiteral("; мой комментарий\r\n"
                                                    "[Чужой]\r\n"
                                                    "x = 1 ; not ours\r\n"
                                                    "строка без знака\r\n"
                                                    "\r\n"
                                                    "[Модуль KOVA8]\r\n"
                                                    "  Ключ   один  =   старое   \r\n"
                                                    "; конец раздела\r\n"
                                                    "\r\n")) +
                              QByteArray("[Raw]\r\nbad=\x98\0z\r\n", 16);
    // The explicit length 16 keeps the bytes after the NUL, which the plain literal constructor
    // would stop at.
    WriteRaw(before);
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteString(u"модуль kova8", u"ключ   ОДИН", QStringLiteral("новое")));
    ASSERT_TRUE(ini.WriteString(u"Модуль KOVA8", u"Ключ два", QStringLiteral("2")));
    ASSERT_TRUE(ini.WriteString(u"Новый", u"k", QString()));
    const QByteArray expected = Cp1251(QStringLiteral("; мой комментарий\r\n"
                                                      "[Чужой]\r\n"
                                                      "x = 1 ; not ours\r\n"
                                                      "строка без знака\r\n"
                                                      "\r\n"
                                                      "[Модуль KOVA8]\r\n"
                                                      "  Ключ   один  =   новое   \r\n"
                                                      "; конец раздела\r\n"
                                                      "Ключ два=2\r\n"
                                                      "\r\n")) +
                                QByteArray("[Raw]\r\nbad=\x98\0z\r\n", 16) +
                                Cp1251(QStringLiteral("\r\n[Новый]\r\nk=\r\n"));
    // Hex strings make a mismatch visible byte by byte, which matters for the NUL and the 0x98
    // byte.
    EXPECT_EQ(ReadRaw().toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    EXPECT_EQ(ini.ReadString(u"Модуль KOVA8", u"Ключ   один", {}), QStringLiteral("новое"));
    // Inner blanks are part of the key.
    EXPECT_EQ(ini.ReadString(u"Модуль KOVA8", u"Ключ один", QStringLiteral("fb")),
              QStringLiteral("fb"));
    // Three characters come back: the NUL does not end the value and the undefined byte still
    // yields one character.
    EXPECT_EQ(ini.ReadString(u"Raw", u"bad", {}).size(), 3);
}

// The file ends without a line ending, so the first write terminates "a=1" with the file's own LF
// before "b=2"; section T then follows one blank line, all in LF.
TEST_F(IniFileTest, FollowsTheFileLineEndingAndTerminatesAnOpenLastLine) {
    WriteRaw("[S]\na=1");
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"b", 2));
    ASSERT_TRUE(ini.WriteInteger(u"T", u"c", 3));
    EXPECT_EQ(ReadRaw(), QByteArray("[S]\na=1\nb=2\n\n[T]\nc=3\n"));
}

TEST_F(IniFileTest, AFileCutBetweenCarriageReturnAndLineFeedKeepsItsLastValue) {
    // Another line ending after the lone CR would leave it inside the old last line,
    // and that value would read back with a CR on its end.
    WriteRaw("[S]\r\na=1\r");
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"b", 2));
    // Only the missing LF is added after the lone CR, completing the pair.
    EXPECT_EQ(ReadRaw(), QByteArray("[S]\r\na=1\r\nb=2\r\n"));
    EXPECT_EQ(ini.ReadString(u"S", u"a", QString()), QStringLiteral("1"));
}

// The UTF-8 byte order mark before "[S]" must not spoil the first section's name, and the rewrite
// keeps it as the first three bytes.
TEST_F(IniFileTest, ByteOrderMarkDoesNotHideTheFirstSectionAndIsKept) {
    WriteRaw("\xEF\xBB\xBF[S]\r\nk=1\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", 0), 1);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"k", 2));
    EXPECT_EQ(ReadRaw(), QByteArray("\xEF\xBB\xBF[S]\r\nk=2\r\n"));
}

// A 10 MiB line without '=' inside the section must be stepped over when finding k and copied back
// unchanged.
TEST_F(IniFileTest, HugeLineIsReadAroundAndKept) {
    const QByteArray huge(10 * 1024 * 1024, 'x');
    WriteRaw("[S]\r\n" + huge + "\r\nk=1\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", 0), 1);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"k", 2));
    EXPECT_EQ(ReadRaw(), "[S]\r\n" + huge + "\r\nk=2\r\n");
}

// Each refused write returns false and the file keeps its exact bytes: a value with line breaks
// would add a section, and a key holding '=' or a line break, an empty key or a section name with
// ']' would not stand as one line.
TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldBreakTheLineStructure) {
    WriteRaw("[S]\r\nk=1\r\n");
    TIniFile ini(path_);
    const std::pair<QString, QString> bad[] = {
        {QStringLiteral("k"), QStringLiteral("1\r\n[X]\r\ny=2")},
        {QStringLiteral("a=b"), QStringLiteral("1")},
        {QStringLiteral(""), QStringLiteral("1")},
        {QStringLiteral("a\nb"), QStringLiteral("1")},
    };
    for (const auto &[key, value] : bad) {
        EXPECT_FALSE(ini.WriteString(u"S", key, value)) << key.toStdString();
    }
    EXPECT_FALSE(ini.WriteString(u"S]", u"k", QStringLiteral("1")));
    EXPECT_EQ(ReadRaw(), QByteArray("[S]\r\nk=1\r\n"));
}

// Mode bits must survive the rewrite. Qt's User bits report the current user's access, here the
// owner's, so they are masked out before comparing.
TEST_F(IniFileTest, KeepsPermissionsAndReplacesAWholeFile) {
    WriteRaw("[S]\r\nk=1\r\n");
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path_, perms));
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteInteger(u"S", u"k", 2));
    EXPECT_EQ(QFileInfo(path_).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              perms);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The object exists before any file does; the first write creates it with only the one section and
// key, ending lines in CRLF.
TEST_F(IniFileTest, FileGoneMeanwhileIsCreatedWithOnlyTheWrittenKey) {
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteString(u"S", u"k", QStringLiteral("v")));
    EXPECT_EQ(ReadRaw(), QByteArray("[S]\r\nk=v\r\n"));
}

// A read-only file refuses the write with a reason while reads still work; a path under missing
// folders and a path naming a folder fail too.
TEST_F(IniFileTest, UnwritableTargetsFailAndLeaveTheFileAlone) {
    WriteRaw("[S]\r\nk=1\r\n");
    ASSERT_TRUE(QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    TIniFile readOnly(path_);
    EXPECT_FALSE(readOnly.WriteInteger(u"S", u"k", 2));
    EXPECT_FALSE(readOnly.LastError().isEmpty());
    EXPECT_EQ(readOnly.ReadInteger(u"S", u"k", 0), 1);

    TIniFile folderGone(dir_.filePath(QStringLiteral("no/such/folder/x.ini")));
    EXPECT_FALSE(folderGone.WriteInteger(u"S", u"k", 2));

    TIniFile aFolder(dir_.path());
    EXPECT_FALSE(aFolder.WriteInteger(u"S", u"k", 2));
}

// The folder may be listed and entered but not written, so no file can be created there; root is
// skipped since it passes those permission checks.
TEST_F(IniFileTest, ReadOnlyFolderFails) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write into a read-only folder";
    }
    const QString sub = dir_.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    TIniFile ini(QDir(sub).filePath(QStringLiteral("x.ini")));
    EXPECT_FALSE(ini.WriteInteger(u"S", u"k", 2));
    // Write permission is given back so the temporary folder can be removed.
    QFile::setPermissions(sub,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A folder that refuses the temporary file of the atomic replace, holding a
// file the user may write: the file is rewritten where it is.
TEST_F(IniFileTest, WritableFileInAReadOnlyFolderIsRewrittenInPlace) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write into a read-only folder";
    }
    const QString sub = dir_.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // path_ is redirected so WriteRaw and ReadRaw work on the file inside the read-only folder.
    path_ = QDir(sub).filePath(QStringLiteral("x.ini"));
    const QByteArray before = "[S]\r\nk=1000\r\n; kept\r\n";
    WriteRaw(before);
    // The inode recorded now shows later writes reuse this file instead of renaming a new one over
    // it.
    const ino_t inode = Inode(path_);
    ASSERT_TRUE(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    struct Case {
        const char *name;
        QString value;
        QByteArray after;
    };
    // Both lengths rewrite in place; the longer value is ten characters stored as ten bytes, and
    // the following comment line moves with it.
    const Case cases[] = {
        {"shorter", QStringLiteral("2"), "[S]\r\nk=2\r\n; kept\r\n"},
        {"longer", QStringLiteral("Ж123456789"),
         "[S]\r\nk=\xC6"
         "123456789\r\n; kept\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new TIniFile on the result of the previous case.
        TIniFile ini(path_);
        EXPECT_TRUE(ini.WriteString(u"S", u"k", c.value)) << ini.LastError().toStdString();
        EXPECT_EQ(ReadRaw(), c.after);
        EXPECT_EQ(Inode(path_), inode);
    }

    // No room for the longer content: refused before a byte changed.
    const QByteArray whole = ReadRaw();
    // whole is now 27 bytes: "[S]\r\n" 5, "k=" plus 10 value bytes plus CRLF 14, "; kept\r\n" 8. A
    // 100-character value cannot fit the 31-byte limit below, so the child must see a refusal with
    // a reason.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes an over-limit write a failed call instead of a killed process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = static_cast<rlim_t>(whole.size() + 4);
        limit.rlim_max = RLIM_INFINITY;
        // Exit 2 marks a child that could not set the limit, so the parent sees a non-zero status.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        TIniFile ini(path_);
        const bool written = ini.WriteString(u"S", u"k", QString(100, QLatin1Char('x')));
        // _exit skips atexit handlers and static destructors in the forked copy; status 0 means
        // refused with a reason, 1 claimed success, 3 refused silently.
        _exit(written ? 1 : (ini.LastError().isEmpty() ? 3 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as written, 3: no reason given";
    // The parent, free of the limit, finds the file unchanged.
    EXPECT_EQ(ReadRaw(), whole);

    QFile::setPermissions(sub,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(IniFileTest, WriteCutOffMidwayLeavesTheOldFileWhole) {
    // A file-size limit below the new content makes the write fail halfway,
    // as a full disk would; the child process carries the limit.
    QByteArray before = "[S]\r\nk=1\r\n";
    // before is 4016 bytes, 10 for section and key and 4006 for the pad line; the new content is
    // just as long, so writing it stops at the 2000-byte limit.
    before += "pad=" + QByteArray(4000, 'p') + "\r\n";
    WriteRaw(before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 2000;
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        TIniFile ini(path_);
        const bool written = ini.WriteString(u"S", u"k", QStringLiteral("2"));
        _exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-off write was reported as success";
    // The old bytes stay whole, and a single file in the folder shows the partial temporary was
    // removed.
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
