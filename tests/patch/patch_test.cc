// Installing and removing the patch on scratch drives, through the setup
// engine stand-in (stager) and through the launcher (patchrun): every file
// comes back byte for byte, and each failure gives its message, its error
// number and its log line while every file stays in place or in a backup.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "patchstep.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "../support/child_process.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;

// Runs the built step, engine and launcher as separate programs and judges them by what they leave
// behind: exit codes, error output, files on two scratch drives, service state files and the text
// logs below the state directory. The fixture lays out a new tree for each test and names its
// places in environment variables, which have to be set before a program starts. A table of
// failure cases goes through one parameterized body, while the other fixture tests arrange their
// own situation. The last tests load the step library into the test process instead and call its
// entry point and operations directly.
extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// The program path also becomes argv[0]. Only the exit code and the error output are kept, so a
// check on ordinary output would need another field in Outcome.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ChildResult r = kxtest::Run(argv);
    return {r.exitCode, std::move(r.err)};
}

// A file that cannot be opened gives an empty string, not a failure. The polling loops rely on
// this while a log does not exist yet, and a check for an empty log also passes when the log was
// not created.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a program that reads them is started. Zero bytes inside the data are written too, because
// the string's length counts.
void Write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Every regular file below `root` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The directory iterator throws on a missing root, so a missing root counts as holding no
    // files.
    if (!fs::exists(root)) return out;
    // Directories themselves are not recorded, so an empty directory left behind by an uninstall
    // does not make two snapshots differ. The keys are relative to the root, for example
    // "Velmor/bin/utlog.dll".
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = Slurp(e.path());
    return out;
}

// Each row is a file name in the source directory and the directory below drive D where that file
// belongs. Setup, install checks and the entry number given to --no-backup all depend on these
// rows and their order.
const char* const kFiles[][2] = {
    {"brandek.exe", "Velmor/Quarn/Bin"},   {"tracecore.dll", "Velmor/Quarn/Bin"},
    {"tracerpccli.dll", "Velmor/Quarn/Bin"}, {"tracerpcsrv.dll", "Velmor/Quarn/Bin"},
    {"traceview.exe", "Velmor/utility"},   {"utlog.dll", "Velmor/bin"},
};

// The members are public because the prepare functions of the failure table are free functions
// that change the tree through a PatchTest reference.
class PatchTest : public ::testing::Test {
public:
    void SetUp() override {
        static int n = 0;
        // The counter gives each test in this process its own root, t1, t2 and so on. What an
        // earlier run left under the same name is removed first, or old files would show up in the
        // snapshots.
        m_root = fs::path(platform::GetSettings().stateDir) / ("t" + std::to_string(++n));
        fs::remove_all(m_root);
        m_c = m_root / "c";
        m_d = m_root / "d";
        m_src = m_root / "src";
        m_svc = m_root / "services";
        setenv("KXSLEE_DRIVE_C", m_c.c_str(), 1);
        setenv("KXSLEE_DRIVE_D", m_d.c_str(), 1);
        setenv("KXSLEE_SERVICE_DIR", m_svc.c_str(), 1);
        // The engine's logs and its record of installed files lie outside the test's root and are
        // shared by all tests. The checks search whole logs, so a line left by an earlier test
        // could satisfy them.
        fs::remove_all(fs::path(platform::GetSettings().stateDir) / "setup");
        // The registry is shared between tests as well. Without this, a value such as
        // HighAvailMode from one test would change the course of the next.
        reg::Key::DeleteTree("Software");

        Write(m_c / "winnt/system32/regsvr32.exe", "tool");
        Write(m_c / "winnt/system32/regedit.exe", "tool");
        // New builds in the source directory; the old ones installed, except
        // the viewer, which this patch brings for the first time.
        for (const auto& f : kFiles) {
            // The zero byte and the bytes 0x01 and 0xff would expose a copy that treats the data
            // as text. The zero is added as a one-character string because a zero inside a literal
            // would end it there. The file name in the contents exposes swapped files.
            Write(m_src / f[0], std::string("new build of ") + f[0] + std::string(1, '\0') + "\x01\xff");
            if (std::string(f[0]) != "traceview.exe")
                Write(m_d / f[1] / f[0], std::string("installed ") + f[0] + std::string(3, '\xee'));
        }
        // A service is a file named after it that holds its state as one line. The tests write
        // "running" or "stuck" and read back "stopped" after a stop that worked.
        Write(m_svc / "qdsm", "running\n");
        Write(m_svc / "QUARNPLAT", "running\n");  // qdsm_dae is not installed
        SetDword("Software\\Velmor\\Base\\Configuration\\Platform", "Series", 1000);
        std::unique_ptr<reg::Key> k;
        ASSERT_EQ(reg::Key::Create("Software\\Velmor\\Setup\\VHServer", k), reg::kOk);
        ASSERT_EQ(k->SetString("Log", u"c:\\setup\\logs"), reg::kOk);
    }
    void TearDown() override { m_tools.clear(); }

    // It returns void because the ASSERT macros return from the function they stand in. A failure
    // here therefore ends only this helper, and the calling test goes on. It is static so that
    // prepare functions can call it without a fixture object.
    static void SetDword(const std::string& key, const std::string& name, uint32_t v) {
        std::unique_ptr<reg::Key> k;
        ASSERT_EQ(reg::Key::Create(key, k), reg::kOk);
        ASSERT_EQ(k->SetDword(name, v), reg::kOk);
    }

    // The action must be the last argument, and the list must not be empty, because args.back()
    // decides whether a source directory is added. The caller's options follow the default ones,
    // so a case can give its own --source: {"--source", "d:\\a\\..\\src\\", "install"} ends up
    // behind the default source, and the later value is the one its messages show.
    Outcome Stager(std::vector<std::string> args, const std::string& step = PATCHSTEP) {
        std::vector<std::string> all{KX_PATCH_LAUNCH_TOKEN, "--step", step};
        if (args.back() == "install") all.insert(all.end(), {"--source", m_src.string()});
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(STAGER, all);
    }

    static std::string SetupLog(const std::string& name) {
        return Slurp(fs::path(platform::GetSettings().stateDir) / "setup" / name);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // A program that looks like a running tool of the product.
    void StartTool(const std::string& exeName) {
        kxtest::ChildOptions options;
        // The process runs sleep but has the tool's file name as argv[0], which is what makes it
        // look like the product's tool. It ends by itself after 120 seconds, so a test that keeps
        // it running longer would lose it.
        options.program = "/bin/sleep";
        m_tools.emplace_back(std::vector<std::string>{exeName, "120"}, options);
        ASSERT_TRUE(m_tools.back().started());
    }

    std::string ServiceState(const std::string& name) { return Slurp(m_svc / name); }

    fs::path m_root, m_c, m_d, m_src, m_svc;
    std::vector<kxtest::Child> m_tools;
};

TEST_F(PatchTest, InstallThenUninstallThroughTheEngineRestoresEveryFileByteForByte) {
    // The whole of drive D is compared again after the uninstall. A backup left in pepbkp would
    // make the test fail just as a changed file would.
    const auto before = Snapshot(m_d);
    const Outcome in = Stager({"install"});
    ASSERT_EQ(in.status, 0) << in.err;

    // The new builds are in place, the old ones in versioned backups.
    for (const auto& f : kFiles) EXPECT_EQ(Slurp(m_d / f[1] / f[0]), Slurp(m_src / f[0])) << f[0];
    // A backup's name is the version, "_1" and the file name run together: "05.00.41", "_1" and
    // "tracecore.dll" give 05.00.41_1tracecore.dll.
    EXPECT_EQ(Slurp(m_d / "pepbkp/kx/05.00.41_1tracecore.dll"), before.at("Velmor/Quarn/Bin/tracecore.dll"));
    // The viewer was not installed before, so there is nothing to back up, and the uninstall has
    // to remove the file instead of restoring one.
    EXPECT_FALSE(fs::exists(m_d / "pepbkp/kx/05.00.41_1traceview.exe"));
    EXPECT_EQ(ServiceState("qdsm"), "stopped\n");
    EXPECT_EQ(ServiceState("QUARNPLAT"), "stopped\n");
    EXPECT_EQ(SetupLog("messages.log"), "");  // no box: a missing service is skipped silently

    const std::string log = SetupLog("qd.log");
    // The first number of a record is its log kind: 0 for this install, 2 for the uninstall
    // further down.
    EXPECT_TRUE(Has(log, "\t0\t6\t05.00.41\tPEP 05.00.41 is being installed (phase 1)\n"));
    EXPECT_TRUE(Has(log, "Platform series detected = 1000 \n"));
    EXPECT_TRUE(Has(log, "Moving file d:\\\\Velmor\\\\Quarn\\\\Bin\\\\tracecore.dll to d:\\\\pepbkp\\\\kx\\\\05.00.41_1tracecore.dll."));
    EXPECT_TRUE(Has(log, "PEP version 05.00.41 has successfully been installed\n"));
    const std::string engine = SetupLog("engine.log");
    EXPECT_TRUE(Has(engine, "title Installing PEP 05.00.41 \tfont Arial 20 700\tcolour 65535\n"));
    EXPECT_TRUE(Has(engine, "checkpoint 10\n"));
    EXPECT_TRUE(Has(engine, "reboot requested: In order for the changes to come into effect, setup must reboot the system.  Reboot now?\n"));
    std::vector<uint8_t> logValue;
    std::unique_ptr<reg::Key> setup;
    // SetUp writes a Log value only one key lower, under VHServer, after clearing the tree. The
    // value found here must therefore come from the install.
    ASSERT_EQ(reg::Key::Open("Software\\Velmor\\Setup", setup), reg::kOk);
    uint32_t type = 0;
    ASSERT_EQ(setup->QueryValue("Log", &type, &logValue), reg::kOk);
    EXPECT_EQ(type, reg::kRegSz);

    const Outcome out = Stager({"uninstall"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(Snapshot(m_d), before);
    EXPECT_TRUE(Has(SetupLog("qd.log"), "\t2\t6\t05.00.41\tPEP version 05.00.41 has successfully been removed \n"));
}

TEST_F(PatchTest, InstallThenUninstallThroughTheLauncherRestoresEveryFileByteForByte) {
    // The patch medium: the launcher with the engine beside it. An earlier,
    // read-only engine in the installation directory is replaced.
    const fs::path medium = m_root / "medium";
    fs::create_directories(medium);
    fs::copy_file(PATCHRUN, medium / "patchrun");
    fs::copy_file(STAGER, medium / "stager.exe");
    Write(m_c / "voxhaven/stager.exe", "an old engine");
    // The permission is changed only after the file is written. An ordinary user cannot open such
    // a file for writing, so the launcher has to do more than overwrite it in place.
    fs::permissions(m_c / "voxhaven/stager.exe", fs::perms::owner_read);
    const auto before = Snapshot(m_d);

    // Starts the launcher with one action and waits until the engine log contains the text in
    // done, then returns that log.
    auto launch = [&](const std::string& action, const std::string& done) {
        std::vector<std::string> args{"--step", PATCHSTEP};
        if (action == "install") args.insert(args.end(), {"--source", m_src.string()});
        args.push_back(action);
        const Outcome o = RunProgram((medium / "patchrun").string(), args);
        EXPECT_EQ(o.status, 1) << o.err;  // the launcher's exit code, started or not
        EXPECT_EQ(o.err, "");
        // The launcher does not wait for the engine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // If the text does not turn up within 120 seconds, the loop ends and the log is returned
        // as it is, so the caller's check fails and the test does not hang.
        while (!Has(SetupLog("engine.log"), done) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return SetupLog("engine.log");
    };
    // The awaited text stops before the error number. A phase that fails thus ends the wait as
    // well, and the check for "0\n" reports it without running into the timeout.
    EXPECT_TRUE(Has(launch("install", "install phase 2: "), "install phase 2: 0\n"));
    EXPECT_EQ(Slurp(m_c / "voxhaven/stager.exe"), Slurp(STAGER));
    for (const auto& f : kFiles) EXPECT_EQ(Slurp(m_d / f[1] / f[0]), Slurp(m_src / f[0])) << f[0];
    // Here the awaited text must begin with "uninstall". The install's record is already in the
    // log, and "install phase 2: " alone would match it at once.
    EXPECT_TRUE(Has(launch("uninstall", "uninstall phase 2: "), "uninstall phase 2: 0\n"));
    EXPECT_EQ(Snapshot(m_d), before);
}

TEST_F(PatchTest, LauncherPassesTheTokenAndItsArgumentsAndRunsAnInstalledEngine) {
    const fs::path medium = m_root / "medium";
    fs::create_directories(medium);
    fs::copy_file(PATCHRUN, medium / "patchrun");
    const fs::path seen = m_root / "seen";
    // This engine is a shell script that writes its own path and each argument, every one followed
    // by a bar, and then its working directory. It writes to a temporary name and renames the file
    // at the end, so the waiting test cannot read half a record.
    Write(medium / "stager.exe", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + seen.string() + ".tmp'\npwd >> '" +
                                      seen.string() + ".tmp'\nmv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
    fs::permissions(medium / "stager.exe", fs::perms::owner_all);
    fs::create_directories(m_c / "voxhaven");

    auto waitSeen = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string s = Slurp(seen);
        // The record is removed after reading, or the second wait would return at once with the
        // first run's text. After a timeout the result is an empty string.
        fs::remove(seen);
        return s;
    };
    const std::string target = (m_c / "voxhaven/stager.exe").string();
    EXPECT_EQ(RunProgram((medium / "patchrun").string(), {"alpha", "beta"}).status, 1);
    // The script's own path is the one in the installation directory, so the engine was copied
    // there and started from there. The token comes before the caller's arguments, and the working
    // directory is the medium. The token macro must be a string literal, since it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(waitSeen(), target + "|" KX_PATCH_LAUNCH_TOKEN "|alpha|beta|" + medium.string() + "\n");

    // Without an engine on the medium, the installed one runs.
    fs::remove(medium / "stager.exe");
    // The engine that runs now is the copy the first launch left in the installation directory.
    EXPECT_EQ(RunProgram((medium / "patchrun").string(), {}).status, 1);
    EXPECT_EQ(waitSeen(), target + "|" KX_PATCH_LAUNCH_TOKEN "|" + medium.string() + "\n");

    // With neither, that is the one message.
    fs::remove(target);
    const Outcome none = RunProgram((medium / "patchrun").string(), {"install"});
    // The exit code is the same as after a successful start, so only the error text tells the two
    // apart.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Velmor: Setup is not able to run stager.exe\n");
}

TEST_F(PatchTest, EngineRefusesToRunWithoutTheLaunchToken) {
    const Outcome o = RunProgram(STAGER, {"install"});
    // A refusal to start gives 1, while an install whose phase failed gives 2 in the cases below.
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "started by the patch launcher"));
}

// Install failures that end the install with nothing changed or everything
// put back.
struct InstallFailure {
    // It also becomes the generated test's name, so it must be unique and a valid name for gtest.
    const char* name;
    // Null when the arguments alone bring about the failure.
    void (*prepare)(PatchTest&);
    // Given without the action, since the test adds "install" at the end, where Stager looks for
    // it.
    std::vector<std::string> args;
    int status;            // the engine's exit code
    const char* phase;     // "install phase N: <error number>" in the engine log
    const char* box;       // in the message boxes (empty: none expected)
    const char* logLine;   // in the setup log
};

class PatchFailureTest : public PatchTest, public ::testing::WithParamInterface<InstallFailure> {};

TEST_P(PatchFailureTest, GivesItsMessageErrorNumberAndLogLineAndLosesNoFile) {
    const InstallFailure& c = GetParam();
    if (c.prepare) c.prepare(*this);
    // Taken after prepare, because a case may change drive D itself, as UnwritableTarget does.
    const auto before = Snapshot(m_d);
    std::vector<std::string> args = c.args;
    args.push_back("install");
    const Outcome o = Stager(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    // The expected text ends with a newline, so error number 2 cannot be mistaken for the start of
    // a longer number.
    EXPECT_TRUE(Has(SetupLog("engine.log"), c.phase)) << SetupLog("engine.log");
    if (*c.box) {
        EXPECT_TRUE(Has(SetupLog("messages.log"), c.box)) << SetupLog("messages.log");
    }
    EXPECT_TRUE(Has(SetupLog("qd.log"), c.logLine)) << SetupLog("qd.log");
    EXPECT_FALSE(Has(SetupLog("qd.log"), "has successfully been installed"));
    // Every file is where it was: untouched, or put back by the rollback.
    auto after = Snapshot(m_d);
    // Backups may remain after a failure, so entries below pepbkp are left out of the comparison.
    // The search from position 0 is a test for a prefix, and erase returns the next entry, which
    // keeps the loop valid while it removes.
    for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind("pepbkp/", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
}

// Overwrites the "running" from SetUp. The stop then fails with 1053 in the message, and the
// install reports 41994.
void StuckService(PatchTest& t) { Write(t.m_svc / "QUARNPLAT", "stuck\n"); }
void MissingSource(PatchTest& t) { fs::remove(t.m_src / "tracecore.dll"); }
void MissingRegsvr32(PatchTest& t) { fs::remove(t.m_c / "winnt/system32/regsvr32.exe"); }
void MissingPlatformKey(PatchTest&) { reg::Key::DeleteTree("Software\\Velmor\\Base"); }
void HighAvailModeTwo(PatchTest&) {
    PatchTest::SetDword("Software\\Velmor\\Base\\Configuration\\Platform", "Series", 1005);
    PatchTest::SetDword("Software\\Velmor\\Voxhaven\\ConfigWizard", "HighAvailMode", 2);
}
void ViewerRunning(PatchTest& t) { t.StartTool("traceview.exe"); }
// A target that cannot be written: its directory is a file.
void UnwritableTarget(PatchTest& t) {
    fs::remove_all(t.m_d / "Velmor/utility");
    Write(t.m_d / "Velmor/utility", "a file where the viewer's directory should be");
}

// 3 + 300 + 1 = 304 characters before a file name is added, more than the 260 of MAX_PATH.
const std::string kLongSource = "d:\\" + std::string(300, 'x') + "\\";

// The expected texts are matched as the logs spell them, with control characters written out.
// "\\r\\n" in a box text means the four characters \r\n in messages.log, and the setup log has \0
// at that point. Paths have single backslashes in messages.log but doubled ones in qd.log, so
// "d:\\Velmor" in the box column becomes "d:\\\\Velmor" in the log column.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFailureTest,
    ::testing::Values(
        InstallFailure{"MissingSourceFile", MissingSource, {}, 2, "install phase 1: 41982\n",
                       "The PEP install process has found that the following file(s) is/are missing from the PEP source directory.\\r\\nDetails:  \\n\\t",
                       "\t0\t0\t05.00.41\tThe file "},
        InstallFailure{"SourcePathWithDotDot", nullptr, {"--source", "d:\\a\\..\\src\\"}, 2, "install phase 1: 41982\n",
                       "Details:  \\n\\td:\\a\\..\\src\\brandek.exe\\n\\td:\\a\\..\\src\\tracecore.dll\\n\\t",
                       "is missing from the PEP source directory."},
        InstallFailure{"SourcePathTooLong", nullptr, {"--source", kLongSource}, 2, "install phase 1: 41982\n",
                       "is/are missing from the PEP source directory.", "is missing from the PEP source directory."},
        InstallFailure{"BrokenFileList", nullptr, {"--string-count", "7"}, 2, "install phase 1: 41982\n",
                       "Setup\t64\tSetup is not able to recognize the list of patch files\t1", "PEP 05.00.41 is being installed (phase 1)"},
        InstallFailure{"RegistrationToolMissing", MissingRegsvr32, {}, 2, "install phase 1: 2\n",
                       "Details:  Could not find the file regsvr32.exe in the directories that are listed in the PATH environment variable \t",
                       "Could not find the file regsvr32.exe"},
        InstallFailure{"PlatformKeyMissing", MissingPlatformKey, {}, 2, "install phase 1: 41982\n",
                       "Details:  RegOpenKeyEx(Software\\Velmor\\Base\\Configuration\\Platform) failed. rc = 2\t",
                       "RegOpenKeyEx(Software\\\\Velmor\\\\Base\\\\Configuration\\\\Platform) failed. rc = 2\\0"},
        InstallFailure{"HighAvailModeNeitherZeroNorOne", HighAvailModeTwo, {}, 2, "install phase 1: 41982\n", "",
                       "High Availability Mode = 2\n"},
        InstallFailure{"RunningToolAborted", ViewerRunning, {"--answers", "abort"}, 2, "install phase 1: 41982\n",
                       "Warning\t4146\tThe following tools are running, please close them first:\\n\\nTracelens Tool\\n\\n\\n\t3",
                       "\t0\t5\t05.00.41\tUser selected to abort the operation.\n"},
        InstallFailure{"ServiceThatDoesNotStop", StuckService, {}, 2, "install phase 2: 41994\n",
                       "Setup is not able to stop the service QUARNPLAT.\\r\\nDetails:  Setup is not able to shut down service \"QUARNPLAT\" due to 1053",
                       "Setup is not able to stop the service QUARNPLAT.\\0Details:  Setup is not able to shut down service \"QUARNPLAT\" due to 1053\\0"},
        InstallFailure{"UnwritableTargetRolledBack", UnwritableTarget, {}, 2, "install phase 2: 38501\n",
                       "Setup is not able to write the file d:\\Velmor\\utility\\traceview.exe.\\r\\nDetails:  Setup is not able to copy file from",
                       "\\0Details:  Setup is not able to copy file \""},
        InstallFailure{"PathWithDotDotInTheVersion", nullptr, {"--version", "..\\..\\x"}, 2, "install phase 2: 41982\n",
                       "setup is not able to back up patch file \"d:\\Velmor\\Quarn\\Bin\\brandek.exe\" to \"d:\\pepbkp\\kx\\..\\..\\x_1brandek.exe\" due to 161 ",
                       "Moving file d:\\\\Velmor\\\\Quarn\\\\Bin\\\\brandek.exe"},
        InstallFailure{"CheckpointRefused", nullptr, {"--fail", "checkpoint:4=7"}, 2, "install phase 2: 7\n",
                       "Setup is not able to set checkpoint 1.\\r\\nDetails:  Setup is not able to set a checkpoint. (4) due to 7",
                       "Moving file d:\\\\Velmor\\\\Quarn\\\\Bin\\\\tracerpccli.dll"},
        InstallFailure{"FourthCopyFailsInTheEngine", nullptr, {"--fail", "copy:6=38502"}, 2, "install phase 2: 38502\n",
                       "Setup is not able to replace the file d:\\Velmor\\Quarn\\Bin\\tracerpcsrv.dll.\\r\\nDetails:  Setup is not able to copy file from",
                       "\\0Details:  Setup is not able to copy file \""},
        InstallFailure{"TitleRefused", nullptr, {"--fail", "title=9"}, 2, "install phase 2: 9\n",
                       "Setup is not able to set title \"Installing PEP 05.00.41 \" due to 9",
                       "PEP version 05.00.41 is being installed (phase 2)"},
        InstallFailure{"ComponentCountFails", nullptr, {"--fail", "count=4"}, 2, "install phase 2: 41982\n",
                       "Setup is not able to find the number of components in this operation due to 4 ", "Copying file"},
        InstallFailure{"UninstallRegistrationFails", nullptr, {"--fail", "register=6"}, 2, "install phase 2: 41982\n",
                       "Setup is not able to register a shutdown for uninstall operation due to 6 ", "Copying file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchTest, AFailedInstallStillAsksForTheReboot) {
    // The number after the equals sign is the error the engine returns for that call. For a copy,
    // a checkpoint or the title it comes back as the phase's error number, as 38502 does here. For
    // the component count and the uninstall registration the phase reports 41982, and the number
    // appears only in the message.
    EXPECT_EQ(Stager({"--fail", "copy:6=38502", "install"}).status, 2);
    const std::string engine = SetupLog("engine.log");
    EXPECT_TRUE(Has(engine, "reboot requested: In order for the changes"));
    EXPECT_TRUE(Has(engine, "rolling back\n"));
    // Files before the failing one were replaced, then put back by the
    // engine's rollback through the step's restore.
    EXPECT_TRUE(Has(SetupLog("qd.log"), "Moving file d:\\\\pepbkp\\\\kx\\\\05.00.41_1tracecore.dll to"));
}

TEST_F(PatchTest, ATakenBackupNameIsNeverReplacedAndStopsTheInstall) {
    // A backup left by an earlier install of this version holds the file
    // from before it: it must survive a second install.
    Write(m_d / "pepbkp/kx/05.00.41_1tracecore.dll", "the original from before");
    // Taken after the old backup is in place. The comparison at the end includes pepbkp, so that
    // backup must be unchanged and the failed install must leave no other one beside it.
    const auto before = Snapshot(m_d);
    EXPECT_EQ(Stager({"install"}).status, 2);
    EXPECT_TRUE(Has(SetupLog("engine.log"), "install phase 2: 41982\n"));
    EXPECT_TRUE(Has(SetupLog("messages.log"),
                    "setup is not able to back up patch file \"d:\\Velmor\\Quarn\\Bin\\tracecore.dll\" to "
                    "\"d:\\pepbkp\\kx\\05.00.41_1tracecore.dll\" due to 183 "));
    EXPECT_EQ(Snapshot(m_d), before);
}

TEST_F(PatchTest, WithoutThePlatformLibraryTheToolCheckFailsAndLogRecordsAreDropped) {
    // A copy of the step alone: neither libqd.so nor libqdlog.so beside it.
    const fs::path lonely = m_root / "lonely";
    fs::create_directories(lonely);
    fs::copy_file(PATCHSTEP, lonely / "libpatchstep.so");
    const auto before = Snapshot(m_d);
    EXPECT_EQ(Stager({"install"}, (lonely / "libpatchstep.so").string()).status, 2);
    EXPECT_TRUE(Has(SetupLog("engine.log"), "install phase 1: 41935\n"));
    // The install got as far as a numbered error although no log was written, so a missing log
    // library does not itself stop the step.
    EXPECT_FALSE(fs::exists(fs::path(platform::GetSettings().stateDir) / "setup/qd.log"));
    EXPECT_EQ(Snapshot(m_d), before);
}

TEST_F(PatchTest, RetryAsksAgainAndIgnoreGoesOnWithBothToolsListed) {
    StartTool("traceview.exe");
    StartTool("brandek.exe");
    // The answers are used up in order, one for each box: the first box gets "retry", which brings
    // up the second, and that one gets "ignore".
    ASSERT_EQ(Stager({"--answers", "retry,ignore", "install"}).status, 0);
    const std::string boxes = SetupLog("messages.log");
    const std::string both = "close them first:\\n\\nTracelens Tool\\nBrandek Maintenance Tool\\n\\n\\n\t";
    // The number at the end of a box record is the answer given, in the numbering of the Windows
    // message box: 3 for abort in the failure table, 4 for retry, 5 for ignore.
    EXPECT_TRUE(Has(boxes, both + "4\n"));
    EXPECT_TRUE(Has(boxes, both + "5\n"));
    EXPECT_TRUE(Has(SetupLog("qd.log"), "\t0\t5\t05.00.41\tUser chose to continue the operation.\n"));
}

TEST_F(PatchTest, HighAvailabilityStopsNoServiceInInstallOrUninstall) {
    SetDword("Software\\Velmor\\Base\\Configuration\\Platform", "Series", 1005);
    SetDword("Software\\Velmor\\Voxhaven\\ConfigWizard", "HighAvailMode", 1);
    // Taken with both services running. Their state files lie outside drive D, so they are checked
    // separately below.
    const auto before = Snapshot(m_d);
    ASSERT_EQ(Stager({"install"}).status, 0);
    ASSERT_EQ(Stager({"uninstall"}).status, 0);
    EXPECT_EQ(ServiceState("qdsm"), "running\n");
    EXPECT_EQ(ServiceState("QUARNPLAT"), "running\n");
    const std::string log = SetupLog("qd.log");
    EXPECT_TRUE(Has(log, "\t0\t6\t05.00.41\tHigh Availability is installed, not stopping services.\n"));
    EXPECT_TRUE(Has(log, "\t2\t6\t05.00.41\tHigh Availability is installed, not stopping services.\n"));
    EXPECT_TRUE(Has(log, "High Availability Mode = 1\n"));
    EXPECT_EQ(Snapshot(m_d), before);
}

TEST_F(PatchTest, AnEntryTheEngineDoesNotWantBackedUpIsReplacedWithoutCheckpoint) {
    // Entries count from 1 in the order of kFiles, so 2 is tracecore.dll. Its new build is
    // installed, but neither a backup nor checkpoint 2 appears, while the later checkpoint 4 is
    // still set.
    ASSERT_EQ(Stager({"--no-backup", "2", "install"}).status, 0);
    EXPECT_EQ(Slurp(m_d / "Velmor/Quarn/Bin/tracecore.dll"), Slurp(m_src / "tracecore.dll"));
    EXPECT_FALSE(fs::exists(m_d / "pepbkp/kx/05.00.41_1tracecore.dll"));
    const std::string engine = SetupLog("engine.log");
    EXPECT_FALSE(Has(engine, "checkpoint 2\n"));
    EXPECT_TRUE(Has(engine, "checkpoint 4\n"));
}

TEST_F(PatchTest, LogKindFollowsTheSecondVersionText) {
    struct Case {
        std::vector<std::string> args;
        const char* kind;
    };
    // No second version gives kind 0, one equal to the patch's own 05.00.41 gives 4, and the
    // different 05.00.40 gives 3.
    for (const Case& c : {Case{{}, "\t0\t6\t"}, Case{{"--second-version", "05.00.41"}, "\t4\t6\t"},
                          Case{{"--second-version", "05.00.40"}, "\t3\t6\t"}}) {
        fs::remove_all(fs::path(platform::GetSettings().stateDir) / "setup");
        std::vector<std::string> args = c.args;
        // The step object carries a string count of 12, and 7 makes phase 1 give up on the file
        // list after its first record. "install" has to stay last for Stager.
        args.insert(args.end(), {"--string-count", "7", "install"});  // phase 1 logs, then stops
        Stager(args);
        EXPECT_TRUE(Has(SetupLog("qd.log"), std::string(c.kind) + "05.00.41\tPEP 05.00.41 is being installed"))
            << c.kind;
    }
}

TEST_F(PatchTest, UninstallWithAServiceThatDoesNotStopChangesNothing) {
    ASSERT_EQ(Stager({"install"}).status, 0);
    // The service is made to stick only now, since the install before it has to stop the same
    // service.
    Write(m_svc / "qdsm", "stuck\n");
    const auto installed = Snapshot(m_d);
    EXPECT_EQ(Stager({"uninstall"}).status, 2);
    // Uninstall passes on the service's own error 1053, whereas an install reports a failed stop
    // as 41994.
    EXPECT_TRUE(Has(SetupLog("engine.log"), "uninstall phase 1: 1053\n"));
    // An error report of a service stop during uninstall is logged with kind 18.
    EXPECT_TRUE(Has(SetupLog("qd.log"), "\t18\t0\t05.00.41\tSetup is not able to stop the service qdsm.\\0"));
    EXPECT_EQ(Snapshot(m_d), installed);
}

TEST_F(PatchTest, UninstallLeavesABackupWhereThePatchedFileWasNotRemoved) {
    ASSERT_EQ(Stager({"install"}).status, 0);
    // The engine forgets one of its files: that file stays, and so does its backup.
    const fs::path record = fs::path(platform::GetSettings().stateDir) / "setup/installed";
    std::string text = Slurp(record);
    const std::string line = (m_d / "Velmor/Quarn/Bin/tracecore.dll").string() + "\n";
    // The record holds one full path per line, and the newline is removed with it so that no empty
    // entry remains. If the path is not found, erase throws and the test fails, so it cannot go on
    // with an unchanged record.
    text.erase(text.find(line), line.size());
    Write(record, text);
    // A file that cannot be restored does not make the uninstall fail. It shows only in the log
    // record checked below.
    ASSERT_EQ(Stager({"uninstall"}).status, 0);
    EXPECT_EQ(Slurp(m_d / "Velmor/Quarn/Bin/tracecore.dll"), Slurp(m_src / "tracecore.dll"));
    EXPECT_TRUE(fs::exists(m_d / "pepbkp/kx/05.00.41_1tracecore.dll"));
    EXPECT_TRUE(Has(SetupLog("qd.log"),
                    "\t2\t5\t05.00.41\tSetup is not able to restore the original version of the file \"tracecore.dll\" due "
                    "to the file \"d:\\\\Velmor\\\\Quarn\\\\Bin\\\\tracecore.dll\" exists \n"));
}

}  // namespace

namespace {

// The object as an engine sees it: the patch's identity in its fields, its
// uninstall functions published, and a destroy that hands back its address.
TEST(PatchStepObject, CarriesThePatchIdentityAndPublishesItsUninstallPhases) {
    // RTLD_NOW resolves the library's functions at once, so a missing one is reported here with
    // the text from dlerror and not in the middle of a later call.
    void* lib = dlopen(PATCHSTEP, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<QdKestrelCodeEntryPointFn>(dlsym(lib, "QdKestrelCodeEntryPoint"));
    ASSERT_NE(entry, nullptr);
    KestrelStep* step = nullptr;
    // The entry point hands out the object twice, through its argument and as its return value,
    // and both must be the same address.
    KestrelStep* returned = entry(&step);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(returned, step);
    EXPECT_EQ(step->context, nullptr);
    EXPECT_EQ(std::u16string(step->libraryPrefix.c_str()), u"qd");
    EXPECT_EQ(std::u16string(step->inventoryFile.c_str()), u"vhs.mif");
    EXPECT_EQ(step->value20.value, 1u);
    EXPECT_EQ(step->value24.value, 10u);
    EXPECT_EQ(std::u16string(step->patchVersion.c_str()), u"05.00.41");
    EXPECT_EQ(std::u16string(step->patchKind.c_str()), u"TEMPORARY");
    EXPECT_EQ(step->value36.value, 0u);
    EXPECT_NE(step->uninstallPhase1, nullptr);
    EXPECT_NE(step->uninstallPhase2, nullptr);
    EXPECT_EQ(step->stringCount.value, 12u);
    // The language query either named the language or said why not.
    EXPECT_NE(step->languageName.empty(), step->languageError.value == 0);
    EXPECT_EQ(step->languageErrorCall.empty(), step->languageError.value == 0);
    // Without an install context an install operation fails instead of
    // reaching through a null pointer.
    EXPECT_EQ(step->ops->InstallPhase1(step), kPatchErrStepFailed);
    // The object has to be destroyed before dlclose, because the code behind its operations lies
    // in the library.
    EXPECT_EQ(step->ops->Destroy(step, 1), step);
    dlclose(lib);
}

TEST(PatchStepObject, ReadsTheConversionVersionOnlyWhenItFitsThePreviousOne) {
    void* lib = dlopen(PATCHSTEP, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<QdKestrelCodeEntryPointFn>(dlsym(lib, "QdKestrelCodeEntryPoint"));
    // Creates a step object for one pair of registry values and returns the conversion version it
    // picked up. The values are written before the entry point is called, since the text is read
    // from the object straight afterwards.
    auto conversion = [&](const std::u16string& previous, const std::u16string& current) {
        reg::Key::DeleteTree("Software\\_Velmor_Conversion");
        std::unique_ptr<reg::Key> k;
        EXPECT_EQ(reg::Key::Create("Software\\_Velmor_Conversion", k), reg::kOk);
        // An empty previous version means the value is not there at all, which differs from a
        // value with empty text.
        if (!previous.empty()) k->SetString("PreviousNGenVersion", previous);
        k->SetString("NGenVersion", current);
        KestrelStep* step = nullptr;
        entry(&step);
        const std::u16string text = step ? step->conversionVersion.c_str() : u"<none>";
        if (step) step->ops->Destroy(step, 1);
        return text;
    };
    // "4.2" is as long as "4.1", three characters each, so it fits and is read. Below, the five
    // characters of "4.2.7" do not fit where the previous version has one, and the result is
    // empty.
    EXPECT_EQ(conversion(u"4.1", u"4.2"), u"4.2");
    EXPECT_EQ(conversion(u"4", u"4.2.7"), u"");  // no room for it
    EXPECT_EQ(conversion(u"", u"4.2"), u"");     // no previous version
    dlclose(lib);
}

}  // namespace
