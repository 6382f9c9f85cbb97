/*
 * Hands out reference numbers and appends escaped records to one file per log location. The
 * reference is only written as the record's first field; it is not compared with the numbers
 * handed out. Both entry points put the location through the same name test. The file is opened
 * and closed for each record, so the reference counter is the only state kept between calls.
 */
#include "qdlog.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

std::atomic<uint32_t> g_nextRef{1};

// The name becomes part of a file path, so separators and the dot names are refused to keep the
// log inside the setup directory.
bool PlainName(const std::string& s) {
    if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '\0' || c == '\n') return false;
    return true;
}

std::string Escaped(std::u16string_view text) {
    std::string out;
    std::size_t start = 0;
    // Runs one step past the end so the last stretch is flushed too. For a, tab, b: at 1 "a" and
    // the escape go out, at 3 "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != 0 && text[i] != u'\\' && text[i] != u'\t' && text[i] != u'\n' &&
            text[i] != u'\r')
            continue;
        out += platform::ToUtf8(text.substr(start, i - start));
        if (i < text.size()) {
            switch (text[i]) {
            case 0: out += "\\0"; break;
            case u'\\': out += "\\\\"; break;
            case u'\t': out += "\\t"; break;
            case u'\n': out += "\\n"; break;
            default: out += "\\r"; break;
            }
        }
        start = i + 1;
    }
    return out;
}

}  // namespace

extern "C" {

QDLOG_API int32_t Qdsop_GetRefIDWithLogLoc(uint32_t* ref, const char16_t* location) {
    if (!ref || !location || !PlainName(platform::ToUtf8(location))) return static_cast<int32_t>(platform::kErrInvalidName);
    *ref = g_nextRef++;
    return 0;
}

QDLOG_API int32_t Qdsop_LogMsgForISWithLogLoc(uint32_t ref, uint16_t kind, uint32_t, const char16_t* version,
                                              uint16_t type, uint16_t length, const char16_t* text,
                                              const char16_t* location) {
    const std::string loc = location ? platform::ToUtf8(location) : "";
    if (!PlainName(loc)) return static_cast<int32_t>(platform::kErrInvalidName);
    const std::string file = platform::StatePath("setup/" + loc + ".log");
    // `length` alone bounds the text, so zeros inside it are kept, while the version ends at its
    // first zero.
    std::string line = std::to_string(ref) + "\t" + std::to_string(kind) + "\t" + std::to_string(type) + "\t" +
                       Escaped(version ? std::u16string_view(version) : std::u16string_view()) + "\t" +
                       Escaped(text ? std::u16string_view(text, length) : std::u16string_view()) + "\n";
    // O_APPEND places each record at the current end of the file, also when another process has
    // added to it meanwhile.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) return static_cast<int32_t>(platform::WinError(errno, file));
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int err = errno;
    close(fd);
    return ok ? 0 : static_cast<int32_t>(platform::WinError(err, file));
}

}
