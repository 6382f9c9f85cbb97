// Names of a registration's objects, fixed text fields and the last-error text.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace utlog {

// Builds the names that tie a registration to its shared objects, moves text in and out of fixed
// 16-bit fields, and holds the process-wide state. A caller's name passes through BaseNameFor,
// MakeNames derives the object names from the result, and NamesFit checks their lengths. Find
// searches the table in Process() by control block address; the last-error text there is guarded
// by errorLock. PutField cuts a text of `chars` or more characters to chars - 1, so a zero always
// follows it; chars must be at least 1.
void PutField(char16_t* field, std::size_t chars, std::u16string_view text) {
    const std::size_t n = text.size() < chars ? text.size() : chars - 1;
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    std::memset(field + n, 0, (chars - n) * sizeof(char16_t));
}

std::u16string GetField(const char16_t* field, std::size_t chars) {
    std::size_t n = 0;
    while (n < chars && field[n] != 0) ++n;
    return std::u16string(field, n);
}

std::string Utf8(std::u16string_view text) { return platform::ToUtf8(text); }

std::u16string BaseNameFor(std::u16string_view given, uint32_t pid) {
    std::u16string base(given);
    const std::u16string pidText = platform::ToUtf16(std::to_string(pid));
    const std::size_t underscore = base.rfind(u'_');
    // With process id 4711, "Phone_4711" becomes "Phone". "My_App" keeps its underscore because
    // the id does not occur in it.
    if (base.find(pidText) != std::u16string::npos && underscore != std::u16string::npos) base.resize(underscore);
    // Tested after the cut, since "_4711" is left empty by it.
    if (base.empty() || base.find_first_of(u"/\\") != std::u16string::npos) return {};
    for (char16_t c : base)
        if (c == 0) return {};
    return base;
}

Names MakeNames(const std::u16string& base, uint32_t pid, uint32_t sharingMode) {
    Names n;
    n.base = base;
    n.instance = base + u"_" + platform::ToUtf16(std::to_string(pid));
    // Processes that share by name get the same key, and so the same status block, data buffer and
    // mutex. The control block is named after the instance and stays separate for each process.
    n.key = sharingMode == UTLOG_SHARED_BY_NAME ? n.base : n.instance;
    n.ctrlName = "CUtlog_BUF_CTRL_" + Utf8(n.instance);
    n.statusName = "Utlog_BufferStatus_" + Utf8(n.key);
    n.dataName = "Utlog_BUF_" + Utf8(n.key);
    n.mutexName = "Utlog_BufferMutex_" + Utf8(n.key);
    return n;
}

bool NamesFit(const Names& n) {
    // Texts in the 256-character fields, terminator included.
    if (platform::ToUtf16("CUtlog_BUF_CTRL_").size() + n.instance.size() >= UTLOG_NAME_CHARS) return false;
    if (platform::ToUtf16("Utlog_BufferStatus_").size() + n.key.size() >= UTLOG_NAME_CHARS) return false;
    // Object names: "/<instance>.<name>" in shared memory and
    // "<name>.lock" (".mutex.lock" for a mutex) as a file name.
    const std::size_t prefix = platform::GetSettings().instance.size() + 2;
    for (const std::string* name : {&n.ctrlName, &n.statusName, &n.dataName, &n.mutexName}) {
        // These lengths are UTF-8 bytes, unlike the 16-bit units counted above, so a non-ASCII
        // character weighs more here.
        if (prefix + name->size() + 6 > NAME_MAX) return false;
        // 11 is the length of ".mutex.lock".
        if (name->size() + 11 > NAME_MAX) return false;
    }
    return true;
}

uint32_t CRegistration::UsableSize() const {
    uint32_t size = status ? Load32(&status->bufferSize) : 0;
    if (size > dataMapped) size = dataMapped;
    return size - size % UTLOG_SLOT_SIZE;
}

ProcessState& Process() {
    // Never destroyed: threads still running at exit may call in.
    static ProcessState* state = new ProcessState;
    return *state;
}

void SetLastError(std::u16string_view text) {
    ProcessState& p = Process();
    std::lock_guard<std::mutex> lock(p.errorLock);
    PutField(p.lastError, 128, text);
}

void SetLastErrorf(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // The text is cut twice: to 255 bytes by the buffer above, then to 127 characters by the
    // field.
    SetLastError(platform::ToUtf16(buf));
}

std::u16string LastError() {
    ProcessState& p = Process();
    std::lock_guard<std::mutex> lock(p.errorLock);
    return GetField(p.lastError, 128);
}

CRegistration* Find(const void* handle) {
    if (!handle) return nullptr;
    ProcessState& p = Process();
    const uint32_t n = p.count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        CRegistration* r = p.entries[i].load(std::memory_order_acquire);
        // The handle is only compared, never dereferenced, so a pointer that matches no open entry
        // simply gives null.
        if (r && r->ctrl == handle && !p.closed[i].load(std::memory_order_acquire)) return r;
    }
    return nullptr;
}

}  // namespace utlog
