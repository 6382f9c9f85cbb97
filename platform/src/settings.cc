/*
 * Works out the installation's instance name, admitted group and directories from the environment,
 * and applies them to paths, accounts and descriptors. Load runs once, on the first GetSettings
 * call, and the result is shared for the life of the process, so later environment changes have no
 * effect. The path helpers and access checks all read that one object. Load itself must not call
 * anything that goes through GetSettings, since that would re-enter the static's initialization.
 */
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Accepts a number or a group name: "1001" is consumed whole and used as the gid, while "staff"
// leaves text behind and is looked up. An unset value or unknown name falls back to the process's
// effective group.
gid_t ResolveGroup(const char* value) {
    if (!value || !*value) return getegid();
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    if (end && *end == '\0') return static_cast<gid_t>(n);
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(4096);
    if (getgrnam_r(value, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_gid;
    return getegid();
}

std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_dir;
    return "/tmp";
}

Settings Load() {
    Settings s;
    s.instance = EnvOr("KXSLEE_INSTANCE", "kxslee");
    // An instance name becomes part of file and object names: keep it to a
    // plain token so it can never reach outside its directories.
    for (char& c : s.instance)
        if (c == '/' || c == '\0') c = '_';
    // These two contain no slash, so the loop above leaves them alone, yet as a path component
    // they would name another directory.
    if (s.instance == "." || s.instance == "..") s.instance = "kxslee";
    s.group = ResolveGroup(std::getenv("KXSLEE_GROUP"));

    const char* stateEnv = std::getenv("KXSLEE_STATE_DIR");
    if (stateEnv && *stateEnv) {
        s.stateDir = stateEnv;
    } else {
        s.stateDir = "/var/lib/" + s.instance;
        // Being unable to create the system directory, as is common for an ordinary user, moves
        // the state under the home directory. A directory given in the environment has no such
        // fallback.
        if (!MakeDirs(s.stateDir, 0770))
            s.stateDir = EnvOr("XDG_STATE_HOME", HomeDir() + "/.local/state") + "/" + s.instance;
    }
    const char* runEnv = std::getenv("KXSLEE_RUN_DIR");
    if (runEnv && *runEnv) {
        s.runDir = runEnv;
    } else {
        s.runDir = "/run/" + s.instance;
        if (!MakeDirs(s.runDir, 0770)) {
            const char* xdg = std::getenv("XDG_RUNTIME_DIR");
            // /tmp is shared by all users, so the uid keeps their directories apart.
            s.runDir = (xdg && *xdg) ? std::string(xdg) + "/" + s.instance
                                     : "/tmp/" + s.instance + "-" + std::to_string(getuid());
        }
    }
    // Paths from the environment and the fallbacks have not been created yet; for the others this
    // is just a repeated check.
    MakeDirs(s.stateDir, 0770);
    MakeDirs(s.runDir, 0770);
    return s;
}

}  // namespace

// Creates each missing parent in turn. For "/run/kxslee" the search starts at index 1, past the
// leading slash, giving "/run" and then the whole path. EEXIST is accepted because parents usually
// exist or another process may have just made them; the closing stat confirms that the result is a
// directory.
bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string::size_type pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const Settings& GetSettings() {
    // Never freed: the libraries that use the platform let go of their named
    // objects at exit, after this library's own destructors may have run.
    static const Settings* const s = new Settings(Load());
    return *s;
}

// Creates the parent directories but not the last component: for "a/b" the directory "a" is made
// and "b" is left to the caller.
std::string RunPath(const std::string& sub) {
    std::string p = GetSettings().runDir + "/" + sub;
    auto slash = p.rfind('/');
    MakeDirs(p.substr(0, slash), 0770);
    return p;
}

std::string StatePath(const std::string& sub) {
    std::string p = GetSettings().stateDir + "/" + sub;
    auto slash = p.rfind('/');
    MakeDirs(p.substr(0, slash), 0770);
    return p;
}

// The cheap checks come first; the account database is consulted only when uid and gid do not
// settle it. A caller without a gid to offer can pass -1, leaving the decision to the uid. An
// unknown uid is refused.
bool IsAdmitted(uid_t uid, gid_t gid) {
    if (uid == 0 || uid == geteuid()) return true;
    const gid_t group = GetSettings().group;
    if (gid == group) return true;
    // Supplementary membership of the admitted group.
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    int n = 64;
    std::vector<gid_t> groups(n);
    // `n` goes in as the capacity and comes back as the number of groups. When 64 is too few the
    // call fails but leaves the needed count in `n`, which sizes the second try.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) {
        groups.resize(n);
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (groups[i] == group) return true;
    return false;
}

// The uid of -1 leaves the owner as it is; only group and mode change. A mode of 0666 is applied
// as 0660.
void ApplyAccess(int fd, unsigned mode) {
    mode &= 0770;  // never world-accessible
    (void)fchown(fd, static_cast<uid_t>(-1), GetSettings().group);
    (void)fchmod(fd, mode);
}

std::string DescribeSettings() {
    const Settings& s = GetSettings();
    return "instance '" + s.instance + "', state directory " + s.stateDir + ", run directory " + s.runDir;
}

}  // namespace platform
