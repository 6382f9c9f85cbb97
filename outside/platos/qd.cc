/*
 * Looks up running processes by program name in /proc and stops services by name, leaving a
 * one-line account in the caller's buffer. The search takes up to two names for each process, one
 * from its executable link and one from its command line, and accepts a match on either. Names
 * arrive as UTF-16 and are handled as UTF-8. No state is kept between calls.
 */
#include "qd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/services.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

// A null buffer is allowed, so callers need no check of their own. Longer text is cut to 511
// units, which leaves room for the closing zero.
void Tell(char16_t* message, const std::string& text) {
    if (!message) return;
    const std::u16string t = platform::ToUtf16(text);
    const std::size_t n = std::min<std::size_t>(t.size(), kQdMessageChars - 1);
    t.copy(message, n);
    message[n] = 0;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty candidate stands for a link or command line that could not be read, and must not match.
bool SameProgram(const std::string& candidate, const std::string& wanted, const std::string& wantedStem) {
    return !candidate.empty() &&
           (platform::EqualsNoCase(candidate, wanted) || platform::EqualsNoCase(candidate, wantedStem));
}

// Any failure gives an empty string, for example when the process ends during the scan.
std::string ReadSmall(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" {

QD_API int32_t Qdsop_FindProcess(const char16_t* exeName, void*, uint32_t, char16_t* message, uint32_t* firstPid,
                                 uint32_t* count) {
    if (!exeName || !*exeName || !count) {
        Tell(message, "no program name given");
        return static_cast<int32_t>(platform::kErrInvalidName);
    }
    const std::string wanted = platform::ToUtf8(exeName);
    std::string stem = wanted;
    // "traceview.exe" has 13 characters and leaves the stem "traceview"; a bare ".exe" is kept
    // whole, so the stem never becomes empty.
    if (stem.size() > 4 && platform::EqualsNoCase(std::string_view(stem).substr(stem.size() - 4), ".exe"))
        stem.resize(stem.size() - 4);
    DIR* proc = opendir("/proc");
    if (!proc) {
        // Taken before Tell, whose own work could change errno.
        const uint32_t err = platform::WinError(errno);
        Tell(message, "cannot read /proc");
        return static_cast<int32_t>(err);
    }
    uint32_t found = 0, lowest = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Entries such as "self" or "meminfo" leave unparsed characters behind and are passed
        // over.
        if (!end || *end || pid == 0) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        char exe[4096];
        const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        std::string exeBase = n > 0 ? BaseName(std::string(exe, static_cast<std::size_t>(n))) : "";
        // Linux adds this ending to the link once the executable was removed or replaced; the
        // process still runs and has to be found.
        const std::string deleted = " (deleted)";
        if (exeBase.size() > deleted.size() && exeBase.ends_with(deleted)) exeBase.resize(exeBase.size() - deleted.size());
        const std::string cmdline = ReadSmall(dir + "/cmdline");
        const std::string arg0 = BaseName(cmdline.substr(0, cmdline.find('\0')));
        if (SameProgram(exeBase, wanted, stem) || SameProgram(arg0, wanted, stem)) {
            ++found;
            // The directory order is not relied on, so the minimum is tracked; 0 is free to mean
            // "none yet" because pid 0 was skipped above.
            if (lowest == 0 || pid < lowest) lowest = static_cast<uint32_t>(pid);
        }
    }
    closedir(proc);
    *count = found;
    if (firstPid) *firstPid = lowest;
    Tell(message, std::to_string(found) + " process(es) run " + wanted);
    return 0;
}

QD_API int32_t Qdsop_ShutDownIndividualService(const char16_t* name, uint32_t timeoutSeconds, uint32_t, uint32_t,
                                               char16_t* message) {
    const std::string service = name ? platform::ToUtf8(name) : "";
    const uint32_t rc = platform::svc::Stop(service, timeoutSeconds);
    Tell(message, rc == 0 ? "service " + service + " stopped"
                          : "service " + service + " did not stop (" + std::to_string(rc) + ")");
    return static_cast<int32_t>(rc);
}

}
