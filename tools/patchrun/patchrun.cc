// patchrun: the patch launcher a technician starts from the patch medium.
//
// It installs nothing itself: it copies the setup engine "stager.exe" from
// its own directory into the installation directory (c:\voxhaven, through
// the drive rule), starts it there with the launch token followed by its own
// arguments, unchanged, and ends without waiting. An engine already in the
// installation directory is used when the medium has none.
//
// Every failure shows one message (caption "Velmor") on standard error. The
// exit code is always 1, started or not: callers of the launcher do not
// learn the engine's outcome from it.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/winerror.h"

extern char** environ;

namespace {

constexpr char kEngine[] = "stager.exe";
constexpr char kInstallDir[] = "c:\\voxhaven";
constexpr int kExitCode = 1;

void Show(const std::string& text) { std::fprintf(stderr, "Velmor: %s\n", text.c_str()); }

// The launcher's own path, asked for in steps of 260 characters until it fits.
std::string OwnPath() {
    std::vector<char> buf;
    for (std::size_t size = 260;; size += 260) {
        buf.resize(size);
        const ssize_t n = readlink("/proc/self/exe", buf.data(), size);
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < size) return std::string(buf.data(), static_cast<std::size_t>(n));
    }
}

// A separator goes between a directory and a name only when the directory
// does not end with one (the root keeps its own).
std::string Join(const std::string& dir, const std::string& name) {
    return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

// Copies through a temporary name in the target's directory renamed over the
// target, so that an earlier engine (read-only or not) is replaced whole or
// not at all. 0 or a Windows error number.
uint32_t CopyEngine(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return platform::WinError(errno, from);
    struct stat st {};
    fstat(in, &st);
    const std::string tmp = to + ".kxnew" + std::to_string(getpid());
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        const uint32_t err = platform::WinError(errno, tmp);
        close(in);
        return err;
    }
    uint32_t err = 0;
    char buf[65536];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0 || write(out, buf, static_cast<std::size_t>(n)) != n) {
            err = platform::WinError(errno ? errno : EIO);
            break;
        }
    }
    // "Normal" attributes: the owner may write and run it.
    if (err == 0 && (fchmod(out, (st.st_mode & 0777) | 0700) != 0 || fsync(out) != 0)) err = platform::WinError(errno);
    close(in);
    if (close(out) != 0 && err == 0) err = platform::WinError(errno);
    if (err == 0 && rename(tmp.c_str(), to.c_str()) != 0) err = platform::WinError(errno, to);
    if (err != 0) unlink(tmp.c_str());
    return err;
}

void MakeNormal(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) chmod(file.c_str(), (st.st_mode & 0777) | 0700);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    const std::string self = OwnPath();
    const auto slash = self.find_last_of('/');
    if (self.empty() || slash == std::string::npos) {
        Show("Setup is not able to find its own full path");
        return kExitCode;
    }
    const std::string launcherDir = slash == 0 ? "/" : self.substr(0, slash);

    const std::string installDir = platform::MapPath(kInstallDir);
    if (installDir.empty()) {
        Show("Setup is not able to find sysops directory");
        return kExitCode;
    }
    const std::string source = Join(launcherDir, kEngine);
    const std::string target = Join(installDir, kEngine);

    MakeNormal(target);
    if (const uint32_t err = CopyEngine(source, target); err != 0) {
        // No engine on the medium: the one installed earlier is used.
        if (err != platform::kErrFileNotFound && err != platform::kErrPathNotFound) {
            Show("Setup is not able to copy " + std::string(kEngine) + " due to " + std::to_string(err));
            return kExitCode;
        }
    }
    MakeNormal(target);

    // The engine's arguments: its own path, the launch token, then ours.
    std::vector<std::string> args{target, KX_PATCH_LAUNCH_TOKEN};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> engineArgv;
    for (std::string& a : args) engineArgv.push_back(a.data());
    engineArgv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, launcherDir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, target.c_str(), &actions, nullptr, engineArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) Show("Setup is not able to run " + std::string(kEngine));
    return kExitCode;
}
