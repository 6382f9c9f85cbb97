// The patch step object, its operations, and what both install and
// uninstall phases use: reporting, the setup log, the registry steps, the
// running-tools check and stopping a service.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "platform/registry.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "qd.h"
#include "qdlog.h"
#include "step.h"

namespace patchstep {

// Builds the patch step object that the engine drives through a table of function pointers, and
// supplies the helpers both the install and uninstall phases call. The exported entry point
// creates the object, its constructors fill in defaults and callbacks, and the phase calls then
// pass through wrappers that turn exceptions into kPatchErrStepFailed. On the install side a
// message goes from the reporter to the ops table and from there to a box and WriteLogRecord.
// CheckPlatform leaves its answers in the two globals here, so it has to run before code that
// reads g_highAvailability to decide about stopping services.
bool g_highAvailability = false;
// Written once CheckPlatform has read the Series value; a failed read leaves the earlier number in
// place.
uint32_t g_platformSeries = 0;

namespace {

namespace reg = platform::reg;

constexpr uint32_t kReportStyle = kMbIconInformation;  // every error report
constexpr uint32_t kReportFlag = 1;

// Static buffers handed to the platform library, shared by all calls.
char16_t g_qdMessage[kQdMessageChars];
// The process search writes here and the service stop writes to g_qdMessage. Neither text is read
// back in this code, which goes by return codes and counts instead.
char16_t g_qdResult[kQdMessageChars];

// The English name of the machine's default language, from the system's
// locale setting ("de_DE.UTF-8" is German; no setting is the C locale,
// whose texts are English). Empty with an error number for a language this
// table does not know.
uint32_t SystemLanguageName(Text& name) {
    std::string lang;
    // The second file is opened only if the first gave no value. A file that cannot be opened
    // yields no lines, so it counts as one without a setting.
    for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
        std::ifstream in(file);
        // Testing lang before getline ends the search at the first LANG line with a value. An
        // empty LANG= leaves lang empty, and reading goes on.
        for (std::string line; lang.empty() && std::getline(in, line);) {
            if (line.rfind("LANG=", 0) != 0) continue;
            lang = line.substr(5);
            // The size test keeps lang.size() - 2 from wrapping around for a lone quote character.
            // A quoted ja_JP of 7 characters becomes the 5 in between.
            if (lang.size() >= 2 && (lang.front() == '"' || lang.front() == '\'')) lang = lang.substr(1, lang.size() - 2);
        }
        if (!lang.empty()) break;
    }
    // pt_BR.UTF-8 is cut at index 2 and gives pt. When none of the three characters occurs,
    // find_first_of returns npos and substr keeps the whole value, so POSIX stays POSIX.
    const std::string code = lang.substr(0, lang.find_first_of("_.@"));
    static const struct {
        const char* code;
        const char16_t* name;
    } kLanguages[] = {
        {"", u"English"},       {"C", u"English"},     {"POSIX", u"English"},  {"en", u"English"},
        {"de", u"German"},      {"fr", u"French"},     {"es", u"Spanish"},     {"it", u"Italian"},
        {"nl", u"Dutch"},       {"pt", u"Portuguese"}, {"sv", u"Swedish"},     {"da", u"Danish"},
        {"fi", u"Finnish"},     {"nb", u"Norwegian"},  {"no", u"Norwegian"},   {"pl", u"Polish"},
        {"cs", u"Czech"},       {"hu", u"Hungarian"},  {"el", u"Greek"},       {"tr", u"Turkish"},
        {"ru", u"Russian"},     {"ja", u"Japanese"},   {"zh", u"Chinese"},     {"ko", u"Korean"},
        {"ar", u"Arabic"},      {"he", u"Hebrew"},
    };
    // The whole code has to match exactly. C.UTF-8, already cut to C, finds English, while uk
    // matches no row and falls through to the error number, with name left untouched.
    for (const auto& l : kLanguages)
        if (code == l.code) {
            name = l.name;
            return 0;
        }
    return 87;  // the language is not one the query knows
}

// Leaves out unchanged when the key or either value is missing. PreviousNGenVersion is asked only
// for its size, which becomes the limit: an NGenVersion with more bytes than that is refused.
void ReadConversionVersion(KestrelString& out) {
    std::unique_ptr<reg::Key> key;
    if (reg::Key::Open("Software\\_Velmor_Conversion", key) != reg::kOk) return;
    std::size_t room = 0;
    uint32_t type = 0;
    if (key->QueryValue("PreviousNGenVersion", &type, nullptr, &room) != reg::kOk) return;
    std::vector<uint8_t> data;
    std::size_t size = 0;
    if (key->QueryValue("NGenVersion", &type, &data, &size) != reg::kOk || size > room) return;
    Text text;
    // Joins byte pairs with the low byte first, so 31 00 gives the character 1. The bound i + 1
    // drops an odd last byte, and a zero unit ends the text because registry strings can carry
    // their terminator in the data.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    out.Assign(text.c_str());
}

// --- the object -----------------------------------------------------------

class CKestrelCodeBase : public KestrelStep {
public:
    CKestrelCodeBase();
    ~CKestrelCodeBase() = default;
};

class CDERIVED_KestrelCodeBase : public CKestrelCodeBase {
public:
    CDERIVED_KestrelCodeBase();
};

// The size assertion below requires this class to be as large as KestrelStep, so new state belongs
// in KestrelStep and not in the three classes here, which differ only in their constructors.
class CKestrelPatch : public CDERIVED_KestrelCodeBase {
public:
    CKestrelPatch();
};
static_assert(sizeof(CKestrelPatch) == sizeof(KestrelStep));

// Stands in for both phases in kBaseOps and reports success without doing any work, until the
// CKestrelPatch constructor switches to kPatchOps.
uint32_t BasePhase(KestrelStep*) { return 0; }

// The destructor runs in every case, but the memory is freed only when bit 0 of flags is set, so a
// caller that owns the storage passes an even value. The cast holds because the entry point
// creates nothing but CKestrelPatch. After a free the returned pointer is just an address and must
// not be dereferenced.
KestrelStep* Destroy(KestrelStep* self, uint32_t flags) {
    auto* patch = static_cast<CKestrelPatch*>(self);
    patch->~CKestrelPatch();
    if (flags & 1) ::operator delete(static_cast<void*>(patch));
    return self;
}

// Shows the box first, then logs through the ops table; a null title or details counts as empty.
// If joining the texts runs out of memory, the title alone is shown and logged. The two texts
// built before the try are not covered by that, and a failure there ends in SafeReportError.
void ReportError(KestrelStep* self, const char16_t* title, const char16_t* details, uint16_t logType, void*,
                 uint32_t style, uint32_t flag) {
    KestrelInstallContext* ctx = self->context;
    const Text t = title ? title : u"";
    const Text line = Text(u"Details:  ") + (details ? details : u"");
    // The box shows title and details on two lines; the log record holds
    // them as two zero-separated texts.
    Text shown, record;
    bool whole = true;
    try {
        shown = Format(u"%s\r\n%s", {t, line});
        record = t;
        record += u'\0';
        record += line;
        record += u'\0';
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    const Text& boxText = whole ? shown : t;
    if (ctx && ctx->MessageBox) {
        int32_t answer = 0;
        ctx->MessageBox(boxText.c_str(), nullptr, style, &answer, flag, ctx);
        if (ctx->window && ctx->window->Redraw) ctx->window->Redraw(ctx->window);
    }
    // The added 2 counts the two zeros. Title Copy and details bad give 4 + 13 + 2 = 19, since the
    // Details prefix takes 10 of the 13. The length has to be passed along, as a reader stopping
    // at the first zero would see only the title.
    if (whole)
        self->ops->LogMessage(self, record.c_str(), static_cast<uint32_t>(t.size() + line.size() + 2), logType);
    else
        self->ops->LogMessage(self, t.c_str(), static_cast<uint32_t>(t.size()), logType);
}

// Does nothing without a context, a log prefix or a text. The prefix is used twice, to find the
// log library and as the log location.
void LogMessage(KestrelStep* self, const char16_t* text, uint32_t length, uint16_t logType) {
    KestrelInstallContext* ctx = self->context;
    if (!ctx || !ctx->logPrefix || !text) return;
    const Text version = ctx->patchVersion ? ctx->patchVersion : u"";
    uint16_t kind = 0;
    // Kind stays 0 without a second version, is 4 when both versions are equal and 3 when they
    // differ. Since version is a Text, the comparison is by characters and not by pointer.
    if (ctx->secondVersion) kind = version == ctx->secondVersion ? 4 : 3;
    WriteLogRecord(ctx->logPrefix, std::u16string_view(text, length), logType, kind, version, ctx->logPrefix);
}

// Callers of the ops table get their outcome as a number, so an exception must not leave this
// function. Phase2 and the two uninstall wrappers keep the same rule.
uint32_t Phase1(KestrelStep* self) {
    try {
        return InstallPhase1(self);
    } catch (...) {
        return kPatchErrStepFailed;
    }
}
uint32_t Phase2(KestrelStep* self) {
    try {
        return InstallPhase2(self);
    } catch (...) {
        return kPatchErrStepFailed;
    }
}
// A null record is refused here, because the uninstall phases build their reporter on it and
// dereference it without a test of their own.
uint32_t Uninstall1(KestrelUninstallRecord* record) {
    try {
        return record ? UninstallPhase1(record) : kPatchErrStepFailed;
    } catch (...) {
        return kPatchErrStepFailed;
    }
}
uint32_t Uninstall2(KestrelUninstallRecord* record) {
    try {
        return record ? UninstallPhase2(record) : kPatchErrStepFailed;
    } catch (...) {
        return kPatchErrStepFailed;
    }
}

// A failure while reporting must not replace the error being reported, so an exception is dropped
// and the caller carries on with its own result.
void SafeReportError(KestrelStep* self, const char16_t* title, const char16_t* details, uint16_t logType, void* heap,
                     uint32_t style, uint32_t flag) {
    try {
        ReportError(self, title, details, logType, heap, style, flag);
    } catch (...) {
    }
}
void SafeLogMessage(KestrelStep* self, const char16_t* text, uint32_t length, uint16_t logType) {
    try {
        LogMessage(self, text, length, logType);
    } catch (...) {
    }
}

// The initialisers are positional and must follow the member order of KestrelStepOps. Objects keep
// a pointer to one of these tables, which therefore have static lifetime.
const KestrelStepOps kBaseOps = {BasePhase, BasePhase, Destroy, SafeReportError, SafeLogMessage};
const KestrelStepOps kPatchOps = {Phase1, Phase2, Destroy, SafeReportError, SafeLogMessage};

// Sets the base defaults and then looks up the language and the conversion version. An unknown
// language does not prevent construction: its error number and the name of the failed call are
// stored instead of a language name.
CKestrelCodeBase::CKestrelCodeBase() {
    ops = &kBaseOps;
    context = nullptr;
    uninstallPhase2 = nullptr;
    uninstallPhase1 = nullptr;
    value20.value = 0;
    value24.value = 10;
    patchKind.Assign(u"TEMPORARY");
    value36.value = 0;
    try {
        Text language;
        const uint32_t err = SystemLanguageName(language);
        if (err == 0) {
            languageName.Assign(language.c_str());
        } else {
            languageError.value = err;
            languageErrorCall.Assign(u"GetLocaleInfo()");
        }
        ReadConversionVersion(conversionVersion);
    } catch (...) {
        // Without memory the texts stay empty.
    }
}

CDERIVED_KestrelCodeBase::CDERIVED_KestrelCodeBase() { ops = &kBaseOps; }

// Runs after both base constructors, so its values win: ops changes from kBaseOps to kPatchOps and
// value20 from 0 to 1, while the language and conversion texts found by the base remain.
// InstallPhase1 refuses a stringCount that is odd, zero or above kPatchStringCount.
CKestrelPatch::CKestrelPatch() {
    ops = &kPatchOps;
    libraryPrefix.Assign(u"qd");
    inventoryFile.Assign(u"vhs.mif");
    value20.value = 1;
    value24.value = 10;
    patchVersion.Assign(u"05.00.41");
    patchKind.Assign(u"TEMPORARY");
    value36.value = 0;
    uninstallPhase2 = Uninstall2;
    uninstallPhase1 = Uninstall1;
    stringCount.value = kPatchStringCount;
}

// The thirteen tools that must not run while files are replaced: this
// toolkit's viewer, the product's administration tools and the system's.
constexpr const char16_t* kTools[][2] = {
    {u"traceview.exe", u"Tracelens Tool"},
    {u"brandek.exe", u"Brandek Maintenance Tool"},
    {u"vhconfig.exe", u"Voxhaven Configuration Wizard"},
    {u"vhadmin.exe", u"Voxhaven Administrator"},
    {u"quarnmon.exe", u"Quarn Line Monitor"},
    {u"chanmon.exe", u"Channel Monitor"},
    {u"gamedit.exe", u"GAM Editor"},
    {u"linetest.exe", u"Line Test Tool"},
    {u"qdsmctl.exe", u"Service Manager Console"},
    {u"vhlogview.exe", u"Setup Log Viewer"},
    {u"vhperf.exe", u"Performance Monitor"},
    {u"webbrowse.exe", u"Web Browser"},
    {u"eventview.exe", u"Event Viewer"},
};
static_assert(sizeof(kTools) / sizeof(kTools[0]) == 13);

}  // namespace

// --- reporting and the setup log --------------------------------------------

void WriteLogRecord(const Text& prefix, std::u16string_view text, uint16_t type, uint16_t kind, const Text& version,
                    const Text& location) {
    // The prefix selects the library: qd gives qdlog.dll. Logging is best effort, so a missing
    // library, a missing function or a failed reference call drops the record without telling the
    // caller.
    void* lib = LoadLibraryByName(Format(u"%slog.dll", {prefix}));
    if (!lib) return;
    auto getRef = reinterpret_cast<Qdsop_GetRefIDWithLogLocFn>(FindFunction(lib, "Qdsop_GetRefIDWithLogLoc"));
    auto logMsg = reinterpret_cast<Qdsop_LogMsgForISWithLogLocFn>(FindFunction(lib, "Qdsop_LogMsgForISWithLogLoc"));
    uint32_t ref = 0;
    if (getRef && logMsg && getRef(&ref, location.c_str()) == 0) {
        // The record's length is 16-bit: a longer text is cut.
        const auto length = static_cast<uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
        // A view need not end in a zero, so the copy supplies one for c_str(). A text of 70000
        // units arrives here as 65535.
        const Text copy(text.substr(0, length));
        logMsg(ref, kind, 0, version.c_str(), type, length, copy.c_str(), location.c_str());
    }
    FreeLibrary(lib);
}

// Looks the engine's string function up by symbol among what the process has loaded. If the
// function or the text is absent, id 50 gives Error 50 and args are dropped.
Text EngineString(uint32_t id, std::initializer_list<std::u16string_view> args) {
    auto lookup = reinterpret_cast<KestrelEngineStringFn>(dlsym(RTLD_DEFAULT, KESTREL_ENGINE_STRING_SYMBOL));
    const char16_t* text = lookup ? lookup(id) : nullptr;
    if (!text) return u"Error " + Num(id);
    return Format(text, args);
}

void InstallReporter::Log(const Text& text, uint16_t type) {
    m_step->ops->LogMessage(m_step, text.c_str(), static_cast<uint32_t>(text.size()), type);
}
// The third argument is ignored: install reports go out with log type 0, and LogMessage works out
// the kind from the context. The 18 that StopService passes therefore matters only to the
// uninstall reporter.
void InstallReporter::Report(const Text& title, const Text& details, uint16_t) {
    m_step->ops->ReportError(m_step, title.c_str(), details.c_str(), 0, nullptr, kReportStyle, kReportFlag);
}
// The answer stays 0 when there is no message box, which CheckRunningTools treats like an abort.
int32_t InstallReporter::Box(const Text& text, uint32_t style) {
    KestrelInstallContext* c = ctx();
    int32_t answer = 0;
    if (c && c->MessageBox) {
        c->MessageBox(text.c_str(), nullptr, style, &answer, kReportFlag, c);
        Redraw();
    }
    return answer;
}
void InstallReporter::Redraw() {
    KestrelInstallContext* c = ctx();
    if (c && c->window && c->window->Redraw) c->window->Redraw(c->window);
}
Text InstallReporter::ToolLogLocation() const {
    return ctx() && ctx()->logPrefix ? ctx()->logPrefix : u"";
}
Text InstallReporter::Version() const {
    return ctx() && ctx()->patchVersion ? ctx()->patchVersion : u"";
}

// --- registry steps ---------------------------------------------------------

void CopyLogLocation(Reporter& r) {
    // Copies the Log value from the VHServer key to the Setup key above it. Each failure is logged
    // and ends the copy, but nothing is returned, so the calling phase goes on regardless.
    std::unique_ptr<reg::Key> from, to;
    if (reg::Key::Open("Software\\Velmor\\Setup\\VHServer", from) != reg::kOk) {
        r.Log(u"RegOpenKeyEx(Software\\Velmor\\Setup\\VHServer) failed.", 5);
        return;
    }
    uint32_t type = 0;
    std::size_t size = 0;
    if (from->QueryValue("Log", &type, nullptr, &size) != reg::kOk) {
        r.Log(u"RegQueryValueEx(Software\\Velmor\\Setup\\VHServer, Log, 0) failed.", 5);
        return;
    }
    std::vector<uint8_t> data;
    if (from->QueryValue("Log", &type, &data, &size) != reg::kOk) {
        r.Log(u"RegQueryValueEx(Software\\Velmor\\Setup\\VHServer, Log, BufferSize) failed.", 5);
        return;
    }
    if (reg::Key::Open("Software\\Velmor\\Setup", to) != reg::kOk) {
        r.Log(u"RegOpenKeyEx(Software\\Velmor\\Setup) failed.", 5);
        return;
    }
    // The bytes are passed on undecoded, along with any terminator they hold.
    if (to->SetValue("Log", reg::kRegSz, data.data(), data.size()) != reg::kOk)
        r.Log(u"RegSetValueEx(Software\\Velmor\\Setup, Log, BufferSize) failed.", 5);
}

namespace {

// A 32-bit value read as into a 4-byte buffer: larger data does not fit.
long QueryDword(const reg::Key& key, const std::string& name, uint32_t& out) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::size_t size = 0;
    const long rc = key.QueryValue(name, &type, &data, &size);
    if (rc != reg::kOk) return rc;
    // Longer data leaves out untouched; shorter data is accepted and filled up with zero bits.
    if (data.size() > 4) return reg::kMoreData;
    out = 0;
    // The low byte comes first: ED 03 gives 237 + 3 * 256 = 1005, the series CheckPlatform tests
    // for.
    for (std::size_t i = 0; i < data.size(); ++i) out |= uint32_t(data[i]) << (8 * i);
    return reg::kOk;
}

}  // namespace

// Returns 0 when the phase may go on. Series other than 1005 pass at once with the flag cleared.
// Failures to read the platform are shown in a box, those of the wizard key are only logged.
uint32_t CheckPlatform(Reporter& r) {
    std::unique_ptr<reg::Key> key;
    long rc = reg::Key::Open("Software\\Velmor\\Base\\Configuration\\Platform", key);
    if (rc != reg::kOk) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"RegOpenKeyEx(Software\\Velmor\\Base\\Configuration\\Platform) failed. rc = %u",
                        {Num(static_cast<int64_t>(rc))}));
        return kPatchErrStepFailed;
    }
    uint32_t series = 0;
    rc = QueryDword(*key, "Series", series);
    if (rc != reg::kOk) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"RegQueryValueEx(Series) failed. rc = %u", {Num(static_cast<int64_t>(rc))}));
        return kPatchErrStepFailed;
    }
    g_platformSeries = series;
    // The flag follows what this phase finds, not an earlier run's answer.
    g_highAvailability = false;
    r.Log(Format(u"Platform series detected = %d ", {Num(static_cast<int32_t>(series))}), 6);
    if (series != 1005) return 0;

    r.Log(u"Checking if the high availability feature is installed/enabled", 6);
    std::unique_ptr<reg::Key> wizard;
    rc = reg::Key::Open("Software\\Velmor\\Voxhaven\\ConfigWizard", wizard);
    if (rc != reg::kOk) {
        r.Log(u"RegOpenKeyEx(Software\\Velmor\\Voxhaven\\ConfigWizard) failed.", 5);
        return static_cast<uint32_t>(rc);
    }
    uint32_t mode = 0;
    rc = QueryDword(*wizard, "HighAvailMode", mode);
    // A missing value is a normal answer and counts as success. Other read errors, including data
    // over four bytes, stop the phase.
    if (rc == reg::kNotFound) {
        r.Log(u"High availability is not present on the server.", 6);
        return 0;
    }
    if (rc != reg::kOk) {
        r.Log(u"RegQueryValueEx( hVHServer, HighAvailMode) failed.", 5);
        return kPatchErrStepFailed;
    }
    r.Log(Format(u"High Availability Mode = %ld", {Num(static_cast<int32_t>(mode))}), 6);
    if (mode == 1) g_highAvailability = true;
    // Mode 0 passes with the flag off and mode 1 with it on; mode 2 gives the error and leaves the
    // flag off.
    return mode == 0 || mode == 1 ? 0 : kPatchErrStepFailed;
}

// --- tools and services -----------------------------------------------------

uint32_t CheckRunningTools(Reporter& r) {
    void* qd = LoadLibraryByName(u"qd.dll");
    auto find = reinterpret_cast<Qdsop_FindProcessFn>(FindFunction(qd, "Qdsop_FindProcess"));
    if (!find) {
        FreeLibrary(qd);
        return kPatchErrLibraryMissing;
    }
    const Text location = r.ToolLogLocation();
    const Text version = r.Version();
    uint32_t result = 0;
    // Retry searches for the whole list again, so tools closed in the meantime drop out. The loop
    // ends on an empty list, on Ignore or on an abort, and only the abort sets result.
    for (;;) {
        Text running;
        for (const auto& tool : kTools) {
            uint32_t pid = 0, count = 0;
            const int32_t rc = find(tool[0], nullptr, 18, g_qdResult, &pid, &count);
            // A failed search ends the check with its own code; it must not pass for a tool that
            // is not running.
            if (rc != 0) {
                FreeLibrary(qd);
                return static_cast<uint32_t>(rc);
            }
            // Each name brings its own newline, so an empty text means that no tool was found.
            if (count > 0) running += Text(tool[1]) + u"\n";
        }
        if (running.empty()) break;
        const Text line = Format(u"Setup detected the following tools are running: %s", {running});
        WriteLogRecord(location, line, 5, 0, version, location);
        const int32_t answer =
            r.Box(Format(u"The following tools are running, please close them first:\n\n%s\n\n", {running}),
                  kMbAbortRetryIgnore | kMbIconWarning | kMbSystemModal);
        if (answer == kIdRetry) continue;
        if (answer == kIdIgnore) {
            WriteLogRecord(location, u"User chose to continue the operation.", 5, 0, version, location);
            break;
        }
        // Abort, and any answer that is not a choice of the three.
        WriteLogRecord(location, u"User selected to abort the operation.", 5, 0, version, location);
        result = kPatchErrStepFailed;
        break;
    }
    FreeLibrary(qd);
    return result;
}

// Succeeds when the service was stopped, or when it does not exist and mustExist is false.
// Existence is checked with the UTF-8 name, while the stop goes through qd.dll with the original
// one.
uint32_t StopService(Reporter& r, const Text& name, bool mustExist) {
    const std::string service = platform::ToUtf8(name);
    if (const uint32_t err = platform::svc::OpenManager(); err != 0) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"Setup is not able to open service manager in order to shut down \"%s\" due to %u",
                        {name, Num(err)}),
                 18);
        return err;
    }
    const uint32_t err = platform::svc::Exists(service);
    if (err == 0) {
        void* qd = LoadLibraryByName(u"qd.dll");
        auto shut = reinterpret_cast<Qdsop_ShutDownIndividualServiceFn>(
            FindFunction(qd, "Qdsop_ShutDownIndividualService"));
        if (!shut) {
            FreeLibrary(qd);
            return kPatchErrLibraryMissing;
        }
        const int32_t rc = shut(name.c_str(), 180, 1, 18, g_qdMessage);
        FreeLibrary(qd);
        r.Redraw();
        // A service that is still running holds the files about to be
        // replaced: that is a failed stop, not a success.
        if (rc != 0) {
            r.Report(EngineString(kPatchErrServiceStop, {name}),
                     Format(u"Setup is not able to shut down service \"%s\" due to %u",
                            {name, Num(static_cast<uint32_t>(rc))}),
                     18);
            return static_cast<uint32_t>(rc);
        }
        return 0;
    }
    // The phases pass false for mustExist, so a service that is not set up on this machine does
    // not hold them up. Other errors are reported even then.
    if (err == platform::kErrServiceDoesNotExist && !mustExist) return 0;
    r.Report(EngineString(kPatchErrServiceStop, {name}),
             Format(u"Setup is not able to open service in order to shut down \"%s\" due to %u", {name, Num(err)}),
             18);
    return err;
}

}  // namespace patchstep

// C linkage keeps the exported name unmangled. The object is returned and, if step is given,
// stored there too; both are null on failure. The nothrow form covers a failed allocation and the
// catch a throwing constructor. Destroy with bit 0 set releases the object.
extern "C" KXSLEE_PATCHSTEP_API KestrelStep* QdKestrelCodeEntryPoint(KestrelStep** step) {
    KestrelStep* object = nullptr;
    try {
        object = new (std::nothrow) patchstep::CKestrelPatch();
    } catch (...) {
        object = nullptr;
    }
    if (step) *step = object;
    return object;
}
