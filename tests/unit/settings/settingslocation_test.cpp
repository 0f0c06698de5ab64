// Where the settings file lives: the build's rule alone decides, never a test
// of the folders; and the user's folder is made by the first write only.
#include "settings/inifile.h"
#include "settings/settingskeys.h"
#include "tests/support/scopedenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace settings;

namespace {

// A scratch tree: exe/ (the executable's folder), home/ and xdg/, reachable by
// an ordinary user.
class ScratchFolders {
public:
    // The base is readable and enterable by others, and each subfolder gets the mask 0x7777, so a
    // child running as an ordinary user can reach them. Any failed step leaves ok_ false, and the
    // && chain skips the remaining steps.
    ScratchFolders() {
        ok_ = base_.isValid() &&
              QFile::setPermissions(base_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther);
        for (const char *sub : {"exe", "home", "xdg"})
            ok_ = ok_ && QDir(base_.path()).mkdir(QString::fromLatin1(sub)) &&
                  QFile::setPermissions(Path(sub), QFileDevice::Permissions(0x7777));
    }
    // A test may take write permission from exe; setting the mask again lets QTemporaryDir remove
    // the tree.
    ~ScratchFolders() { QFile::setPermissions(Path("exe"), QFileDevice::Permissions(0x7777)); }

    bool Ok() const { return ok_; }
    QString Path(const char *sub) const { return base_.filePath(QString::fromLatin1(sub)); }
    // Expected folders for the user rule, built from the xdg and home folders the child gets as
    // $XDG_CONFIG_HOME and $HOME.
    QString XdgFolder() const { return Path("xdg") + QStringLiteral("/kova8-duvu"); }
    QString HomeFolder() const { return Path("home") + QStringLiteral("/.config/kova8-duvu"); }

private:
    QTemporaryDir base_;
    bool ok_ = false;
};

struct RuleCase {
    const char *name;
    SettingsRule rule;
    // False takes write permission from the exe folder; fileBesideExe puts a read-only settings
    // file there; xdgConfigHomeSet decides whether the child sees $XDG_CONFIG_HOME.
    bool exeFolderWritable;
    bool fileBesideExe;
    bool xdgConfigHomeSet;
    // Root asks itself; otherwise the question runs as an ordinary user, for
    // whom a folder without write permission really cannot be written.
    bool asRoot;
    // "exe", "xdg" ($XDG_CONFIG_HOME/kova8-duvu) or "home" (~/.config/kova8-duvu).
    const char *expected;
};

// Each case runs in a forked child, so changes to the environment and user never reach the test
// process.
class SettingsRuleTest : public ::testing::TestWithParam<RuleCase> {
protected:
    // SettingsFolderFor in a child process with the environment and the user
    // of the case.
    std::string FolderInChild(const RuleCase &c) {
        // The child sends the chosen folder through the pipe and the parent reads until end of
        // file.
        int fds[2];
        if (pipe(fds) != 0)
            return "pipe failed";
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // A root test process drops to an ordinary user unless the case asks for root; the
            // group goes first, since after setuid the process may no longer change it. Exit 2 if
            // either fails.
            if (!c.asRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            // HOME always points into the scratch tree, so a ~/.config answer lands there.
            setenv("HOME", scratch.Path("home").toLocal8Bit().constData(), 1);
            if (c.xdgConfigHomeSet)
                setenv("XDG_CONFIG_HOME", scratch.Path("xdg").toLocal8Bit().constData(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
            // Only the rule and the executable's folder go in; the folders' state must not change
            // the answer.
            const QByteArray folder = SettingsFolderFor(c.rule, scratch.Path("exe")).toLocal8Bit();
            const bool ok = write(fds[1], folder.constData(),
                                  static_cast<std::size_t>(folder.size())) == folder.size();
            // Exit 3 reports a short write to the pipe.
            _exit(ok ? 0 : 3);
        }
        // Closing the parent's write end lets read return 0 once the child exits; with it open the
        // loop would never end.
        close(fds[1]);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A non-zero status here is 2, user not changed, or 3, short pipe write.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return out;
    }

    ScratchFolders scratch;
};

TEST_P(SettingsRuleTest, TheRuleAloneChoosesTheFolderAndNothingIsMade) {
    const RuleCase &c = GetParam();
    ASSERT_TRUE(scratch.Ok());
    const QString exe = scratch.Path("exe");
    // A read-only settings file beside the executable must neither pull a user-folder build there
    // nor push a beside-executable build away.
    if (c.fileBesideExe) {
        QFile file(QDir(exe).filePath(kSettingsFileName.toString()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[x]\r\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup));
    }
    // Cases with exeFolderWritable false get the mask 0x5555 on exe; ScratchFolders' destructor
    // sets it back.
    if (!c.exeFolderWritable) {
        ASSERT_TRUE(QFile::setPermissions(exe, QFileDevice::Permissions(0x5555)));
    }

    const std::string expected = std::string(c.expected) == "exe" ? exe.toStdString()
                                 : std::string(c.expected) == "xdg"
                                     ? scratch.XdgFolder().toStdString()
                                     : scratch.HomeFolder().toStdString();
    EXPECT_EQ(FolderInChild(c), expected);
    // Choosing is not writing: no folder appears anywhere.
    EXPECT_FALSE(QFileInfo::exists(scratch.XdgFolder()));
    EXPECT_FALSE(QFileInfo::exists(scratch.Path("home") + QStringLiteral("/.config")));
}

// BesideExecutable answers exe in every case, even unwritable, holding a file, or as root;
// UserFolder answers the xdg folder when $XDG_CONFIG_HOME is set and the home folder otherwise,
// even beside a writable exe folder holding a file. Test names come from the name field.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsRuleTest,
    ::testing::Values(
        RuleCase{"portable", SettingsRule::BesideExecutable, true, false, true, false, "exe"},
        RuleCase{"portable_in_a_read_only_folder", SettingsRule::BesideExecutable, false, false,
                 true, false, "exe"},
        RuleCase{"portable_in_a_read_only_folder_with_its_file", SettingsRule::BesideExecutable,
                 false, true, true, false, "exe"},
        RuleCase{"portable_as_root", SettingsRule::BesideExecutable, false, false, true, true,
                 "exe"},
        RuleCase{"package", SettingsRule::UserFolder, false, false, true, false, "xdg"},
        RuleCase{"package_in_a_writable_folder_with_a_file_beside_it", SettingsRule::UserFolder,
                 true, true, true, false, "xdg"},
        RuleCase{"package_without_xdg_config_home", SettingsRule::UserFolder, false, false, false,
                 false, "home"},
        RuleCase{"package_as_root", SettingsRule::UserFolder, true, false, true, true, "xdg"}),
    [](const ::testing::TestParamInfo<RuleCase> &p) { return p.param.name; });

// A write into the user's settings folder makes it, with the configuration
// folder above it; a read does not, and no other missing folder is made.
TEST(SettingsFolderTest, OnlyAWriteIntoTheUsersFolderMakesIt) {
    // HOME points into the scratch tree for the whole test; XDG_CONFIG_HOME is set or unset per
    // case by a ScopedEnv that lives for one loop pass.
    ScratchFolders scratch;
    ASSERT_TRUE(scratch.Ok());
    const ScopedEnv home("HOME", scratch.Path("home").toLocal8Bit());
    const struct {
        const char *name;
        QByteArray xdgConfigHome; // null: not set
        QString folder;
        bool made;
    } cases[] = {
        {"under $XDG_CONFIG_HOME, itself missing", scratch.Path("xdg/missing").toLocal8Bit(),
         scratch.Path("xdg/missing/kova8-duvu"), true},
        {"under ~/.config, itself missing", QByteArray(), scratch.HomeFolder(), true},
        {"another missing folder", QByteArray(), scratch.Path("exe/gone"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        // The settings file inside the case's folder; neither that folder nor, in the first two
        // cases, its parent exists yet.
        TIniFile ini(QDir(c.folder).filePath(kSettingsFileName.toString()));
        // Reading a missing file returns the fallback and must create nothing.
        EXPECT_EQ(ini.ReadInteger(kAppSection, kAutoSaveKey, -1), -1);
        EXPECT_FALSE(QFileInfo::exists(c.folder)) << "a read made the folder";
        // Only the folder under the current $XDG_CONFIG_HOME or ~/.config is made, its missing
        // parent too; exe/gone is refused, and LastError is printed when the result differs.
        EXPECT_EQ(ini.WriteInteger(kAppSection, kAutoSaveKey, 1), c.made)
            << ini.LastError().toStdString();
        EXPECT_EQ(QFileInfo(c.folder).isDir(), c.made);
        if (c.made) {
            // Once the folder is made, the written value reads back.
            EXPECT_EQ(ini.ReadInteger(kAppSection, kAutoSaveKey, -1), 1);
        }
    }
}

TEST(SettingsFolderTest, TheFileFollowsTheBuildsRuleUnlessATestFolderIsSet) {
    // The program always has its application object; the executable's folder
    // comes from it.
    int argc = 1;
    char name[] = "settings_unit_tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // XDG_CONFIG_HOME points to an empty temporary folder for the package rule.
    const ScopedEnv xdg("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    // A set directory overrides either rule and the file name is appended as is, the blank in the
    // folder name kept.
    SetSettingsDirectory(QStringLiteral("/tmp/some folder"));
    EXPECT_EQ(SettingsFilePath(), QStringLiteral("/tmp/some folder/Kova8_Duvu.ini"));
    // An empty directory clears the override, so the build's rule decides again.
    SetSettingsDirectory(QString());
    // Resolving /proc/self/exe gives the running test executable, whose folder the
    // beside-executable rule should pick.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    ASSERT_FALSE(exe.isEmpty());
#if KOVA_PACKAGE_BUILD
    EXPECT_EQ(SettingsFilePath(), config.path() + QStringLiteral("/kova8-duvu/Kova8_Duvu.ini"));
#else
    EXPECT_EQ(SettingsFilePath(),
              QFileInfo(exe).absolutePath() + QStringLiteral("/Kova8_Duvu.ini"));
#endif
}

} // namespace
