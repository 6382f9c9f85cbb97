/*
 * Turns Windows-style paths into Linux ones. MapPath resolves a path with a drive letter by text
 * alone, without looking at the disk, and puts the result below the directory DriveRoot gives for
 * that letter. Other paths at most get their backslashes turned.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <vector>

#include "platform/settings.h"

namespace platform {
namespace {

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// For 'd' or 'D' the variable KXSLEE_DRIVE_D wins when it is set and not empty; otherwise the root
// is "drives/d" under the state directory.
std::string DriveRoot(char letter) {
    if (!IsDriveLetter(letter)) return {};
    const char lower = static_cast<char>(letter | 0x20);
    const char upper = static_cast<char>(lower - 32);
    const std::string var = std::string("KXSLEE_DRIVE_") + upper;
    if (const char* v = std::getenv(var.c_str()); v && *v) {
        std::string root(v);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        return root;
    }
    return GetSettings().stateDir + "/drives/" + lower;
}

// With a drive, "d:\a\..\b/c" gives the root plus "/b/c". "d:x" counts from the root too, as no
// current directory is kept per drive.
std::string MapPath(std::string_view path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        // Windows never climbs above a drive's root ("d:\..\x" is "d:\x"), and
        // neither may the mapped path leave the drive's directory.
        std::vector<std::string_view> parts;
        std::string_view rest = path.substr(2);
        while (!rest.empty()) {
            const auto sep = rest.find_first_of("\\/");
            std::string_view part = rest.substr(0, sep);
            rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
        std::string out = DriveRoot(path[0]);
        for (auto p : parts) {
            out += '/';
            out += p;
        }
        return out;
    }
    std::string out(path);
    // Already a Linux path, where a backslash may be part of a name.
    if (!out.empty() && out[0] == '/') return out;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace platform
