/*
 * Answers whether a service exists and stops it, through one of two backends that
 * UsesStateDirectory picks afresh on each call. With systemd, the public functions run systemctl
 * through Systemctl and turn its exit status or output into a result code. Otherwise each service
 * is a small file, named after it, in StateDirectory, holding one state word that ReadState and
 * WriteState handle. Stop goes through Exists first, so name checks and the missing-service result
 * come from one place. Zero means success throughout.
 */
#include "platform/services.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/settings.h"
#include "platform/winerror.h"

extern char** environ;

namespace platform::svc {
namespace {

// The name becomes both a file name under the state directory and part of a unit name, so "a/b" or
// ".." must not pass. A length of 256 is accepted, 257 is not.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0' || c == '\n') return false;
    return true;
}

// Runs systemctl with `args` (no shell), collecting its output; -1 when it
// could not be run or did not end within `timeoutSeconds`.
int Systemctl(const std::vector<std::string>& args, std::string* out, unsigned timeoutSeconds) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
    // 1 lacks the flag and survives as its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv{const_cast<char*>("systemctl")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buf[512];
    ssize_t n;
    // Output is drained even when `out` is null, since a child facing a full pipe would block and
    // never exit.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        if (out) out->append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty file gives an empty word with `*err` 0, so callers tell a missing file from a blank one
// by `*err`, not by the result.
std::string ReadState(const std::string& file, int* err) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) {
        *err = errno;
        return {};
    }
    char word[32] = {};
    const int got = std::fscanf(f, "%31s", word);
    std::fclose(f);
    *err = 0;
    return got == 1 ? word : "";
}

// Replaces the state file in one step, so a reader never sees half a state.
bool WriteState(const std::string& file, const char* state) {
    const std::string tmp = file + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fprintf(f, "%s\n", state) > 0;
    // fclose comes first so the stream is closed on every path, and its result counts because
    // buffered data may fail only there.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool UsesStateDirectory() {
    if (const char* d = std::getenv("KXSLEE_SERVICE_DIR"); d && *d) return true;
    struct stat st {};
    return !(stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode));
}

std::string StateDirectory() {
    if (const char* d = std::getenv("KXSLEE_SERVICE_DIR"); d && *d) return d;
    return GetSettings().stateDir + "/services";
}

uint32_t OpenManager() {
    if (!UsesStateDirectory()) return Systemctl({"--version"}, nullptr, 30) == 0 ? 0 : kErrServiceRequestTimeout;
    const std::string dir = StateDirectory();
    DIR* d = opendir(dir.c_str());
    // A directory that does not exist yet counts as a manager without services, not as a failure.
    if (!d) return errno == ENOENT ? 0 : WinError(errno, dir);
    closedir(d);
    return 0;
}

uint32_t Exists(const std::string& name) {
    if (!ValidName(name)) return kErrInvalidName;
    if (!UsesStateDirectory()) {
        std::string out;
        // The "--" ends option parsing, so a name starting with a dash is not taken for an option.
        if (Systemctl({"show", "--property=LoadState", "--value", "--", name + ".service"}, &out, 30) != 0)
            return kErrGenFailure;
        // These are prefix tests because the output ends in a newline: "loaded\n" matches,
        // "not-found\n" does not. A masked unit still counts as existing.
        return out.rfind("loaded", 0) == 0 || out.rfind("masked", 0) == 0 ? 0 : kErrServiceDoesNotExist;
    }
    int err = 0;
    const std::string file = StateDirectory() + "/" + name;
    ReadState(file, &err);
    if (err == ENOENT || err == ENOTDIR) return kErrServiceDoesNotExist;
    return err ? WinError(err, file) : 0;
}

uint32_t Stop(const std::string& name, unsigned timeoutSeconds) {
    if (const uint32_t e = Exists(name); e != 0) return e;
    if (!UsesStateDirectory())
        return Systemctl({"stop", "--", name + ".service"}, nullptr, timeoutSeconds) == 0 ? 0 : kErrServiceRequestTimeout;
    int err = 0;
    const std::string file = StateDirectory() + "/" + name;
    const std::string state = ReadState(file, &err);
    if (err) return WinError(err, file);
    if (state == "stopped") return 0;
    // A service in this state refuses to stop: the caller gets the timeout code at once and the
    // file stays unchanged. Any word other than these two, even an empty one, is replaced by
    // "stopped".
    if (state == "stuck") return kErrServiceRequestTimeout;
    return WriteState(file, "stopped") ? 0 : WinError(errno, file);
}

}  // namespace platform::svc
