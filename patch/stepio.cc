/*
 * Turns file, text and library requests phrased in Windows terms into Linux calls and answers in
 * Windows terms. The calls that test, move or create a path first send it through MapWindowsPath
 * and return its error before touching the disk; later failures become Windows numbers through
 * platform::WinError. Nothing is kept here between calls. A loaded library's handle belongs to the
 * caller, who passes it to FindFunction and finally to FreeLibrary.
 */
#include "stepio.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace patchstep {

Text Format(std::u16string_view templ, std::initializer_list<std::u16string_view> args) {
    Text out;
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char16_t c = templ[i];
        // A lone '%' at the very end has no directive after it and is copied as text.
        if (c != u'%' || i + 1 >= templ.size()) {
            out += c;
            continue;
        }
        if (templ[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        std::size_t len = 0;
        const std::u16string_view rest = templ.substr(i + 1);
        for (std::u16string_view d : {u"s", u"u", u"d", u"ld", u"lu"})
            if (rest.substr(0, d.size()) == d) len = std::max(len, d.size());
        // Only the '%' is copied here; the following turns of the loop copy the letters, so "%x",
        // or "%s" without an argument, comes out whole.
        if (len == 0 || next == args.end()) {
            out += c;
            continue;
        }
        out += *next++;
        // Skips the directive's letters, and the loop's own ++i skips the '%': for "%lu" len is 2,
        // so three characters are consumed.
        i += len;
    }
    return out;
}

Text Num(int64_t value) { return platform::ToUtf16(std::to_string(value)); }
// Widening to 64 bits first keeps large values positive: 4294967295 prints as such, not as -1.
Text Num(uint32_t value) { return Num(static_cast<int64_t>(value)); }
Text Num(int32_t value) { return Num(static_cast<int64_t>(value)); }

uint32_t MapWindowsPath(const Text& path, std::string& out) {
    if (path.size() > kMaxPath) return platform::kErrFilenameTooLong;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == Text::npos) end = path.size();
        // Compares whole components, so "a\..\b" is refused while "a\..b" passes. `out` is left
        // untouched on refusal.
        if (path.compare(start, end - start, u"..") == 0) return platform::kErrBadPathname;
        start = end + 1;
    }
    out = platform::MapPath(platform::ToUtf8(path));
    return 0;
}

uint32_t TestFileExists(const Text& path) {
    std::string p;
    if (const uint32_t e = MapWindowsPath(path, p)) return e;
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::WinError(errno, p);
    struct stat st {};
    // Linux lets a directory be opened read-only, so the open alone does not tell it from a file.
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return dir ? platform::kErrAccessDenied : 0;
}

uint32_t MoveFileNoReplace(const Text& from, const Text& to) {
    std::string a, b;
    if (const uint32_t e = MapWindowsPath(from, a)) return e;
    if (const uint32_t e = MapWindowsPath(to, b)) return e;
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean that the kernel or file system lacks the no-replace flag; any other
    // error is the final answer.
    if (errno != EINVAL && errno != ENOSYS) {
        // Say which side is missing, as the Windows call does.
        if (errno == ENOENT && access(a.c_str(), F_OK) == 0) return platform::WinError(ENOENT, b);
        return platform::WinError(errno, a);
    }
    // A file system without atomic no-replace renames: a hard link fails
    // when the name is taken, and then the old name goes.
    if (link(a.c_str(), b.c_str()) != 0) return platform::WinError(errno, errno == EEXIST ? b : a);
    unlink(a.c_str());
    return 0;
}

uint32_t MakeDirectory(const Text& path) {
    std::string p;
    if (const uint32_t e = MapWindowsPath(path, p)) return e;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return mkdir(p.c_str(), 0770) == 0 ? 0 : platform::WinError(errno, p);
}

uint32_t SearchPath(const Text& name) {
    if (name.empty() || name.find_first_of(u"\\/") != Text::npos) return platform::kErrFileNotFound;
    const std::string file = platform::ToUtf8(name);
    std::string dirs = platform::MapPath(platform::ToUtf8(kSystemDir));
    if (const char* path = std::getenv("PATH")) dirs += std::string(":") + path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty $PATH entry means the current directory, so "/bin:" searches "/bin" and then
        // ".".
        if (dir.empty()) dir = ".";
        struct stat st {};
        if (stat((dir + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return 0;
        start = end + 1;
    }
    return platform::kErrFileNotFound;
}

void* LoadLibraryByName(const Text& name) {
    std::string path = platform::MapPath(platform::ToUtf8(name));
    const auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The suffix matches in any case, and a name that is just ".dll" is left as it is.
    if (base.size() > 4 && platform::EqualsNoCase(std::string_view(base).substr(base.size() - 4), ".dll"))
        base = "lib" + base.substr(0, base.size() - 4) + ".so";
    if (base.empty()) return nullptr;
    if (dir.empty()) {
        // The product's libraries sit beside the step: look there first, by
        // full path, since a loader seen through an interposed dlopen (a
        // sanitizer's) does not search the step's own run path.
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryByName), &self) && self.dli_fname) {
            const std::string own = self.dli_fname;
            const auto cut = own.find_last_of('/');
            if (cut != std::string::npos) {
                const std::string beside = own.substr(0, cut + 1) + base;
                // Once the file exists beside the step, this result is final: if it fails to load,
                // null is returned without trying the loader's search.
                if (access(beside.c_str(), F_OK) == 0) return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
            }
        }
    }
    return dlopen((dir + base).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeLibrary(void* handle) {
    if (handle) dlclose(handle);
}

// The null check matters because glibc's dlsym takes a null handle as RTLD_DEFAULT and would
// search the libraries already loaded in the process.
void* FindFunction(void* handle, const char* name) { return handle ? dlsym(handle, name) : nullptr; }

}  // namespace patchstep
