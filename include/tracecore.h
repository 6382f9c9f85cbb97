#pragma once
// The trace core: per-line ring buffers of fixed 218-byte trace records in
// named shared memory, with a control block of per-line switches and
// counters, a table of the SLEE's threads and a board of per-line call
// information.
//
// Every process that loads libtracecore.so sees the same bytes. The layouts
// below are the contract between those processes, and with any other program
// that maps the sections: packed, little-endian, fixed-width fields only, no
// pointers. A reader never trusts a count or offset read from a section
// without clamping it to what it has mapped.
//
// Section names (16-bit texts; the shared memory object is
// "/<instance>.<name>", see platform/shm.h):
//   "Kxsle_TRACE_CONTROL"   31383 bytes   Kxsle_TraceControl
//   "Kxsle_THREAD_INFO"     13316 bytes   Kxsle_ThreadTable
//   "SLEE_LINEINFO"        106142 bytes   257 x Kxsle_LineInfo + 1 spare byte
//   "SLEE_SERVICEINFO"      60139 bytes   257 x 234-byte records + 1 spare
//   "Kxsle_TRACE_FILE__<generation>_<line>"  capacity x 218 bytes of records
//   "Kxsle_GENERATION"          4 bytes   the generation number (int32)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filter.h"

// The section names above, written once for the trace core and every reader
// (narrow; the CMemoryFile interface takes them 16-bit: u"" KXSLEE_SECTION_...).
#define KXSLEE_SECTION_CONTROL "Kxsle_TRACE_CONTROL"
#define KXSLEE_SECTION_THREAD_INFO "Kxsle_THREAD_INFO"
#define KXSLEE_SECTION_LINE_INFO "SLEE_LINEINFO"
#define KXSLEE_SECTION_SERVICE_INFO "SLEE_SERVICEINFO"
#define KXSLEE_SECTION_GENERATION "Kxsle_GENERATION"
#define KXSLEE_SECTION_LINE_PREFIX "Kxsle_TRACE_FILE_"

// The name of a line's buffer section in a generation,
// KXSLEE_SECTION_LINE_PREFIX "_<generation>_<line>", into `out` (cut to
// `size`); returns the length of the whole name as snprintf does.
inline int Kxsle_LineBufferName(char* out, std::size_t size, int32_t generation, uint32_t line) {
    return std::snprintf(out, size, KXSLEE_SECTION_LINE_PREFIX "_%d_%u", static_cast<int>(generation),
                         static_cast<unsigned>(line));
}

#if defined(KXSLEE_BUILDING_TRACECORE)
#define KXSLEE_TRACECORE_API __attribute__((visibility("default")))
#else
#define KXSLEE_TRACECORE_API
#endif

extern "C" {

#pragma pack(push, 1)

// The run-time library's 12-byte millisecond time.
struct Kxsle_TimeB {
    int32_t time;        // seconds since 1970-01-01 00:00 UTC
    uint16_t millitm;    // milliseconds, 0..999
    int16_t timezone;    // minutes west of UTC of the writer's zone
    int16_t dstflag;     // non-zero while daylight saving time was in effect
    uint16_t reserved;
};

// One trace record, 218 bytes; records follow each other without gaps.
struct Kxsle_TraceLogRecord {
    int32_t gamId;            //   0 application module that wrote it
    Kxsle_TimeB timeStamp;    //   4
    int32_t heapSize;         //  16 0 unless the line tracks the heap
    int32_t appId;            //  20 the line's runningAppId when written
    char calledDn[33];        //  24
    char callingDn[33];       //  57
    char message[128];        //  90 at most 127 bytes of UTF-8, terminated
};

// Per-line control entry, 12 bytes.
struct Kxsle_LineControl {
    uint8_t traceOn;          // 0 non-zero: records of this line are stored
    uint8_t levelMask;        // 1 trace levels that are stored
    uint8_t heapTracking;     // 2 records get a heap size
    uint32_t capacity;        // 3 record slots of the line's buffer, 0 = none
    uint32_t writeCount;      // 7 0..capacity; next slot = writeCount % capacity
    uint8_t wrapped;          // 11 the buffer has been filled once
};

// Per-line call status entry, 110 bytes.
struct Kxsle_CallStatus {
    int32_t runningAppId;     //  0
    char callingDn[33];       //  4 terminated
    char calledDn[33];        // 37 terminated
    char dspInfo1[20];        // 70 DSP channel, terminated only when shorter
    char dspInfo2[20];        // 90 DS30 channel, same rule
};

#define KXSLEE_LINE_SLOTS 257
#define KXSLEE_MAX_LINE 256
#define KXSLEE_RECORD_SIZE 218

// Control block, section "Kxsle_TRACE_CONTROL", 31383 bytes.
struct Kxsle_TraceControl {
    uint8_t highestLine;                          //     0 N
    uint32_t defaultBufferSize;                   //     1 slots of a new buffer
    Kxsle_LineControl lines[KXSLEE_LINE_SLOTS];   //     5
    Kxsle_CallStatus callStatus[KXSLEE_LINE_SLOTS];  // 3089
    uint32_t notifyThreadId;                      // 31359 0 = none
    uint32_t triggerMessage;                      // 31363
    uint32_t statusMessage;                       // 31367
    int32_t usedHeap;                             // 31371
    int32_t trackHeap;                            // 31375
    int32_t triggerChangeCount;                   // 31379
};

// Thread entry, 52 bytes; threadId 0 marks a free entry.
struct Kxsle_ThreadEntry {
    uint32_t processId;
    uint32_t threadId;
    int32_t priority;         // Windows scale
    char description[40];     // at most 39 bytes, terminated
};

// Thread table, section "Kxsle_THREAD_INFO", 13316 bytes.
struct Kxsle_ThreadTable {
    uint32_t threadCount;
    Kxsle_ThreadEntry threads[256];
};

// Entry of the per-line information board "SLEE_LINEINFO", 413 bytes.
struct Kxsle_LineInfo {
    int32_t processId;        //   0
    int32_t threadId;         //   4
    int32_t media;            //   8
    int32_t lineStatus;       //  12
    int32_t channelStatus;    //  16
    int32_t mCallValue3;      //  20
    int32_t mCallValue1;      //  24
    int32_t mCallValue2;      //  28
    char mCallText1[33];      //  32
    char mCallText2[33];      //  65
    int32_t mCallValue4;      //  98
    int32_t mCallValue5;      // 102
    char lastPrompt[33];      // 106
    char ttsText[65];         // 139
    char recordName[33];      // 204
    int32_t srCommand;        // 237
    int32_t confidence;       // 241
    char srDigits[13];        // 245
    int32_t dtmfCount;        // 258 0..33
    char dtmfDigits[33];      // 262 oldest first
    char currentInfo[25];     // 295
    int32_t sessionStatus;    // 320
    int32_t startTime;        // 324
    int32_t endTime;          // 328
    int32_t custId;           // 332
    int32_t langId;           // 336
    char resName1[17];        // 340
    char resName2[17];        // 357
    char langName[31];        // 374
    int32_t groupCaching;     // 405
    int32_t groupStatus;      // 409
};

#pragma pack(pop)

#define KXSLEE_CONTROL_SIZE 31383u
#define KXSLEE_THREADINFO_SIZE 13316u
#define KXSLEE_LINEINFO_SIZE 106142u
#define KXSLEE_SERVICEINFO_SIZE 60139u
#define KXSLEE_SERVICEINFO_RECORD 234u

static_assert(sizeof(Kxsle_TimeB) == 12);
static_assert(sizeof(Kxsle_TraceLogRecord) == 218);
static_assert(offsetof(Kxsle_TraceLogRecord, timeStamp) == 4);
static_assert(offsetof(Kxsle_TraceLogRecord, heapSize) == 16);
static_assert(offsetof(Kxsle_TraceLogRecord, appId) == 20);
static_assert(offsetof(Kxsle_TraceLogRecord, calledDn) == 24);
static_assert(offsetof(Kxsle_TraceLogRecord, callingDn) == 57);
static_assert(offsetof(Kxsle_TraceLogRecord, message) == 90);
static_assert(sizeof(Kxsle_LineControl) == 12);
static_assert(offsetof(Kxsle_LineControl, capacity) == 3);
static_assert(offsetof(Kxsle_LineControl, writeCount) == 7);
static_assert(offsetof(Kxsle_LineControl, wrapped) == 11);
static_assert(sizeof(Kxsle_CallStatus) == 110);
static_assert(offsetof(Kxsle_CallStatus, callingDn) == 4);
static_assert(offsetof(Kxsle_CallStatus, calledDn) == 37);
static_assert(offsetof(Kxsle_CallStatus, dspInfo1) == 70);
static_assert(offsetof(Kxsle_CallStatus, dspInfo2) == 90);
static_assert(offsetof(Kxsle_TraceControl, defaultBufferSize) == 1);
static_assert(offsetof(Kxsle_TraceControl, lines) == 5);
static_assert(offsetof(Kxsle_TraceControl, callStatus) == 3089);
static_assert(offsetof(Kxsle_TraceControl, notifyThreadId) == 31359);
static_assert(offsetof(Kxsle_TraceControl, triggerMessage) == 31363);
static_assert(offsetof(Kxsle_TraceControl, statusMessage) == 31367);
static_assert(offsetof(Kxsle_TraceControl, usedHeap) == 31371);
static_assert(offsetof(Kxsle_TraceControl, trackHeap) == 31375);
static_assert(offsetof(Kxsle_TraceControl, triggerChangeCount) == 31379);
static_assert(sizeof(Kxsle_TraceControl) == KXSLEE_CONTROL_SIZE);
static_assert(sizeof(Kxsle_ThreadEntry) == 52);
static_assert(offsetof(Kxsle_ThreadEntry, description) == 12);
static_assert(sizeof(Kxsle_ThreadTable) == KXSLEE_THREADINFO_SIZE);
static_assert(sizeof(Kxsle_LineInfo) == 413);
static_assert(offsetof(Kxsle_LineInfo, mCallText1) == 32);
static_assert(offsetof(Kxsle_LineInfo, mCallText2) == 65);
static_assert(offsetof(Kxsle_LineInfo, mCallValue4) == 98);
static_assert(offsetof(Kxsle_LineInfo, lastPrompt) == 106);
static_assert(offsetof(Kxsle_LineInfo, ttsText) == 139);
static_assert(offsetof(Kxsle_LineInfo, recordName) == 204);
static_assert(offsetof(Kxsle_LineInfo, srCommand) == 237);
static_assert(offsetof(Kxsle_LineInfo, srDigits) == 245);
static_assert(offsetof(Kxsle_LineInfo, dtmfCount) == 258);
static_assert(offsetof(Kxsle_LineInfo, dtmfDigits) == 262);
static_assert(offsetof(Kxsle_LineInfo, currentInfo) == 295);
static_assert(offsetof(Kxsle_LineInfo, sessionStatus) == 320);
static_assert(offsetof(Kxsle_LineInfo, startTime) == 324);
static_assert(offsetof(Kxsle_LineInfo, resName1) == 340);
static_assert(offsetof(Kxsle_LineInfo, resName2) == 357);
static_assert(offsetof(Kxsle_LineInfo, langName) == 374);
static_assert(offsetof(Kxsle_LineInfo, groupCaching) == 405);
static_assert(offsetof(Kxsle_LineInfo, groupStatus) == 409);
static_assert(KXSLEE_LINE_SLOTS * sizeof(Kxsle_LineInfo) + 1 == KXSLEE_LINEINFO_SIZE);
static_assert(KXSLEE_LINE_SLOTS * KXSLEE_SERVICEINFO_RECORD + 1 == KXSLEE_SERVICEINFO_SIZE);

// Level bits of levelMask and of Kxsle_TraceFunc's level argument.
#define KXSLEE_LEVEL_APPLICATION 0x01
#define KXSLEE_LEVEL_EXEC_HIGH 0x02
#define KXSLEE_LEVEL_EXEC_LOW 0x04
#define KXSLEE_LEVEL_BASE_HIGH 0x08
#define KXSLEE_LEVEL_BASE_LOW 0x10
#define KXSLEE_LEVEL_CORE_HIGH 0x20
#define KXSLEE_LEVEL_CORE_LOW 0x40
#define KXSLEE_LEVEL_OTHER 0x80

// ---- Write path -----------------------------------------------------------
// Format conventions of the 16-bit format text: %s a 16-bit text, %S a
// narrow (UTF-8) text, %ls/%ws and %hs say so explicitly; %c/%C likewise;
// h, l, ll, I32, I64 size prefixes; flags, width, precision and *.
KXSLEE_TRACECORE_API int32_t Kxsle_TraceFunc(int32_t gamId, int32_t line, int32_t levelBits,
                                             const char16_t* format, ...);
KXSLEE_TRACECORE_API void Kxsle_StopTrace(int32_t line, int32_t eventValue);
KXSLEE_TRACECORE_API void Kxsle_SetThreadDescription(const char* text);

// ---- Administration -------------------------------------------------------
KXSLEE_TRACECORE_API int Kxsle_AreBuffersOpen(void);
KXSLEE_TRACECORE_API void Kxsle_Set_Default_Buffer_Size(uint32_t records);
KXSLEE_TRACECORE_API int Kxsle_TracingEnabled(void);
KXSLEE_TRACECORE_API int32_t Kxsle_EnableTracing(int32_t on);
KXSLEE_TRACECORE_API void Kxsle_ReleaseAllTraceBuffers(void);
KXSLEE_TRACECORE_API int Kxsle_ReopenAllTraceBuffers(void);
KXSLEE_TRACECORE_API int Kxsle_Set_Line_Count(uint32_t highestLine);
KXSLEE_TRACECORE_API uint8_t Kxsle_Get_Line_Count(void);
KXSLEE_TRACECORE_API int Kxsle_Set_Trace_Mode(uint32_t line, uint32_t on, uint32_t mask);
KXSLEE_TRACECORE_API uint8_t Kxsle_Get_Trace_Mode(uint32_t line, uint8_t* mask);
KXSLEE_TRACECORE_API int Kxsle_Set_Heap_Tracking(uint32_t line, uint32_t flag);
KXSLEE_TRACECORE_API uint8_t Kxsle_Get_Heap_Tracking(uint32_t line);
KXSLEE_TRACECORE_API int Kxsle_Get_Buffer_Size(uint32_t line, uint32_t* capacity, uint32_t* writeCount,
                                               uint8_t* wrapped);
KXSLEE_TRACECORE_API int Kxsle_Empty_Buffer(uint32_t line);
KXSLEE_TRACECORE_API void Kxsle_Set_Line_Status_Window(uint32_t threadId, uint32_t message);
KXSLEE_TRACECORE_API void Kxsle_Set_Trigger_Notification(uint32_t threadId, uint32_t message);
KXSLEE_TRACECORE_API uint8_t Kxsle_Get_Line_Status(uint32_t line, int32_t* appId, char* callingDn,
                                                   char* calledDn, char* dspChannel, char* ds30Channel);
KXSLEE_TRACECORE_API int32_t Kxsle_Get_Thread_Info(int32_t start, uint32_t* threadId, int32_t* priority,
                                                   char* description);
KXSLEE_TRACECORE_API Kxsle_TraceLogRecord* Kxsle_Get_Buffer(uint32_t line);
KXSLEE_TRACECORE_API int Kxsle_Resize_Buffer(uint32_t newCount);
KXSLEE_TRACECORE_API int32_t Kxsle_GetCRTAllocatedSize(void);

// Record slots that the calling process really maps for a line (0 when
// unmapped). A reader bounds its walk of Kxsle_Get_Buffer's array by this,
// never by capacity alone: between a resize elsewhere and a reopen here
// the control block and the mapping may disagree.
KXSLEE_TRACECORE_API uint32_t Kxsle_Get_Mapped_Slots(uint32_t line);

// For tools that only read and administer (not SLEE processes): from now on
// no thread of the calling process enters the thread table, and those that
// did are taken out, so that the process is neither listed by
// Kxsle_Get_Thread_Info elsewhere nor taken for a process of the SLEE.
KXSLEE_TRACECORE_API void Kxsle_Stay_Out_Of_Thread_Table(void);

// ---- Spreadsheet export ---------------------------------------------------
KXSLEE_TRACECORE_API int Kxsle_SaveXMLBuffer(int32_t line, FILE* stream);

}  // extern "C"

// ---- Record columns -------------------------------------------------------
// The nine record columns shared by the spreadsheet export, the viewer's log
// windows, text files and print-out: heading, field-selection bit, width in
// points, width in characters.
struct Kxsle_RecordColumn {
    const char* name;
    uint32_t bit;
    int width;
    int characters;
};
inline constexpr Kxsle_RecordColumn kKxsleRecordColumns[9] = {
    {"Time Stamp", 0x1, 150, 24}, {"Time Delta", 0x20, 65, 10}, {"GAM ID", 0x2, 75, 7},
    {"Heap size", 0x8, 60, 10},   {"Heap delta", 0x10, 70, 10}, {"App ID", 0x40, 50, 6},
    {"Called DN", 0x80, 60, 9},   {"Calling DN", 0x100, 70, 10}, {"Message", 0x4, 300, 128},
};
// The spreadsheet's columns, in order, as indexes into the table above.
inline constexpr int kKxsleSpreadsheetColumns[7] = {2, 0, 3, 5, 6, 7, 8};

// ---- Triggers -------------------------------------------------------------
// A trigger is a filter with an action. The viewer hands its whole list to
// Kxsle_SaveTriggers, which stores it machine-wide; every tracing process
// reloads its own copy at its next trace call and checks each record.
//
// The filter may come from either character build of the filter library:
// the viewer's is single-byte (UTF-8), the trace core's 16-bit. Exactly one
// of `condition` and `narrowCondition` is set in a trigger that is saved;
// triggers loaded back always hold a 16-bit manual filter. The stored form is
// UTF-16 with its terminator either way.
struct Kxsle_Trigger {
    filter::wide::FilterPtr condition;
    filter::narrow::FilterPtr narrowCondition;
    uint8_t isGlobal = 0;     // non-zero: act on lines 0..N, else on the matching line
    int32_t option = 1;       // 0 start tracing, 1 stop tracing, 2 save buffers
    int32_t bufferPercent = 0;  // share of a buffer written after the match before acting
    std::string saveOnPath;   // folder for option 2, UTF-8 (Windows or Linux form)

    Kxsle_Trigger() = default;
    // Copying a trigger copies its filter object: two triggers never share one.
    Kxsle_Trigger(const Kxsle_Trigger& o)
        : condition(filter::wide::CloneFilter(o.condition)),
          narrowCondition(filter::narrow::CloneFilter(o.narrowCondition)),
          isGlobal(o.isGlobal), option(o.option), bufferPercent(o.bufferPercent), saveOnPath(o.saveOnPath) {}
    Kxsle_Trigger& operator=(const Kxsle_Trigger& o) {
        if (this != &o) {
            condition = filter::wide::CloneFilter(o.condition);
            narrowCondition = filter::narrow::CloneFilter(o.narrowCondition);
            isGlobal = o.isGlobal;
            option = o.option;
            bufferPercent = o.bufferPercent;
            saveOnPath = o.saveOnPath;
        }
        return *this;
    }
    Kxsle_Trigger(Kxsle_Trigger&&) = default;
    Kxsle_Trigger& operator=(Kxsle_Trigger&&) = default;
};
using Kxsle_TriggerList = std::vector<Kxsle_Trigger>;

// Registry key of the trigger values (under the local machine hive).
#define KXSLEE_TRIGGER_KEY "SOFTWARE\\Velmor\\Quarn\\KXSLEE"

extern "C" {
// Stores the list; the caller keeps it. Triggers without a filter end the
// list at that point.
KXSLEE_TRACECORE_API void Kxsle_SaveTriggers(Kxsle_TriggerList list);
// Fills the list from the registry: 0, or the registry error of opening the key.
KXSLEE_TRACECORE_API int32_t Kxsle_LoadTriggers(Kxsle_TriggerList* list);
// As Kxsle_LoadTriggers, and `storedCount` (when not null) receives the
// number of triggers the store holds: a list shorter than that stopped early,
// at a stored filter that does not parse.
KXSLEE_TRACECORE_API int32_t Kxsle_LoadTriggersCounted(Kxsle_TriggerList* list, uint32_t* storedCount);
}

// ---- Shared sections ------------------------------------------------------
// One named shared-memory section in one process.
class KXSLEE_TRACECORE_API CMemoryFile {
public:
    CMemoryFile();
    ~CMemoryFile();
    CMemoryFile& operator=(const CMemoryFile& other);

    // Creates the section (zero-filled) or attaches to an existing one as it
    // is, and maps it; 0 on success, else the errno of the failing step.
    uint32_t Create(const char16_t* name, uint32_t size, int secured);
    // Attaches to an existing section; 1 on success, 0 on failure.
    int Open(const char16_t* name);
    void Destroy();
    void* Get_Memory();
    // Bytes mapped (the section's real size); 0 when empty.
    std::size_t Get_Size() const;
    // True once the section was found cut short by someone else: its view
    // is private zero pages from then on (what is written there is lost).
    bool Lost() const;

private:
    void* mapping;  // the platform's section handle; null when empty
    void* view;     // base address of the mapping; null when not mapped
};

// ===========================================================================
// Call information board
//
// What happens on each telephone line right now, for any process to look
// at: the call status entries of the control block (lines 1..highestLine),
// the per-line board "SLEE_LINEINFO" (lines 0..256) and the service
// information area "SLEE_SERVICEINFO" (records 0..256). Line and index
// arguments are 16-bit values passed in 32-bit arguments; other lines are
// ignored, and getters then leave their outputs alone and return 0 (values)
// or null (texts). Texts are UTF-8, cut at a character boundary to the
// field's width. Setters are called by the thread serving the line; nothing
// takes a lock, so a reader may see a text while it is being replaced.
// ===========================================================================
extern "C" {

// Call status (control block), lines 1..highestLine. Each change posts the
// registered status message (Kxsle_Set_Line_Status_Window) with the line.
// Numbers: at most 32 bytes each, terminated.
KXSLEE_TRACECORE_API void Kxsle_SetCallInfo(int32_t line, const char* callingDn, const char* calledDn);
// With tracing switched on (exactly 1) in this process, also runs the
// trigger check with the application id as event value.
KXSLEE_TRACECORE_API void Kxsle_SetRunningAppID(int32_t line, int32_t appId);
// Channel names: 20 bytes each, terminated only when shorter; the board's
// resource names (Kxsle_SetResNames) are set too, for lines 0..256.
KXSLEE_TRACECORE_API void Kxsle_SetDSPInfo(int32_t line, const char* dspChannel, const char* ds30Channel);

// Board values: the setter stores, the getter copies out and returns.
KXSLEE_TRACECORE_API void Kxsle_SetLineStatus(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetLineStatus(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetChannelStatus(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetChannelStatus(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetMedia(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetMedia(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetSRCommand(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetSRCommand(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetConfidence(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetConfidence(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetCustID(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetCustID(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetLangID(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetLangID(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetSessionStatus(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetSessionStatus(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetGroupCaching(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetGroupCaching(int32_t line, int32_t* value);
KXSLEE_TRACECORE_API void Kxsle_SetGroupStatus(int32_t line, int32_t value);
KXSLEE_TRACECORE_API int32_t Kxsle_GetGroupStatus(int32_t line, int32_t* value);

// The call record: values 1, 2, 3, texts 1 and 2 (32 bytes, terminated),
// values 4 and 5. The getter fills texts of 33 bytes and returns value 5.
KXSLEE_TRACECORE_API void Kxsle_SetMCallInfo(int32_t line, int32_t value1, int32_t value2, int32_t value3,
                                             const char* text1, const char* text2, int32_t value4, int32_t value5);
KXSLEE_TRACECORE_API int32_t Kxsle_GetMCallInfo(int32_t line, int32_t* value1, int32_t* value2, int32_t* value3,
                                                char* text1, char* text2, int32_t* value4, int32_t* value5);

// Board texts; getters return the buffer. Buffer sizes: prompt and record
// 32 bytes (copied without the terminator position: a 32-byte text arrives
// unterminated), SR digits 13, TTS text 65, language name 31, DTMF 33
// (unterminated once 33 digits are stored), resource names 17 each, current
// information 25.
KXSLEE_TRACECORE_API void Kxsle_SetLastPrompt(int32_t line, const char* text);
KXSLEE_TRACECORE_API char* Kxsle_GetLastPrompt(int32_t line, char* buffer);
KXSLEE_TRACECORE_API void Kxsle_SetRecord(int32_t line, const char* name);
KXSLEE_TRACECORE_API char* Kxsle_GetRecord(int32_t line, char* buffer);
KXSLEE_TRACECORE_API void Kxsle_SetSRDigits(int32_t line, const char* digits);
KXSLEE_TRACECORE_API char* Kxsle_GetSRDigits(int32_t line, char* buffer);
KXSLEE_TRACECORE_API void Kxsle_SetTTSText(int32_t line, const char* text);
KXSLEE_TRACECORE_API char* Kxsle_GetTTSText(int32_t line, char* buffer);
KXSLEE_TRACECORE_API void Kxsle_SetLangName(int32_t line, const char* name);
KXSLEE_TRACECORE_API char* Kxsle_GetLangName(int32_t line, char* buffer);
// One digit (low 8 bits); the line keeps the last 33, oldest first.
KXSLEE_TRACECORE_API void Kxsle_SetDTMF(int32_t line, int32_t digit);
KXSLEE_TRACECORE_API char* Kxsle_GetDTMF(int32_t line, char* buffer);
// DSP and DS30 channel names, 16 bytes each, terminated.
KXSLEE_TRACECORE_API void Kxsle_SetResNames(int32_t line, const char* dspChannel, const char* ds30Channel);
KXSLEE_TRACECORE_API char* Kxsle_GetResNames(int32_t line, char* dspChannel, char* ds30Channel);

// Current activity. Kind 1: it starts now (text, start time, end time 0);
// kind 2: it ends now (text, end time); other kinds change neither. Every
// call records the calling process and thread.
#define KXSLEE_CURRENT_INFO_START 1
#define KXSLEE_CURRENT_INFO_END 2
KXSLEE_TRACECORE_API void Kxsle_SetCurrentInfo(int32_t line, const char* text, int32_t kind);
KXSLEE_TRACECORE_API char* Kxsle_GetCurrentInfo(int32_t line, char* text, int32_t* processId, int32_t* threadId,
                                                int32_t* startTime, int32_t* endTime);

// Service information: whole 234-byte records whose layout belongs to the
// SLEE. Return the destination (the record in the area, or the buffer).
KXSLEE_TRACECORE_API void* Kxsle_SetServiceInfo(int32_t index, const void* record);
KXSLEE_TRACECORE_API void* Kxsle_GetServiceInfo(int32_t index, void* buffer);

// Appends a report of the board's active lines to "d:\velmor\temp\<now>.txt"
// (drive d: is $KXSLEE_DRIVE_D, default <state dir>/drives/d).
KXSLEE_TRACECORE_API void Kxsle_DumpCurrentInfo(void);

// Heap measurement, only while the environment variable DUMPHEAP is set
// (else 0, total untouched). Gives free heap memory back to the system,
// then: mode 0 sets total 0 and returns -5; other modes set total to the
// bytes in use and return a heap-walk status (-1 empty heap, -5 end of heap
// reached); mode 2 also prints the entries and the status to standard output.
#define KXSLEE_HEAP_EMPTY (-1)
#define KXSLEE_HEAP_END (-5)
KXSLEE_TRACECORE_API int32_t Kxsle_DumpHeap(int32_t* total, int32_t mode);
// usedHeap := the heap total measured with mode when trackHeap is 1, else 0.
KXSLEE_TRACECORE_API void Kxsle_SetUsedHeap(int32_t mode);
KXSLEE_TRACECORE_API void Kxsle_GetUsedHeap(int32_t* total);
KXSLEE_TRACECORE_API void Kxsle_SetTrackHeap(int32_t on);

}  // extern "C"
