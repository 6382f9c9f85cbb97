#pragma once
// Inside the patch step: the helpers that install and uninstall phases share.
#include <cstdint>
#include <string>

#include "patchstep.h"
#include "stepio.h"

namespace patchstep {

// Where a phase's messages go: through the step object and the engine's
// install context during install, through the engine's uninstall record
// during uninstall.
class Reporter {
public:
    virtual ~Reporter() = default;
    // One progress (type 6) or warning (type 5) line of the phase.
    virtual void Log(const Text& text, uint16_t type) = 0;
    // A message box (title, details) and its log record; `uninstallKind` is
    // the log kind when reporting for uninstall (2, or 18 for service stops).
    virtual void Report(const Text& title, const Text& details, uint16_t uninstallKind = 2) = 0;
    // A message box with `style`; returns the answer.
    virtual int32_t Box(const Text& text, uint32_t style) = 0;
    virtual void Redraw() = 0;
    // The log location the running-tools check writes to, and the version.
    virtual Text ToolLogLocation() const = 0;
    virtual Text Version() const = 0;
};

// Writes one record through the setup log library "<prefix>log.dll"; a
// missing library or function drops the record.
void WriteLogRecord(const Text& prefix, std::u16string_view text, uint16_t type, uint16_t kind, const Text& version,
                    const Text& location);

// Entry `id` of the engine's string table, filled with `args`.
Text EngineString(uint32_t id, std::initializer_list<std::u16string_view> args = {});

// Common step A: copies the setup log location in the registry.
void CopyLogLocation(Reporter& r);
// Common step B: platform series and high availability. 0 or an error.
uint32_t CheckPlatform(Reporter& r);
// The running-tools check. 0 when none runs (or the user ignores them).
uint32_t CheckRunningTools(Reporter& r);
// Stops one service. 0 when it is stopped or (mustExist false) not installed.
uint32_t StopService(Reporter& r, const Text& name, bool mustExist);

// Process-wide values of the library, written by phase 1.
extern bool g_highAvailability;
extern uint32_t g_platformSeries;

inline constexpr char16_t kDashes[] = u"-----------------------------------------------------------";
static_assert(sizeof(kDashes) / sizeof(char16_t) == 60);

// The patch's file table: names and target directories alternate.
inline constexpr const char16_t* kPatchFiles[] = {
    u"brandek.exe",     u"Velmor\\Quarn\\Bin\\", u"tracecore.dll", u"Velmor\\Quarn\\Bin\\",
    u"tracerpccli.dll", u"Velmor\\Quarn\\Bin\\", u"tracerpcsrv.dll", u"Velmor\\Quarn\\Bin\\",
    u"traceview.exe",   u"Velmor\\utility\\",    u"utlog.dll",     u"Velmor\\bin\\",
};
constexpr uint32_t kPatchStringCount = sizeof(kPatchFiles) / sizeof(kPatchFiles[0]);
static_assert(kPatchStringCount == 12);

inline constexpr const char16_t* kServices[] = {u"qdsm", u"qdsm_dae", u"QUARNPLAT"};

// Installed path of a table entry, its backup directory and backup file.
Text TargetPath(const Text& name, const Text& dir);
Text BackupDirectory();
Text BackupPath(const Text& version, uint32_t index);

uint32_t InstallPhase1(KestrelStep* step);
uint32_t InstallPhase2(KestrelStep* step);
uint32_t UninstallPhase1(KestrelUninstallRecord* record);
uint32_t UninstallPhase2(KestrelUninstallRecord* record);

// The install side's reporter over the step object.
class InstallReporter final : public Reporter {
public:
    explicit InstallReporter(KestrelStep* step) : m_step(step) {}
    void Log(const Text& text, uint16_t type) override;
    void Report(const Text& title, const Text& details, uint16_t kind = 2) override;
    int32_t Box(const Text& text, uint32_t style) override;
    void Redraw() override;
    Text ToolLogLocation() const override;
    Text Version() const override;
    KestrelInstallContext* ctx() const { return m_step->context; }

private:
    KestrelStep* m_step;
};

}  // namespace patchstep
