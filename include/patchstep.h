#pragma once
// The patch step: the object a setup engine gets from libpatchstep.so, and
// the engine structures the step reads and calls.
//
// An engine loads libpatchstep.so, calls QdKestrelCodeEntryPoint to get the
// step object, reads the patch's identity from it, stores the address of its
// install context in `context`, and calls the operations through the
// object's operations table: InstallPhase1, then InstallPhase2. Later, to
// remove the patch, it calls the two uninstall functions whose addresses the
// object publishes, with its uninstall record. It releases the object with
// Destroy(flags bit 0).
//
// The layouts below are the contract with the engine. The object keeps the
// field order of the 32-bit design with every field in a slot of pointer
// size: a field at offset N there is at offset 2N here. 32-bit values sit in
// the low half of their slot. Texts are 16-bit (UTF-16), NUL-terminated.
// All of it lives in the engine's process; nothing here crosses a process.
//
// Results: 0 success, else a Windows system error number, an engine error
// number, or one of the step's own numbers below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(KXSLEE_BUILDING_PATCHSTEP)
#define KXSLEE_PATCHSTEP_API __attribute__((visibility("default")))
#else
#define KXSLEE_PATCHSTEP_API
#endif

// The step's own error numbers.
constexpr uint32_t kPatchErrLibraryMissing = 41935;  // platform library or a function of it missing
constexpr uint32_t kPatchErrStepFailed = 41982;      // a step failed
constexpr uint32_t kPatchErrServiceStop = 41994;     // a service failed to stop
// Engine string table entries the step uses as titles (see KestrelEngineString).
constexpr uint32_t kEngineStrCheckpoint = 41988;

// Message box styles and answers, as the engine's message box service takes
// and gives them.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbAbortRetryIgnore = 0x2;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbSystemModal = 0x1000;
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdAbort = 3;
constexpr int32_t kIdRetry = 4;
constexpr int32_t kIdIgnore = 5;

// A text field of the object and of the install context: one pointer to a
// NUL-terminated 16-bit text on the C heap, owned by the structure that holds
// it (null reads as empty). Engine and step share the process's heap, so
// either side may assign it.
struct KestrelString {
    char16_t* m_data = nullptr;

    KestrelString() = default;
    KestrelString(const KestrelString&) = delete;
    KestrelString& operator=(const KestrelString&) = delete;
    ~KestrelString() { std::free(m_data); }

    const char16_t* c_str() const { return m_data ? m_data : u""; }
    bool empty() const { return !m_data || !m_data[0]; }
    // False when no memory was available (the text is then unchanged).
    bool Assign(const char16_t* text) {
        std::size_t n = 0;
        while (text && text[n]) ++n;
        auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
        if (!copy) return false;
        if (n) std::memcpy(copy, text, n * sizeof(char16_t));
        copy[n] = 0;
        std::free(m_data);
        m_data = copy;
        return true;
    }
};
static_assert(sizeof(KestrelString) == sizeof(void*));

// A 32-bit value in a pointer-sized slot.
struct KestrelDword {
    uint32_t value = 0;
    uint32_t unused = 0;
};
static_assert(sizeof(KestrelDword) == 8);

// Font description handed to the engine's title service: 92 bytes.
struct KestrelFont {
    int32_t height;
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;
    uint8_t pitchAndFamily;
    char16_t faceName[32];
};
static_assert(sizeof(KestrelFont) == 92);

// The engine's window: the step asks it to redraw after it has shown or
// hidden a message, after a message box and after stopping a service.
struct KestrelWindow {
    void (*Redraw)(KestrelWindow* self);
};

struct KestrelInstallContext;
struct KestrelUninstallRecord;

// Engine install context: written by the engine; the step reads the fields
// and calls the services named here. Every service takes the context as its
// last argument. 32-bit offsets of the design in brackets.
struct KestrelInstallContext {
    void* reserved0;                 //   0 [0]
    KestrelWindow* window;           //   8 [4]   may be null
    const char16_t* logPrefix;       //  16 [8]   log library prefix, also the log location
    void* reserved12[6];             //  24 [12..32]
    KestrelDword reboot;             //  72 [36]  2: reboot with the prompt at rebootPrompt; 1 and no prompt: none
    const char16_t* sourceDir;       //  80 [40]  the patch's source files, ending in a backslash
    void* reserved44[3];             //  88 [44..52]
    const char16_t* patchVersion;    // 112 [56]
    const char16_t* secondVersion;   // 120 [60]  may be null
    KestrelDword checkpointNumber;   // 128 [64]  shown in the title of a failed checkpoint
    void* reserved68[9];             // 136 [68..100]
    int32_t (*ShowMessage)(const char16_t* text, int32_t show, KestrelInstallContext* ctx);  // 208 [104]
    void* reserved108;               // 216 [108]
    int32_t (*SetTitle)(const char16_t* text, const KestrelFont* font, const uint32_t* colour,
                        KestrelInstallContext* ctx);  // 224 [112]
    void* reserved116[9];            // 232 [116..148]
    // 0, else an engine error number (kEngineCopy* below).
    int32_t (*CopyFile)(const char16_t* source, const char16_t* target, KestrelInstallContext* ctx);  // 304 [152]
    int32_t (*MessageBox)(const char16_t* text, void* owner, uint32_t style, int32_t* answer, uint32_t flag,
                          KestrelInstallContext* ctx);  // 312 [156]
    // Nonzero: the installed file of this table index is to be backed up.
    int32_t (*BackupQuery)(uint32_t index, KestrelInstallContext* ctx);  // 320 [160]
    int32_t (*Checkpoint)(uint32_t index, KestrelInstallContext* ctx);   // 328 [164]
    void* reserved168[2];            // 336 [168, 172]
    int32_t (*RegisterUninstall)(KestrelInstallContext* ctx);            // 352 [176]
    void* reserved180;               // 360 [180]
    int32_t (*BeforeServiceStop)(KestrelInstallContext* ctx);            // 368 [184]
    void* reserved188[3];            // 376 [188..196]
    int32_t (*ComponentCount)(uint32_t* count, uint32_t* second, KestrelInstallContext* ctx);  // 400 [200]
    KestrelString rebootPrompt;      // 408 [204]
};
static_assert(offsetof(KestrelInstallContext, window) == 8);
static_assert(offsetof(KestrelInstallContext, logPrefix) == 16);
static_assert(offsetof(KestrelInstallContext, reboot) == 72);
static_assert(offsetof(KestrelInstallContext, sourceDir) == 80);
static_assert(offsetof(KestrelInstallContext, patchVersion) == 112);
static_assert(offsetof(KestrelInstallContext, secondVersion) == 120);
static_assert(offsetof(KestrelInstallContext, checkpointNumber) == 128);
static_assert(offsetof(KestrelInstallContext, ShowMessage) == 208);
static_assert(offsetof(KestrelInstallContext, SetTitle) == 224);
static_assert(offsetof(KestrelInstallContext, CopyFile) == 304);
static_assert(offsetof(KestrelInstallContext, MessageBox) == 312);
static_assert(offsetof(KestrelInstallContext, BackupQuery) == 320);
static_assert(offsetof(KestrelInstallContext, Checkpoint) == 328);
static_assert(offsetof(KestrelInstallContext, RegisterUninstall) == 352);
static_assert(offsetof(KestrelInstallContext, BeforeServiceStop) == 368);
static_assert(offsetof(KestrelInstallContext, ComponentCount) == 400);
static_assert(offsetof(KestrelInstallContext, rebootPrompt) == 408);
static_assert(sizeof(KestrelInstallContext) == 416);

// Engine error numbers of the copy service; the step picks the title of a
// failed copy by them.
constexpr int32_t kEngineCopyTargetOpen = 38501;    // target cannot be written
constexpr int32_t kEngineCopyTargetReplace = 38502; // target cannot be put in place
constexpr int32_t kEngineCopySourceMissing = 41933; // source cannot be opened
constexpr int32_t kEngineCopyTargetFull = 41934;    // no room for the target
constexpr int32_t kEngineCopySourceRead = 41936;    // source cannot be read
constexpr int32_t kEngineCopySourceBad = 41986;     // source path not usable

// Engine uninstall record: the argument of the uninstall functions.
struct KestrelUninstallRecord {
    const char16_t* logPrefix;       //   0 [0]
    const char16_t* logLocation;     //   8 [4]
    void* reserved8[3];              //  16 [8..16]
    const char16_t* patchVersion;    //  40 [20]
    void* reserved24[6];             //  48 [24..44]
    int32_t (*MessageBox)(const char16_t* text, void* owner, uint32_t style, int32_t* answer);  // 96 [48]
};
static_assert(offsetof(KestrelUninstallRecord, logLocation) == 8);
static_assert(offsetof(KestrelUninstallRecord, patchVersion) == 40);
static_assert(offsetof(KestrelUninstallRecord, MessageBox) == 96);
static_assert(sizeof(KestrelUninstallRecord) == 104);

struct KestrelStep;

// The operations table, in slot order. Each operation takes the object first.
struct KestrelStepOps {
    uint32_t (*InstallPhase1)(KestrelStep* self);
    uint32_t (*InstallPhase2)(KestrelStep* self);
    // Runs the object's destructors; with flags bit 0 also frees its memory.
    // Returns the object's address.
    KestrelStep* (*Destroy)(KestrelStep* self, uint32_t flags);
    void (*ReportError)(KestrelStep* self, const char16_t* title, const char16_t* details, uint16_t logType,
                        void* heap, uint32_t style, uint32_t flag);
    void (*LogMessage)(KestrelStep* self, const char16_t* text, uint32_t length, uint16_t logType);
};

typedef uint32_t (*KestrelUninstallPhase)(KestrelUninstallRecord* record);

// The step object: 168 bytes (84 in the 32-bit design).
struct KestrelStep {
    const KestrelStepOps* ops;            //   0 [0]
    KestrelInstallContext* context;       //   8 [4]  set by the engine before an install operation
    KestrelString text8;                  //  16 [8]
    KestrelString libraryPrefix;          //  24 [12] prefix of the platform libraries: "qd"
    KestrelString inventoryFile;          //  32 [16] "vhs.mif"
    KestrelDword value20;                 //  40 [20] 1
    KestrelDword value24;                 //  48 [24] 10
    KestrelString patchVersion;           //  56 [28] "05.00.41"
    KestrelString patchKind;              //  64 [32] "TEMPORARY"
    KestrelDword value36;                 //  72 [36] 0
    KestrelUninstallPhase uninstallPhase2;//  80 [40]
    KestrelUninstallPhase uninstallPhase1;//  88 [44]
    KestrelString text48;                 //  96 [48]
    KestrelString text52;                 // 104 [52]
    KestrelString text56;                 // 112 [56]
    KestrelString conversionVersion;      // 120 [60] from the registry
    KestrelString text64;                 // 128 [64]
    KestrelString languageName;           // 136 [68] English name of the default system language
    KestrelDword languageError;           // 144 [72] error of the language query, 0 when it succeeded
    KestrelString languageErrorCall;      // 152 [76] "GetLocaleInfo()" when it failed
    KestrelDword stringCount;             // 160 [80] strings in the patch file table: 12
};
static_assert(offsetof(KestrelStep, context) == 8);
static_assert(offsetof(KestrelStep, libraryPrefix) == 24);
static_assert(offsetof(KestrelStep, value20) == 40);
static_assert(offsetof(KestrelStep, patchVersion) == 56);
static_assert(offsetof(KestrelStep, patchKind) == 64);
static_assert(offsetof(KestrelStep, uninstallPhase2) == 80);
static_assert(offsetof(KestrelStep, uninstallPhase1) == 88);
static_assert(offsetof(KestrelStep, conversionVersion) == 120);
static_assert(offsetof(KestrelStep, languageName) == 136);
static_assert(offsetof(KestrelStep, languageError) == 144);
static_assert(offsetof(KestrelStep, languageErrorCall) == 152);
static_assert(offsetof(KestrelStep, stringCount) == 160);
static_assert(sizeof(KestrelStep) == 168);

extern "C" {

// Creates the step object and stores its address in *step (null when no
// memory was available); returns the same address.
KXSLEE_PATCHSTEP_API KestrelStep* QdKestrelCodeEntryPoint(KestrelStep** step);
typedef KestrelStep* (*QdKestrelCodeEntryPointFn)(KestrelStep** step);

// The engine's string table. An engine program exports this function
// (linked with -rdynamic); the step finds it in the running program and
// takes the titles of its error messages from it. Texts may hold one "%s"
// where the step fills in a name or number. Null for an unknown number.
// Without it, a title is "Error <number>".
typedef const char16_t* (*KestrelEngineStringFn)(uint32_t id);
#define KESTREL_ENGINE_STRING_SYMBOL "KestrelEngineString"
}
