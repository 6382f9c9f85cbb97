// The setup engine stand-in: runs the patch step's phases the way the
// product's setup engine does, and keeps what it shows and does in files
// that tests read.
//
//   stager <launch token> [options] install|uninstall
//
// Files, under "<stateDir>/setup/":
//   messages.log   every message box: caption, style, text, answer (one line)
//   engine.log     titles, messages shown and hidden, checkpoints, reboot
//                  requests, rollbacks
//   installed      what an install left for its uninstall: the patch
//                  version, then each file the engine put in place
// The step's own log goes through the setup log library ("<prefix>.log").
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "patchstep.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace {

using platform::ToUtf16;
using platform::ToUtf8;

// Filled once by main before the step is loaded. The engine services read it through g_opt,
// because the step calls them with the install context only.
struct Options {
    std::string step = "libpatchstep.so";
    std::string source;
    std::string logPrefix = "qd";
    std::string version;
    std::string secondVersion;
    // Tells an option that was not given from one given as empty text: the first hands the step a
    // null pointer, the second an empty string.
    bool hasSecondVersion = false;
    std::vector<std::string> answers;
    std::vector<unsigned> noBackup;
    std::map<std::string, int> faults;  // "copy:6" = 38501, "checkpoint:2" = 1, "title" = 5 ...
    // -1 keeps the step's own count; 0 is a real override.
    long stringCount = -1;
    std::string action;
};

Options g_opt;
// Position in the list of answers. It runs on through all phases of a run, the rollback included,
// so answers are used strictly in the order the boxes appear.
std::size_t g_nextAnswer = 0;
// `created` is true when no file stood at the path before the copy. Only such files are deleted in
// a rollback or listed for the uninstall.
struct Copied {
    std::string path;
    bool created;
};
// Holds finished copies only, in the order they were made.
std::vector<Copied> g_copied;
unsigned g_redraws = 0;

std::string SetupFile(const std::string& name) { return platform::StatePath("setup/" + name); }

// Works on UTF-8 bytes, which is sound because the bytes of a multi-byte character never equal
// these control codes. Backslashes pass through unchanged, so Windows paths stay readable.
std::string OneLine(const std::u16string& text) {
    std::string out;
    for (char c : ToUtf8(text)) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

// The file is opened and closed for each line, so a line is handed to the system before the engine
// goes on to its next action.
void Append(const std::string& file, const std::string& line) {
    std::ofstream out(SetupFile(file), std::ios::app);
    out << line << "\n";
}

void EngineLog(const std::string& line) { Append("engine.log", line); }

// Gives the code to fail with, or 0 to go ahead. An entry with an index wins over the plain
// service name: with "copy:6" = 38501, index 6 gives 38501, while index 4 falls back to a plain
// "copy" entry and gives 0 if there is none.
int Fault(const std::string& service, long index = -1) {
    auto it = g_opt.faults.find(index >= 0 ? service + ":" + std::to_string(index) : service);
    if (it == g_opt.faults.end() && index >= 0) it = g_opt.faults.find(service);
    return it == g_opt.faults.end() ? 0 : it->second;
}

// The low four bits of the style choose the buttons. Boxes other than Abort/Retry/Ignore get OK
// and use up no answer. Once the list is spent the reply is Abort, so a step that keeps asking
// cannot retry for ever; an unknown word counts as Abort too.
int32_t Answer(uint32_t style) {
    if ((style & 0xF) != kMbAbortRetryIgnore) return kIdOk;
    if (g_nextAnswer >= g_opt.answers.size()) return kIdAbort;
    const std::string& a = g_opt.answers[g_nextAnswer++];
    return a == "retry" ? kIdRetry : a == "ignore" ? kIdIgnore : kIdAbort;
}

// The chosen button goes out through `answer`, while the return value only says that the box was
// shown. An answer is used up even when `answer` is null.
int32_t ShowBox(const char16_t* text, uint32_t style, int32_t* answer) {
    const int32_t a = Answer(style);
    if (answer) *answer = a;
    const char* caption = (style & 0xF0) == kMbIconWarning ? "Warning" : "Setup";
    Append("messages.log", std::string(caption) + "\t" + std::to_string(style) + "\t" +
                               OneLine(text ? text : u"") + "\t" + std::to_string(a));
    std::fprintf(stderr, "%s: %s\n", caption, ToUtf8(text ? text : u"").c_str());
    return 0;
}

// --- install context services ---------------------------------------------

int32_t SvcShowMessage(const char16_t* text, int32_t show, KestrelInstallContext*) {
    // Showing and hiding can be made to fail separately. As in the other services, the fault is
    // tested before the log line, so engine.log holds only calls that went through.
    if (int f = Fault(show ? "show" : "hide")) return f;
    EngineLog(std::string(show ? "show " : "hide ") + OneLine(text ? text : u""));
    return 0;
}

int32_t SvcSetTitle(const char16_t* text, const KestrelFont* font, const uint32_t* colour, KestrelInstallContext*) {
    if (int f = Fault("title")) return f;
    EngineLog("title " + OneLine(text ? text : u"") + "\tfont " + ToUtf8(font ? font->faceName : u"") + " " +
              std::to_string(font ? font->height : 0) + " " + std::to_string(font ? font->weight : 0) + "\tcolour " +
              std::to_string(colour ? *colour : 0));
    return 0;
}

// Copies through a temporary file beside the target, renamed into place,
// so the target is always either the old file or the whole new one.
int32_t SvcCopyFile(const char16_t* source, const char16_t* target, KestrelInstallContext*) {
    const std::string from = platform::MapPath(ToUtf8(source ? source : u""));
    const std::string to = platform::MapPath(ToUtf8(target ? target : u""));
    // The step copies the table's files in order: the n-th copy is the
    // entry at index 2n.
    static long s_copies = 0;
    // The calls get 0, 2, 4, 6 in turn, so "copy:6" hits the fourth one. The counter moves on with
    // every call, a failing one included.
    const long index = 2 * s_copies++;
    if (int f = Fault("copy", index)) return f;
    // A file new to the machine may need its directory.
    if (const auto slash = to.find_last_of('/'); slash != std::string::npos && slash > 0)
        platform::MakeDirs(to.substr(0, slash));
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing source and one that cannot be opened have separate codes, since each has its own
    // text in the engine's string table.
    if (in < 0) return errno == ENOENT ? kEngineCopySourceMissing : kEngineCopySourceBad;
    struct stat st {};
    fstat(in, &st);
    // The process id keeps the names of two engine runs apart, and O_EXCL refuses a file already
    // there. Mode 0600 holds until the content is complete; the source's permissions are put on
    // afterwards.
    const std::string tmp = to + ".kxnew" + std::to_string(getpid());
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return errno == ENOSPC ? kEngineCopyTargetFull : kEngineCopyTargetOpen;
    }
    int32_t rc = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            rc = kEngineCopySourceRead;
            break;
        }
        if (n == 0) break;
        if (write(out, buf, static_cast<std::size_t>(n)) != n) {
            rc = errno == ENOSPC ? kEngineCopyTargetFull : kEngineCopyTargetOpen;
            break;
        }
    }
    // The data is flushed to disk before the rename, so the target name is not given to content
    // still waiting to be written. The mask keeps the ordinary permission bits and drops setuid,
    // setgid and sticky.
    if (rc == 0 && (fchmod(out, st.st_mode & 0777) != 0 || fsync(out) != 0)) rc = kEngineCopyTargetOpen;
    close(in);
    // Closing can bring up a late write error, so it counts as a failure, but an earlier code is
    // not overwritten.
    if (close(out) != 0 && rc == 0) rc = kEngineCopyTargetOpen;
    // Has to be asked before the rename, after which the target exists in either case.
    const bool existed = access(to.c_str(), F_OK) == 0;
    if (rc == 0 && rename(tmp.c_str(), to.c_str()) != 0) rc = kEngineCopyTargetReplace;
    if (rc != 0) {
        // Removes the half-made copy; the target has not been touched at this point.
        unlink(tmp.c_str());
        return rc;
    }
    g_copied.push_back({to, !existed});
    EngineLog("copied " + from + " " + to);
    return 0;
}

int32_t SvcMessageBox(const char16_t* text, void*, uint32_t style, int32_t* answer, uint32_t, KestrelInstallContext*) {
    return ShowBox(text, style, answer);
}

// Answers 1 for every file table index except those listed with --no-backup.
int32_t SvcBackupQuery(uint32_t index, KestrelInstallContext*) {
    for (unsigned i : g_opt.noBackup)
        if (i == index) return 0;
    return 1;
}

// The index takes part in the fault lookup: "checkpoint:2" fails that checkpoint alone,
// "checkpoint" each one without an entry of its own.
int32_t SvcCheckpoint(uint32_t index, KestrelInstallContext*) {
    if (int f = Fault("checkpoint", index)) return f;
    EngineLog("checkpoint " + std::to_string(index));
    return 0;
}

int32_t SvcRegisterUninstall(KestrelInstallContext*) {
    if (int f = Fault("register")) return f;
    EngineLog("registered for uninstall");
    return 0;
}

int32_t SvcBeforeServiceStop(KestrelInstallContext*) {
    EngineLog("services about to stop");
    return 0;
}

// Reports one component and a second value of 0; either pointer may be null.
int32_t SvcComponentCount(uint32_t* count, uint32_t* second, KestrelInstallContext*) {
    if (int f = Fault("count")) return f;
    if (count) *count = 1;
    if (second) *second = 0;
    return 0;
}

void Redraw(KestrelWindow*) { ++g_redraws; }

// The uninstall record's form of the message box, without the context. It shares the answer list
// and messages.log with the install form.
int32_t RecordMessageBox(const char16_t* text, void*, uint32_t style, int32_t* answer) {
    return ShowBox(text, style, answer);
}

// --- the run ----------------------------------------------------------------

struct LoadedStep {
    void* lib = nullptr;
    KestrelStep* step = nullptr;
    // The step goes first because its code lives in the library that dlclose may unload. Either
    // pointer can still be null when loading stopped half-way.
    ~LoadedStep() {
        if (step) step->ops->Destroy(step, 1);
        if (lib) dlclose(lib);
    }
};

// On failure whatever was obtained stays in `s`, and its destructor releases it.
bool Load(LoadedStep& s) {
    // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of a
    // phase.
    s.lib = dlopen(g_opt.step.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.lib) {
        std::fprintf(stderr, "stager: cannot load the patch step %s: %s\n", g_opt.step.c_str(), dlerror());
        return false;
    }
    auto entry = reinterpret_cast<QdKestrelCodeEntryPointFn>(dlsym(s.lib, "QdKestrelCodeEntryPoint"));
    if (!entry) {
        std::fprintf(stderr, "stager: %s has no QdKestrelCodeEntryPoint\n", g_opt.step.c_str());
        return false;
    }
    // Starts as null so that an entry point that sets nothing is noticed as a failure.
    KestrelStep* out = nullptr;
    entry(&out);
    s.step = out;
    if (!s.step) {
        std::fprintf(stderr, "stager: the patch step could not be created (no memory)\n");
        return false;
    }
    return true;
}

// Goes through the list backwards, last file first. A file that cannot be removed is passed over
// without a log line and does not stop the rest.
void RemoveCopied(const std::vector<std::string>& files) {
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (unlink(it->c_str()) == 0) EngineLog("removed " + *it);
    }
}

// The record only borrows its strings: `prefix` and the caller's `version` must stay alive until
// the step returns.
int RunUninstallPhase2(KestrelStep* step, const std::u16string& version) {
    const std::u16string prefix = ToUtf16(g_opt.logPrefix);
    KestrelUninstallRecord record{};
    record.logPrefix = prefix.c_str();
    record.logLocation = prefix.c_str();
    record.patchVersion = version.c_str();
    record.MessageBox = RecordMessageBox;
    return static_cast<int>(step->uninstallPhase2(&record));
}

// Runs both install phases against one context. A failed phase 1 ends the run at once, a failed
// phase 2 leads to the rollback, and only success writes the record that Uninstall needs. Returns
// 0, or 2 for any failure.
int Install(LoadedStep& s) {
    const std::u16string prefix = ToUtf16(g_opt.logPrefix);
    std::string src = g_opt.source;
    // Adds the closing separator in the style of the path: "/tmp/p" becomes "/tmp/p/" and "C:\p"
    // becomes "C:\p\". An empty source stays empty.
    if (!src.empty() && src.back() != '/' && src.back() != '\\') src += src[0] == '/' ? '/' : '\\';
    const std::u16string source = ToUtf16(src);
    // Kept as a string of its own because the context points into it, and the rollback and the
    // install record use the same text later.
    const std::u16string version = g_opt.version.empty() ? s.step->patchVersion.c_str() : ToUtf16(g_opt.version);
    const std::u16string second = ToUtf16(g_opt.secondVersion);
    KestrelWindow window{Redraw};
    KestrelInstallContext ctx{};
    ctx.window = &window;
    ctx.logPrefix = prefix.c_str();
    // The step asks for a reboot by changing this to 2, which is looked at after phase 2.
    ctx.reboot.value = 1;
    ctx.sourceDir = source.c_str();
    ctx.patchVersion = version.c_str();
    ctx.secondVersion = g_opt.hasSecondVersion ? second.c_str() : nullptr;
    ctx.checkpointNumber.value = 1;
    ctx.ShowMessage = SvcShowMessage;
    ctx.SetTitle = SvcSetTitle;
    ctx.CopyFile = SvcCopyFile;
    ctx.MessageBox = SvcMessageBox;
    ctx.BackupQuery = SvcBackupQuery;
    ctx.Checkpoint = SvcCheckpoint;
    ctx.RegisterUninstall = SvcRegisterUninstall;
    ctx.BeforeServiceStop = SvcBeforeServiceStop;
    ctx.ComponentCount = SvcComponentCount;
    // The step keeps a pointer to a local object. It is set back to null on every way out, since
    // the step outlives this function and is destroyed only when main ends.
    s.step->context = &ctx;

    const uint32_t rc1 = s.step->ops->InstallPhase1(s.step);
    EngineLog("install phase 1: " + std::to_string(rc1));
    if (rc1 != 0) {
        std::fprintf(stderr, "stager: install phase 1 failed (%u); nothing was changed\n", rc1);
        s.step->context = nullptr;
        return 2;
    }
    const uint32_t rc2 = s.step->ops->InstallPhase2(s.step);
    EngineLog("install phase 2: " + std::to_string(rc2));
    // Comes before the result is judged, so a request made by a phase 2 that failed is logged as
    // well.
    if (ctx.reboot.value == 2) EngineLog("reboot requested: " + ToUtf8(ctx.rebootPrompt.c_str()));
    s.step->context = nullptr;
    std::vector<std::string> created;
    for (const Copied& c : g_copied)
        if (c.created) created.push_back(c.path);
    if (rc2 != 0) {
        // Roll back: take out what this run put in place, then let the step
        // move its backups back where no file is.
        EngineLog("rolling back");
        RemoveCopied(created);
        RunUninstallPhase2(s.step, version);
        std::fprintf(stderr, "stager: install phase 2 failed (%u); the files were restored\n", rc2);
        return 2;
    }
    // Replaces the record of an earlier install. The version must be the first line, because
    // Uninstall reads it from there and takes the remaining lines as paths.
    std::ofstream rec(SetupFile("installed"), std::ios::trunc);
    rec << ToUtf8(version) << "\n";
    for (const std::string& f : created) rec << f << "\n";
    // Closing writes out what is still buffered, so the test that follows also sees an error from
    // that last write.
    rec.close();
    if (!rec) {
        std::fprintf(stderr, "stager: installed, but cannot write %s\n", SetupFile("installed").c_str());
        return 2;
    }
    return 0;
}

// Works from the "installed" record alone and refuses to start without a version in its first
// line. If phase 1 fails, the record stays and the uninstall can be run again.
int Uninstall(LoadedStep& s) {
    std::ifstream in(SetupFile("installed"));
    std::string versionText;
    if (!std::getline(in, versionText) || versionText.empty()) {
        std::fprintf(stderr, "stager: no installed patch recorded in %s\n", SetupFile("installed").c_str());
        return 2;
    }
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '/') files.push_back(line);
    const std::u16string version = ToUtf16(versionText);
    const std::u16string prefix = ToUtf16(g_opt.logPrefix);
    KestrelUninstallRecord record{};
    record.logPrefix = prefix.c_str();
    record.logLocation = prefix.c_str();
    record.patchVersion = version.c_str();
    record.MessageBox = RecordMessageBox;
    const uint32_t rc1 = s.step->uninstallPhase1(&record);
    EngineLog("uninstall phase 1: " + std::to_string(rc1));
    if (rc1 != 0) {
        std::fprintf(stderr, "stager: uninstall phase 1 failed (%u); nothing was changed\n", rc1);
        return 2;
    }
    // Must stand between the phases: phase 2 puts a backup back only where no file is in the way.
    RemoveCopied(files);
    const uint32_t rc2 = s.step->uninstallPhase2(&record);
    EngineLog("uninstall phase 2: " + std::to_string(rc2));
    unlink(SetupFile("installed").c_str());
    return rc2 == 0 ? 0 : 2;
}

}  // namespace

// The engine's string table, found by the step in this program.
extern "C" __attribute__((visibility("default"))) const char16_t* KestrelEngineString(uint32_t id) {
    // Several copy result codes serve as string ids too, so a code from SvcCopyFile can be looked
    // up here directly. The "%s" is left for the caller to fill in. An id with no case gives null,
    // and the texts are literals nobody frees.
    switch (id) {
    case kPatchErrStepFailed: return u"Setup was not able to complete a step of the patch.";
    case kPatchErrServiceStop: return u"Setup is not able to stop the service %s.";
    case kEngineStrCheckpoint: return u"Setup is not able to set checkpoint %s.";
    case kEngineCopyTargetOpen: return u"Setup is not able to write the file %s.";
    case kEngineCopyTargetReplace: return u"Setup is not able to replace the file %s.";
    case kEngineCopyTargetFull: return u"There is not enough room for the file %s.";
    case kEngineCopySourceMissing: return u"Setup is not able to find the file %s.";
    case kEngineCopySourceBad: return u"Setup is not able to read the file %s.";
    default: return nullptr;
    }
}

int main(int argc, char** argv) {
    // The token must be the first argument and is tested before any parsing. Wrong starts and
    // wrong options end with 1, failed runs with 2.
    if (argc < 2 || std::string(argv[1]) != KX_PATCH_LAUNCH_TOKEN) {
        std::fprintf(stderr, "stager: this setup engine is started by the patch launcher (patchrun)\n");
        return 1;
    }
    CLI::App app{"Setup engine stand-in: runs the patch step's install or uninstall phases"};
    app.add_option("--step", g_opt.step, "the patch step library")->capture_default_str();
    app.add_option("--source", g_opt.source, "directory of the patch's files (Windows or Linux form)");
    app.add_option("--log-prefix", g_opt.logPrefix, "setup log library prefix and log location")->capture_default_str();
    app.add_option("--version", g_opt.version, "patch version as the engine knows it (default: the step's)");
    app.add_option("--second-version", g_opt.secondVersion, "second version text of the install context");
    app.add_option("--answers", g_opt.answers, "answers to Abort/Retry/Ignore boxes in turn (abort, retry, ignore)")
        ->delimiter(',');
    app.add_option("--no-backup", g_opt.noBackup, "file table indexes whose backup query answers 0")->delimiter(',');
    std::vector<std::string> faults;
    app.add_option("--fail", faults, "make an engine service fail: SERVICE[:INDEX]=CODE "
                                     "(show, hide, title, copy, checkpoint, register, count)");
    app.add_option("--string-count", g_opt.stringCount, "overwrite the step's count of file table strings");
    app.add_option("action", g_opt.action, "install or uninstall")->required()->check(CLI::IsMember({"install", "uninstall"}));
    // Rebuilds the argument list without the token, which the parser would otherwise take for the
    // action.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    // A repeated option takes its last value instead of being an error. The loop reaches every
    // option, so the three list options must be set back to collecting all values after it.
    for (CLI::Option* o : app.get_options()) o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_option("--answers")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.get_option("--no-backup")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.get_option("--fail")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here as well, with exit code 0; all other codes are folded
        // into 1.
        return app.exit(e) == 0 ? 0 : 1;
    }
    g_opt.hasSecondVersion = app.count("--second-version") > 0;
    for (const std::string& f : faults) {
        // "copy:6=38501" splits at position 6 into the key "copy:6" and the code 38501. "title="
        // and "title=5x" are refused, and so is 0, which Fault uses for "no fault".
        const auto eq = f.find('=');
        char* end = nullptr;
        const long code = eq == std::string::npos ? 0 : std::strtol(f.c_str() + eq + 1, &end, 10);
        if (eq == std::string::npos || !end || *end || code == 0) {
            std::fprintf(stderr, "stager: --fail wants SERVICE[:INDEX]=CODE with a nonzero code, not \"%s\"\n", f.c_str());
            return 1;
        }
        g_opt.faults[f.substr(0, eq)] = static_cast<int>(code);
    }
    // Opening a log file does not create its directory, so this has to come before the first line
    // is written.
    platform::MakeDirs(platform::GetSettings().stateDir + "/setup");
    LoadedStep s;
    if (!Load(s)) return 2;
    // Has to happen after loading and before the first phase, so that the step works with the
    // changed count from the start.
    if (g_opt.stringCount >= 0) s.step->stringCount.value = static_cast<uint32_t>(g_opt.stringCount);
    return g_opt.action == "install" ? Install(s) : Uninstall(s);
}
