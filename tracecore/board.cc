// The call information board: the call status entries of the control block,
// the per-line information board, the service information area, the dump of
// the board to a text file and the heap measurement.
//
// No lock: every field of a line is written by the thread serving that line
// and read by anyone at any time, so a reader may see a text half replaced.
// What a reader copies out of a section is bounded by the field it reads;
// counts read from shared memory are clamped before they index anything.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "state.h"
#include "tracecore.h"

namespace tracecore {
namespace {

constexpr int32_t kDtmfDigits = 33;

// The board entry of a line, or null when the line is outside 0..256 or this
// process has no board. The line arrives as a 16-bit value in a 32-bit
// argument.
Kxsle_LineInfo* BoardEntry(int32_t lineArg) {
    EnsureThreadRegistered();
    const int16_t line = static_cast<int16_t>(lineArg);
    Kxsle_LineInfo* board = State().lineInfo;
    if (!board || line < 0 || line > KXSLEE_MAX_LINE) return nullptr;
    return board + line;
}

// The call status entry of a telephone line, 1..highestLine; line 0 never
// carries call information.
Kxsle_CallStatus* CallStatusEntry(int32_t lineArg, Kxsle_TraceControl*& control) {
    EnsureThreadRegistered();
    control = State().control;
    const int16_t line = static_cast<int16_t>(lineArg);
    if (!control || line < 1 || line > control->highestLine) return nullptr;
    return control->callStatus + line;
}

void NotifyStatus(Kxsle_TraceControl* c, int32_t lineArg) {
    const uint32_t message = c->statusMessage;
    if (message == 0 || c->notifyThreadId == 0) return;
    Notify(message, static_cast<uint64_t>(static_cast<int16_t>(lineArg)), 0);
}

// A text field of `width` characters plus its terminator.
void StoreText(char* field, std::size_t width, const char* text) {
    platform::CopyUtf8Field(field, width, text, true);
    field[width] = '\0';
}

// A name field that is terminated only when the name is shorter than it.
void StoreUnterminated(char* field, std::size_t width, const char* text) {
    const std::size_t n = platform::CopyUtf8Field(field, width, text, false);
    if (n < width) field[n] = '\0';
}

// Copies a terminated text field out; the last byte is forced to 0 since
// another process may have left anything there.
char* CopyOutTerminated(char* dst, const char* field, std::size_t size) {
    if (!dst) return nullptr;
    std::memcpy(dst, field, size);
    dst[size - 1] = '\0';
    return dst;
}

// The board's entries are packed and 413 bytes long, so its numbers sit at
// any alignment: they are read and written byte-wise.
int32_t Load32(const void* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store32(void* at, int32_t v) { std::memcpy(at, &v, sizeof v); }

int32_t GetValue(int32_t lineArg, std::size_t offset, int32_t* out) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(lineArg);
    if (!e) return 0;
    const int32_t v = Load32(reinterpret_cast<const char*>(e) + offset);
    if (out) *out = v;
    return v;
}

void SetValue(int32_t lineArg, std::size_t offset, int32_t value) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(lineArg)) Store32(reinterpret_cast<char*>(e) + offset, value);
}

int32_t Clamp32(std::size_t v) { return v > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace
}  // namespace tracecore

using namespace tracecore;

extern "C" {

// ---- Call status in the control block -------------------------------------

void Kxsle_SetCallInfo(int32_t line, const char* callingDn, const char* calledDn) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c;
    Kxsle_CallStatus* cs = CallStatusEntry(line, c);
    if (!cs) return;
    StoreText(cs->callingDn, 32, callingDn);
    StoreText(cs->calledDn, 32, calledDn);
    NotifyStatus(c, line);
}

void Kxsle_SetRunningAppID(int32_t line, int32_t appId) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c;
    Kxsle_CallStatus* cs = CallStatusEntry(line, c);
    if (!cs) return;
    cs->runningAppId = appId;
    if (State().tracingSwitch.load(std::memory_order_relaxed) == 1) Kxsle_StopTrace(line, appId);
    NotifyStatus(c, line);
}

void Kxsle_SetDSPInfo(int32_t line, const char* dspChannel, const char* ds30Channel) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c;
    if (Kxsle_CallStatus* cs = CallStatusEntry(line, c)) {
        StoreUnterminated(cs->dspInfo1, sizeof cs->dspInfo1, dspChannel);
        StoreUnterminated(cs->dspInfo2, sizeof cs->dspInfo2, ds30Channel);
        NotifyStatus(c, line);
    }
    Kxsle_SetResNames(line, dspChannel, ds30Channel);
}

// ---- Board values ---------------------------------------------------------

void Kxsle_SetLineStatus(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, lineStatus), value); }
int32_t Kxsle_GetLineStatus(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, lineStatus), value);
}
void Kxsle_SetChannelStatus(int32_t line, int32_t value) {
    EnsureThreadRegistered();
    SetValue(line, offsetof(Kxsle_LineInfo, channelStatus), value);
}
int32_t Kxsle_GetChannelStatus(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, channelStatus), value);
}
void Kxsle_SetMedia(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, media), value); }
int32_t Kxsle_GetMedia(int32_t line, int32_t* value) { return GetValue(line, offsetof(Kxsle_LineInfo, media), value); }
void Kxsle_SetSRCommand(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, srCommand), value); }
int32_t Kxsle_GetSRCommand(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, srCommand), value);
}
void Kxsle_SetConfidence(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, confidence), value); }
int32_t Kxsle_GetConfidence(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, confidence), value);
}
void Kxsle_SetCustID(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, custId), value); }
int32_t Kxsle_GetCustID(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, custId), value);
}
void Kxsle_SetLangID(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, langId), value); }
int32_t Kxsle_GetLangID(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, langId), value);
}
void Kxsle_SetSessionStatus(int32_t line, int32_t value) {
    EnsureThreadRegistered();
    SetValue(line, offsetof(Kxsle_LineInfo, sessionStatus), value);
}
int32_t Kxsle_GetSessionStatus(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, sessionStatus), value);
}
void Kxsle_SetGroupCaching(int32_t line, int32_t value) {
    EnsureThreadRegistered();
    SetValue(line, offsetof(Kxsle_LineInfo, groupCaching), value);
}
int32_t Kxsle_GetGroupCaching(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, groupCaching), value);
}
void Kxsle_SetGroupStatus(int32_t line, int32_t value) { SetValue(line, offsetof(Kxsle_LineInfo, groupStatus), value); }
int32_t Kxsle_GetGroupStatus(int32_t line, int32_t* value) {
    EnsureThreadRegistered();
    return GetValue(line, offsetof(Kxsle_LineInfo, groupStatus), value);
}

void Kxsle_SetMCallInfo(int32_t line, int32_t value1, int32_t value2, int32_t value3, const char* text1,
                        const char* text2, int32_t value4, int32_t value5) {
    Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return;
    e->mCallValue1 = value1;
    e->mCallValue2 = value2;
    e->mCallValue3 = value3;
    StoreText(e->mCallText1, 32, text1);
    StoreText(e->mCallText2, 32, text2);
    e->mCallValue4 = value4;
    e->mCallValue5 = value5;
}

int32_t Kxsle_GetMCallInfo(int32_t line, int32_t* value1, int32_t* value2, int32_t* value3, char* text1, char* text2,
                           int32_t* value4, int32_t* value5) {
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return 0;
    if (value1) *value1 = e->mCallValue1;
    if (value2) *value2 = e->mCallValue2;
    if (value3) *value3 = e->mCallValue3;
    CopyOutTerminated(text1, e->mCallText1, sizeof e->mCallText1);
    CopyOutTerminated(text2, e->mCallText2, sizeof e->mCallText2);
    if (value4) *value4 = e->mCallValue4;
    const int32_t v5 = e->mCallValue5;
    if (value5) *value5 = v5;
    return v5;
}

// ---- Board texts ----------------------------------------------------------

void Kxsle_SetLastPrompt(int32_t line, const char* text) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(line)) StoreText(e->lastPrompt, 32, text);
}

// The 32 text bytes without the terminator position: a caller's buffer of
// 32 bytes is enough, and a 32-character prompt arrives unterminated.
char* Kxsle_GetLastPrompt(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e || !buffer) return nullptr;
    std::memcpy(buffer, e->lastPrompt, 32);
    return buffer;
}

void Kxsle_SetRecord(int32_t line, const char* name) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(line)) StoreText(e->recordName, 32, name);
}

char* Kxsle_GetRecord(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e || !buffer) return nullptr;
    std::memcpy(buffer, e->recordName, 32);
    return buffer;
}

void Kxsle_SetSRDigits(int32_t line, const char* digits) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(line)) StoreText(e->srDigits, 12, digits);
}

char* Kxsle_GetSRDigits(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    return e ? CopyOutTerminated(buffer, e->srDigits, sizeof e->srDigits) : nullptr;
}

void Kxsle_SetTTSText(int32_t line, const char* text) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(line)) StoreText(e->ttsText, 64, text);
}

char* Kxsle_GetTTSText(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    return e ? CopyOutTerminated(buffer, e->ttsText, sizeof e->ttsText) : nullptr;
}

void Kxsle_SetLangName(int32_t line, const char* name) {
    EnsureThreadRegistered();
    if (Kxsle_LineInfo* e = BoardEntry(line)) StoreText(e->langName, 30, name);
}

char* Kxsle_GetLangName(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    return e ? CopyOutTerminated(buffer, e->langName, sizeof e->langName) : nullptr;
}

// Keeps the last 33 digits received, oldest first; terminated only while
// fewer than 33 are stored. Nothing resets the count.
void Kxsle_SetDTMF(int32_t line, int32_t digit) {
    EnsureThreadRegistered();
    Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return;
    int32_t count = e->dtmfCount;
    if (count < 0) count = 0;
    if (count < kDtmfDigits) {
        e->dtmfDigits[count] = static_cast<char>(digit & 0xFF);
        e->dtmfCount = count + 1;
    } else {
        std::memmove(e->dtmfDigits, e->dtmfDigits + 1, kDtmfDigits - 1);
        e->dtmfDigits[kDtmfDigits - 1] = static_cast<char>(digit & 0xFF);
        e->dtmfCount = kDtmfDigits;
    }
}

char* Kxsle_GetDTMF(int32_t line, char* buffer) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e || !buffer) return nullptr;
    std::memcpy(buffer, e->dtmfDigits, sizeof e->dtmfDigits);
    return buffer;
}

void Kxsle_SetResNames(int32_t line, const char* dspChannel, const char* ds30Channel) {
    EnsureThreadRegistered();
    Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return;
    StoreText(e->resName1, 16, dspChannel);
    StoreText(e->resName2, 16, ds30Channel);
}

char* Kxsle_GetResNames(int32_t line, char* dspChannel, char* ds30Channel) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return nullptr;
    CopyOutTerminated(dspChannel, e->resName1, sizeof e->resName1);
    CopyOutTerminated(ds30Channel, e->resName2, sizeof e->resName2);
    return dspChannel;
}

void Kxsle_SetCurrentInfo(int32_t line, const char* text, int32_t kind) {
    EnsureThreadRegistered();
    Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return;
    const int32_t now = static_cast<int32_t>(platform::NowSeconds());
    if (kind == 1) {
        e->startTime = now;
        StoreText(e->currentInfo, 24, text);
        e->endTime = 0;
    } else if (kind == 2) {
        StoreText(e->currentInfo, 24, text);
        e->endTime = now;
    }
    e->processId = static_cast<int32_t>(platform::ProcessId());
    e->threadId = static_cast<int32_t>(platform::ThreadId());
}

char* Kxsle_GetCurrentInfo(int32_t line, char* text, int32_t* processId, int32_t* threadId, int32_t* startTime,
                           int32_t* endTime) {
    const Kxsle_LineInfo* e = BoardEntry(line);
    if (!e) return nullptr;
    CopyOutTerminated(text, e->currentInfo, sizeof e->currentInfo);
    if (processId) *processId = e->processId;
    if (threadId) *threadId = e->threadId;
    if (startTime) *startTime = e->startTime;
    if (endTime) *endTime = e->endTime;
    return text;
}

// ---- Service information --------------------------------------------------

void* Kxsle_SetServiceInfo(int32_t indexArg, const void* record) {
    EnsureThreadRegistered();
    const int16_t index = static_cast<int16_t>(indexArg);
    uint8_t* area = State().serviceInfo;
    if (!area || !record || index < 0 || index > KXSLEE_MAX_LINE) return nullptr;
    uint8_t* slot = area + KXSLEE_SERVICEINFO_RECORD * static_cast<uint32_t>(index);
    std::memcpy(slot, record, KXSLEE_SERVICEINFO_RECORD);
    return slot;
}

void* Kxsle_GetServiceInfo(int32_t indexArg, void* buffer) {
    EnsureThreadRegistered();
    const int16_t index = static_cast<int16_t>(indexArg);
    const uint8_t* area = State().serviceInfo;
    if (!area || !buffer || index < 0 || index > KXSLEE_MAX_LINE) return nullptr;
    std::memcpy(buffer, area + KXSLEE_SERVICEINFO_RECORD * static_cast<uint32_t>(index), KXSLEE_SERVICEINFO_RECORD);
    return buffer;
}

// ---- Diagnostics ----------------------------------------------------------

// Appends a report of every line with current information to the file of
// this second in the dump folder; a file that cannot be opened means no dump.
void Kxsle_DumpCurrentInfo(void) {
    EnsureThreadRegistered();
    const Kxsle_LineInfo* board = State().lineInfo;
    const int64_t now = platform::NowSeconds();
    char name[48];
    std::snprintf(name, sizeof name, "d:\\velmor\\temp\\%d.txt", static_cast<int>(now));
    const std::string path = platform::MapPath(name);
    platform::MakeDirs(path.substr(0, path.rfind('/')), 0770);
    const int fd = platform::CreateFile(path, O_WRONLY | O_APPEND);
    if (fd < 0) return;
    // The report is put together first and appended in one go; one that
    // cannot be written whole is taken back out and reported.
    char* text = nullptr;
    std::size_t textSize = 0;
    FILE* f = ::open_memstream(&text, &textSize);
    if (!f) {
        platform::CloseFile(fd);
        return;
    }
    std::fprintf(f, "process:%d, %s\n", static_cast<int>(platform::ProcessId()), platform::ProcessTitle());
    std::tm local{};
    platform::LocalTime(now, local);
    char stamp[64];
    // The run-time library's fixed 24-character form with its own line break.
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &local);
    std::fprintf(f, "time:%s\n", stamp);
    for (int line = 0; board && line <= KXSLEE_MAX_LINE; ++line) {
        const Kxsle_LineInfo& e = board[line];
        if (e.processId == 0) continue;
        const int32_t start = e.startTime;
        std::tm st{};
        platform::LocalTime(start, st);
        char info[sizeof e.currentInfo];
        CopyOutTerminated(info, e.currentInfo, sizeof info);
        std::fprintf(f, "%3d   %3d   %3d  %d %d/%d %d:%d:%d  (%7d)  %s\n", line, e.processId, e.threadId,
                     e.channelStatus, st.tm_mday, st.tm_mon + 1, st.tm_hour, st.tm_min, st.tm_sec,
                     static_cast<int>(now - start), info);
    }
    std::fclose(f);
    const off_t before = ::lseek(fd, 0, SEEK_END);
    bool written = platform::WriteAll(fd, text, textSize);
    int error = errno;
    if (!written) {
        if (before > 0)
            platform::TruncateFile(fd, before);
        else
            platform::RemoveFile(path);
    }
    if (platform::CloseFile(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    std::free(text);
    if (!written) ReportFileFailure("the line information could not be dumped to", path, error);
}

// glibc offers no walk of its heap entries; the nearest honest equivalent is
// its allocator statistics, reported as one entry per kind of memory (in
// use in the arenas, in use in separately mapped blocks, free in the
// arenas). The statuses and texts stay those of a heap walk, so callers
// written for one read the result unchanged.
int32_t Kxsle_DumpHeap(int32_t* total, int32_t mode) {
    EnsureThreadRegistered();
    if (!std::getenv("DUMPHEAP")) return 0;
    ::malloc_trim(0);
    if (mode == 0) {
        if (total) *total = 0;
        return KXSLEE_HEAP_END;
    }
    if (mode == 2) std::printf("pointer\tsize\tstatus\n");

    const struct mallinfo2 mi = ::mallinfo2();
    struct Entry {
        std::size_t size;
        bool used;
    };
    const Entry entries[] = {{mi.uordblks, true}, {mi.hblkhd, true}, {mi.fordblks, false}};
    int64_t sum = 0;
    bool any = false;
    for (const Entry& en : entries) {
        if (en.size == 0) continue;
        any = true;
        // There is no entry address to show.
        if (mode == 2) std::printf("-\t%d\t%s\n", Clamp32(en.size), en.used ? "USED" : "FREE");
        if (en.used) sum += static_cast<int64_t>(en.size);
    }
    const int32_t status = any ? KXSLEE_HEAP_END : KXSLEE_HEAP_EMPTY;
    const int32_t sum32 = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    if (total) *total = sum32;
    if (mode != 2) return status;
    if (status == KXSLEE_HEAP_END)
        std::printf("OK - end of heap, size=%d\n", sum32);
    else
        std::printf("OK - empty heap, size=%d\n", sum32);
    std::fflush(stdout);
    return status;
}

void Kxsle_SetUsedHeap(int32_t mode) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!c) return;
    int32_t total = 0;
    if (c->trackHeap == 1) Kxsle_DumpHeap(&total, mode);
    c->usedHeap = total;
}

void Kxsle_GetUsedHeap(int32_t* total) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (c && total) *total = c->usedHeap;
}

void Kxsle_SetTrackHeap(int32_t on) {
    EnsureThreadRegistered();
    if (Kxsle_TraceControl* c = State().control) c->trackHeap = on;
}

}  // extern "C"
