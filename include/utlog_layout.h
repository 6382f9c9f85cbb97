#pragma once
// Unified tracing: the named objects that components, tools and savers share.
//
// Every layout here is a contract between processes (a component's writers,
// other processes of the same component, utlogctl, utlogdump and the trace
// files on disk): packed, little-endian, fixed-width fields, texts UTF-16LE
// terminated by a zero character in fixed fields. A reader never trusts a
// count, offset or length read from a section or a file without clamping it
// to what it has mapped or read.
//
// Object names (UTF-8 on this side; the shared memory object is
// "/<instance>.<name>", see platform/shm.h):
//   "Utlog_MainCtrl"                 409,602 bytes  Utlog_MainCtrl (one per installation)
//   "CUtlog_BUF_CTRL_<instance name>"  2,616 bytes  Utlog_ComponentCtrl (one per registration)
//   "Utlog_BufferStatus_<key>"         1,076 bytes  Utlog_BufferStatus (one per buffer key)
//   "Utlog_BUF_<key>"                  buffer size  slots of Utlog_Slot
//   "Utlog_BufferMutex_<key>"          named robust mutex of the buffer
//   "Utlog_MainCtrlMutex"              named robust mutex serialising changes
//                                      of the main control section
// The instance name is "<base name>_<process id>"; the buffer key is the base
// name for sharing mode 5 (one buffer for every process of the component) and
// the instance name otherwise.
#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

#define UTLOG_MAX_COMPONENTS 200
#define UTLOG_NAME_CHARS 256        // text fields, terminator included
#define UTLOG_PATH_CHARS 260        // the save path field, terminator included
#define UTLOG_MEGABYTE 1008000u     // one "megabyte" of buffer: 14,000 slots
#define UTLOG_SLOT_SIZE 72
#define UTLOG_SLOT_PAYLOAD 70
#define UTLOG_FIRST_SLOT_PAYLOAD 30
#define UTLOG_SEQUENCE_MODULUS 4000000000u
#define UTLOG_SHARED_BY_NAME 5      // sharing mode: one buffer per base name
#define UTLOG_FILE_HEADER_SIZE 512  // header text at the start of a .trc file

// Main control section: the directory of every registration, four parallel
// tables of 200 texts and the number of entries used (0..count-1, in order of
// registration).
struct Utlog_MainCtrl {
    char16_t ctrlBlockName[UTLOG_MAX_COMPONENTS][UTLOG_NAME_CHARS];  //       0
    char16_t instanceName[UTLOG_MAX_COMPONENTS][UTLOG_NAME_CHARS];   // 102,400
    char16_t baseName[UTLOG_MAX_COMPONENTS][UTLOG_NAME_CHARS];       // 204,800
    char16_t headerText[UTLOG_MAX_COMPONENTS][UTLOG_NAME_CHARS];     // 307,200
    uint16_t count;                                                  // 409,600
};

// Component control block, one per registration. The nine 32-bit fields at
// the start hold process-local handles and addresses in the original 32-bit
// layout; here those stay inside the registering process and the fields hold
// no pointers: all are 0 except dataBufferMapped, which is 1 while the
// registering process has the data buffer mapped.
struct Utlog_ComponentCtrl {
    uint32_t reserved;                               //    0
    uint32_t mutexHandle;                            //    4 process-local, 0
    uint32_t statusBlockAddress;                     //    8 process-local, 0
    uint32_t statusBlockHandle;                      //   12 process-local, 0
    uint32_t mainCtrlAddress;                        //   16 process-local, 0
    uint32_t mainCtrlHandle;                         //   20 process-local, 0
    uint32_t dataBufferMapped;                       //   24 1 while mapped by the registering process
    uint32_t dataBufferHandle;                       //   28 process-local, 0
    uint32_t ownHandle;                              //   32 process-local, 0
    char16_t instanceName[UTLOG_NAME_CHARS];         //   36
    char16_t headerText[UTLOG_NAME_CHARS];           //  548 empty when none was given
    char16_t baseName[UTLOG_NAME_CHARS];             // 1060 also the profile's name
    char16_t ctrlBlockName[UTLOG_NAME_CHARS];        // 1572 "CUtlog_BUF_CTRL_" + instance name
    char16_t statusBlockName[UTLOG_NAME_CHARS];      // 2084 "Utlog_BufferStatus_" + buffer key
    uint32_t userWord;                               // 2596 never interpreted
    uint32_t sharingMode;                            // 2600 5: shared by base name
    uint32_t applyTriggers;                          // 2604 from the trigger settings
    uint32_t triggerReloadNumber;                    // 2608 a tool changes it to ask for a reload
    uint32_t processIndex;                           // 2612 index in the process's table
};

// Buffer status block, one per buffer key. Changed only with the buffer's
// mutex held, except requestedState, which a tool writes freely.
struct Utlog_BufferStatus {
    char16_t dataBufferName[UTLOG_NAME_CHARS];       //    0 "Utlog_BUF_" + buffer key
    char16_t savePath[UTLOG_PATH_CHARS];             //  512 continuous save folder and name prefix
    uint32_t continuousSave;                         // 1032 nonzero: save each time the buffer fills
    uint32_t bufferSize;                             // 1036 bytes, a whole number of slots
    uint32_t recordCounter;                          // 1040 last record's number, mod 4,000,000,000
    uint32_t wrapped;                                // 1044 1 once writing started again at 0
    uint32_t reserved1;                              // 1048
    uint32_t writeOffset;                            // 1052 where the next slot begins
    uint32_t reserved2;                              // 1056
    uint32_t attachedCount;                          // 1060 registrations across processes
    uint32_t saveFileCount;                          // 1064 continuous-save files written
    uint32_t currentState;                           // 1068 0 off, any other value on
    uint32_t requestedState;                         // 1072 written by tools, applied at the next query
};

// The run-time library's millisecond time inside a record header.
struct Utlog_TimeB {
    int32_t time;       // seconds since 1970-01-01 00:00 UTC
    uint16_t millitm;   // 0..999
    int16_t timezone;   // minutes west of UTC
    int16_t dstflag;    // 1 while daylight saving time is in force
    uint16_t reserved;
};

// Record header, at offset 1 of a record's first slot. The payload follows
// it: data part 1, data part 2, dn, clid, each of the length given here,
// without terminators (a text record's part 1 includes its zero byte).
struct Utlog_RecordHeader {
    uint16_t length1;       //  0
    uint16_t length2;       //  2
    uint32_t sequence;      //  4 record counter after this record
    uint32_t kind;          //  8 0 text, 1 binary
    uint32_t tag1;          // 12
    uint16_t tag2;          // 16
    Utlog_TimeB time;       // 18
    uint8_t tag3;           // 30
    uint32_t appId;         // 31
    uint16_t dnLength;      // 35
    uint16_t clidLength;    // 37
    uint8_t tag4;           // 39
};

// One 72-byte slot of a data buffer or a .trc file.
struct Utlog_Slot {
    uint8_t marker;                       //  0 'o' first slot of a record, 'p' a following one
    uint8_t payload[UTLOG_SLOT_PAYLOAD];  //  1 header + 30 bytes, or 70 payload bytes
    uint8_t end;                          // 71 'q' another slot follows, 'r' the last one
};

#define UTLOG_MARK_FIRST 'o'
#define UTLOG_MARK_NEXT 'p'
#define UTLOG_MARK_MORE 'q'
#define UTLOG_MARK_LAST 'r'
#define UTLOG_KIND_TEXT 0u
#define UTLOG_KIND_BINARY 1u

#pragma pack(pop)

static_assert(sizeof(Utlog_MainCtrl) == 409602);
static_assert(offsetof(Utlog_MainCtrl, instanceName) == 102400);
static_assert(offsetof(Utlog_MainCtrl, baseName) == 204800);
static_assert(offsetof(Utlog_MainCtrl, headerText) == 307200);
static_assert(offsetof(Utlog_MainCtrl, count) == 409600);

static_assert(sizeof(Utlog_ComponentCtrl) == 2616);
static_assert(offsetof(Utlog_ComponentCtrl, mutexHandle) == 4);
static_assert(offsetof(Utlog_ComponentCtrl, statusBlockAddress) == 8);
static_assert(offsetof(Utlog_ComponentCtrl, mainCtrlAddress) == 16);
static_assert(offsetof(Utlog_ComponentCtrl, dataBufferMapped) == 24);
static_assert(offsetof(Utlog_ComponentCtrl, ownHandle) == 32);
static_assert(offsetof(Utlog_ComponentCtrl, instanceName) == 36);
static_assert(offsetof(Utlog_ComponentCtrl, headerText) == 548);
static_assert(offsetof(Utlog_ComponentCtrl, baseName) == 1060);
static_assert(offsetof(Utlog_ComponentCtrl, ctrlBlockName) == 1572);
static_assert(offsetof(Utlog_ComponentCtrl, statusBlockName) == 2084);
static_assert(offsetof(Utlog_ComponentCtrl, userWord) == 2596);
static_assert(offsetof(Utlog_ComponentCtrl, sharingMode) == 2600);
static_assert(offsetof(Utlog_ComponentCtrl, applyTriggers) == 2604);
static_assert(offsetof(Utlog_ComponentCtrl, triggerReloadNumber) == 2608);
static_assert(offsetof(Utlog_ComponentCtrl, processIndex) == 2612);

static_assert(sizeof(Utlog_BufferStatus) == 1076);
static_assert(offsetof(Utlog_BufferStatus, savePath) == 512);
static_assert(offsetof(Utlog_BufferStatus, continuousSave) == 1032);
static_assert(offsetof(Utlog_BufferStatus, bufferSize) == 1036);
static_assert(offsetof(Utlog_BufferStatus, recordCounter) == 1040);
static_assert(offsetof(Utlog_BufferStatus, wrapped) == 1044);
static_assert(offsetof(Utlog_BufferStatus, writeOffset) == 1052);
static_assert(offsetof(Utlog_BufferStatus, attachedCount) == 1060);
static_assert(offsetof(Utlog_BufferStatus, saveFileCount) == 1064);
static_assert(offsetof(Utlog_BufferStatus, currentState) == 1068);
static_assert(offsetof(Utlog_BufferStatus, requestedState) == 1072);

static_assert(sizeof(Utlog_TimeB) == 12);
static_assert(sizeof(Utlog_RecordHeader) == 40);
static_assert(offsetof(Utlog_RecordHeader, sequence) == 4);
static_assert(offsetof(Utlog_RecordHeader, kind) == 8);
static_assert(offsetof(Utlog_RecordHeader, tag1) == 12);
static_assert(offsetof(Utlog_RecordHeader, tag2) == 16);
static_assert(offsetof(Utlog_RecordHeader, time) == 18);
static_assert(offsetof(Utlog_RecordHeader, tag3) == 30);
static_assert(offsetof(Utlog_RecordHeader, appId) == 31);
static_assert(offsetof(Utlog_RecordHeader, dnLength) == 35);
static_assert(offsetof(Utlog_RecordHeader, clidLength) == 37);
static_assert(offsetof(Utlog_RecordHeader, tag4) == 39);
static_assert(sizeof(Utlog_Slot) == UTLOG_SLOT_SIZE);
static_assert(UTLOG_MEGABYTE % UTLOG_SLOT_SIZE == 0);
static_assert(sizeof(Utlog_RecordHeader) + UTLOG_FIRST_SLOT_PAYLOAD == UTLOG_SLOT_PAYLOAD);

}  // extern "C"
