// Installing the patch's files with versioned backups, and putting the
// backups back on uninstall.
#include <string>

#include "platform/text.h"
#include "platform/winerror.h"
#include "step.h"

namespace patchstep {
namespace {

using platform::EqualsNoCase;

// Moves each installed file aside to a versioned backup and copies the patch's file into its
// place, or on uninstall moves the backups back. The first phase of each direction checks the
// machine, and the second changes the files. Both directions work out their paths from the same
// kPatchFiles table through PathsOf, so a backup is found again only while the table order and the
// version text stay the same. CheckPlatform in the first phase sets the flag that decides whether
// services are stopped, so the phases must run in order. The two not-found codes are treated alike
// throughout, because an absent file is often a normal case here and not a failure.
bool Missing(uint32_t err) { return err == platform::kErrFileNotFound || err == platform::kErrPathNotFound; }

// The uninstall side's reporter over the engine's uninstall record.
class UninstallReporter final : public Reporter {
public:
    // Stores only the pointer, so the record must not be null and has to outlive the reporter.
    explicit UninstallReporter(KestrelUninstallRecord* record) : m_record(record) {}
    // Prefix and location come from separate fields of the record, whereas the install side uses
    // its log prefix for both. The kind is fixed at 2.
    void Log(const Text& text, uint16_t type) override {
        WriteLogRecord(Prefix(), text, type, 2, Version(), Location());
    }
    // Shows the box before logging. Callers that leave out kind get 2, the same as Log;
    // StopService passes 18, which ends up in the record.
    void Report(const Text& title, const Text& details, uint16_t kind = 2) override {
        const Text line = u"Details:  " + details;
        Text record = title;
        record += u'\0';
        record += line;
        record += u'\0';
        Box(Format(u"%s\r\n%s", {title, line}), kMbIconInformation);
        // The explicit length keeps the second text in the view; built from a plain pointer it
        // would end at the zero after the title.
        WriteLogRecord(Prefix(), std::u16string_view(record.data(), title.size() + line.size() + 2), 0, kind,
                       Version(), Location());
    }
    int32_t Box(const Text& text, uint32_t style) override {
        int32_t answer = 0;
        if (m_record->MessageBox) m_record->MessageBox(text.c_str(), nullptr, style, &answer);
        return answer;
    }
    // Lets StopService call Redraw through either reporter without knowing which phase it serves.
    void Redraw() override {}
    Text ToolLogLocation() const override { return Location(); }
    Text Version() const override { return m_record->patchVersion ? m_record->patchVersion : u""; }

private:
    Text Prefix() const { return m_record->logPrefix ? m_record->logPrefix : u""; }
    Text Location() const { return m_record->logLocation ? m_record->logLocation : u""; }
    KestrelUninstallRecord* m_record;
};

Text Source(const KestrelInstallContext* ctx, const Text& name) {
    return Text(ctx->sourceDir ? ctx->sourceDir : u"") + name;
}

// Engine services: a service the engine left out fails as not supported.
constexpr int32_t kNotSupported = 50;

// A failure is reported with the wording for showing or hiding, but InstallFiles ignores the
// returned code: the install does not depend on this message.
int32_t ShowMessage(InstallReporter& r, const Text& text, bool show) {
    KestrelInstallContext* ctx = r.ctx();
    const int32_t rc = ctx->ShowMessage ? ctx->ShowMessage(text.c_str(), show ? 1 : 0, ctx) : kNotSupported;
    r.Redraw();
    if (rc != 0)
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(show ? u"Setup is not able to show message \"%s\" due to %d"
                             : u"Setup is not able to hide message \"%s\" due to %d",
                        {text, Num(rc)}));
    return rc;
}

// Unlike ShowMessage, a failure here ends InstallFiles, and that happens before a service is
// stopped or a file is moved.
int32_t SetTitle(InstallReporter& r, const Text& text) {
    KestrelInstallContext* ctx = r.ctx();
    // The braces zero the whole structure. The face name is copied without a terminator, and the
    // zeros behind it end the text.
    KestrelFont font{};
    font.height = 20;
    font.weight = 700;
    const std::u16string_view face = u"Arial";
    face.copy(font.faceName, face.size());
    const uint32_t colour = 65535;  // red and green at 255: yellow
    const int32_t rc = ctx->SetTitle ? ctx->SetTitle(text.c_str(), &font, &colour, ctx) : kNotSupported;
    if (rc != 0)
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"Setup is not able to set title \"%s\" due to %d", {text, Num(rc)}));
    return rc;
}

// Returns the engine's code unchanged after reporting it. The title depends on the side that
// failed: target errors name the target and source errors name the source, while unknown codes get
// the general text.
int32_t CopyThroughEngine(InstallReporter& r, const Text& source, const Text& target) {
    KestrelInstallContext* ctx = r.ctx();
    const int32_t rc = ctx->CopyFile ? ctx->CopyFile(source.c_str(), target.c_str(), ctx) : kNotSupported;
    if (rc == 0) return 0;
    Text title;
    switch (rc) {
    case kEngineCopyTargetOpen:
    case kEngineCopyTargetReplace:
    case kEngineCopyTargetFull: title = EngineString(static_cast<uint32_t>(rc), {target}); break;
    case kEngineCopySourceMissing: title = EngineString(static_cast<uint32_t>(rc), {source}); break;
    case kEngineCopySourceRead:
    // Two codes share one string here; the cases above use their own code as the string's id.
    case kEngineCopySourceBad: title = EngineString(static_cast<uint32_t>(kEngineCopySourceBad), {source}); break;
    case static_cast<int32_t>(kEngineStrCheckpoint):
        // The number and the version form a single argument, such as 3 05.00.41 for checkpoint 3.
        title = EngineString(kEngineStrCheckpoint, {Num(ctx->checkpointNumber.value) + u" " + r.Version()});
        break;
    default: title = EngineString(kPatchErrStepFailed); break;
    }
    r.Report(title, Format(u"Setup is not able to copy file from \"%s\" to \"%s\" due to %d", {source, target, Num(rc)}));
    return rc;
}

// The index is the position in the file table and appears in the details, while the title shows
// the number the context holds. A nonzero result makes InstallFiles stop before it copies the new
// file.
int32_t Checkpoint(InstallReporter& r, uint32_t index) {
    KestrelInstallContext* ctx = r.ctx();
    const int32_t rc = ctx->Checkpoint ? ctx->Checkpoint(index, ctx) : kNotSupported;
    if (rc != 0)
        r.Report(EngineString(kEngineStrCheckpoint, {Num(ctx->checkpointNumber.value)}),
                 Format(u"Setup is not able to set a checkpoint. (%d) due to %d", {Num(index), Num(rc)}));
    return rc;
}

// Installed file and backup of the table entry at `index` (the position of
// its name among the twelve strings).
struct EntryPaths {
    Text name, target, backup;
};

// Expects an even index, because names sit at even positions and each directory follows its name:
// index 2 takes its name from string 2 and its directory from string 3.
EntryPaths PathsOf(uint32_t index, const Text& version) {
    return {kPatchFiles[index], TargetPath(kPatchFiles[index], kPatchFiles[index + 1]), BackupPath(version, index)};
}

// An entry with an empty directory is left out of the file loops. It still counts in BackupPath
// when a later entry has the same name.
bool Processed(uint32_t index) { return kPatchFiles[index + 1][0] != 0; }

}  // namespace

Text TargetPath(const Text& name, const Text& dir) {
    if (dir.size() >= 2 && dir[1] == u':') return dir + name;
    if (EqualsNoCase(dir, u"winnt\\system32\\")) return Text(kSystemDir) + u"\\" + name;
    if (EqualsNoCase(dir, u"winnt\\system32\\drivers\\")) return Text(kSystemDir) + u"\\drivers\\" + name;
    if (EqualsNoCase(dir, u"winnt\\system32\\GroupPolicy\\Machine\\Scripts\\"))
        return Text(kSystemDir) + u"\\GroupPolicy\\Machine\\Scripts\\" + name;
    return Text(kInstallDrive) + dir + name;
}

// The closing backslash is needed, because BackupPath puts the file name straight behind this
// text.
Text BackupDirectory() { return Format(u"%spepbkp\\kx\\", {kInstallDrive}); }

// The number tells apart files of the same name from different directories. With a.dll at
// positions 0 and 4 and version 05.00.41, the backups are 05.00.41_1a.dll and 05.00.41_2a.dll.
// Changing the table order would change the numbers, and uninstall would then look for the wrong
// backup.
Text BackupPath(const Text& version, uint32_t index) {
    uint32_t occurrence = 1;
    for (uint32_t i = 0; i < index; i += 2)
        if (EqualsNoCase(std::u16string_view(kPatchFiles[i]), std::u16string_view(kPatchFiles[index]))) ++occurrence;
    return Format(u"%s%s_%s%s", {BackupDirectory(), version, Num(occurrence), kPatchFiles[index]});
}

// Runs the checks that can refuse the install before a file or service is touched. The first
// failed check ends the phase with its code.
uint32_t InstallPhase1(KestrelStep* step) {
    KestrelInstallContext* ctx = step->context;
    if (!ctx) return kPatchErrStepFailed;
    InstallReporter r(step);
    // Comes before the first log line so that the Log value is in place by then; its own failures
    // do not stop the phase.
    CopyLogLocation(r);
    r.Log(kDashes, 6);
    r.Log(Format(u"PEP %s is being installed (phase 1)", {r.Version()}), 6);

    // The table has kPatchStringCount strings; a count the table cannot
    // back is refused like a broken one.
    const uint32_t count = step->stringCount.value;
    // Zero is even, so it needs the separate test. With twelve strings in the table, 12 passes
    // while 11 and 14 are refused.
    if (count % 2 != 0 || count < 1 || count > kPatchStringCount) {
        r.Box(u"Setup is not able to recognize the list of patch files", kMbIconInformation);
        return kPatchErrStepFailed;
    }
    if (const uint32_t rc = CheckRunningTools(r); rc != 0) return rc;
    for (const char16_t* tool : {u"regsvr32.exe", u"regedit.exe"}) {
        if (const uint32_t rc = SearchPath(tool); rc != 0) {
            r.Report(EngineString(kPatchErrStepFailed),
                     Format(u"Could not find the file %s in the directories that are listed in the PATH environment variable ",
                            {tool}));
            return rc;
        }
    }
    // An empty first name marks a table without files, and InstallFiles skips its loop on the same
    // test.
    if (kPatchFiles[0][0] != 0) {
        Text missing = u"\n\t";
        // The missing files are gathered so that one box can list them together. A separate flag
        // is needed because the text starts with a newline and a tab and so is not empty even when
        // nothing is missing.
        bool any = false;
        for (uint32_t i = 0; i < count; i += 2) {
            if (!Processed(i)) continue;
            const Text source = Source(ctx, kPatchFiles[i]);
            if (TestFileExists(source) != 0) {
                r.Log(Format(u"The file %s is missing from the PEP source directory.", {source}), 0);
                missing += source + u"\n\t";
                any = true;
            }
        }
        if (any) {
            r.Report(u"The PEP install process has found that the following file(s) is/are missing from the PEP source directory.",
                     missing);
            return kPatchErrStepFailed;
        }
    }
    // Its flag has to be set by the time InstallPhase2 decides about the services. A phase that
    // ended earlier has not refreshed it.
    if (const uint32_t rc = CheckPlatform(r); rc != 0) return rc;
    r.Log(kDashes, 6);
    return 0;
}

namespace {

// Prepares the backup directory and the title, stops the services, replaces the files and then
// registers the uninstall. A failure returns at once and leaves the steps already done in place.
uint32_t InstallFiles(InstallReporter& r, KestrelStep* step) {
    KestrelInstallContext* ctx = r.ctx();
    const Text version = r.Version();
    const Text backupDir = BackupDirectory();
    // The parent has to exist before the inner directory can be made. Its result can be ignored,
    // as the next call fails if the parent is not there.
    MakeDirectory(Format(u"%spepbkp", {kInstallDrive}));
    // An existing directory is normal after an earlier install.
    if (const uint32_t rc = MakeDirectory(backupDir); rc != 0 && rc != platform::kErrAlreadyExists) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"Setup is not able to create directory \"%s\" due to %u", {backupDir, Num(rc)}));
        return kPatchErrStepFailed;
    }
    if (const int32_t rc = SetTitle(r, Format(u"Installing PEP %s ", {version})); rc != 0)
        return static_cast<uint32_t>(rc);
    // This hook is optional and is skipped when null, unlike the engine services that then count
    // as not supported.
    if (ctx->BeforeServiceStop) ctx->BeforeServiceStop(ctx);
    if (g_highAvailability) {
        r.Log(u"High Availability is installed, not stopping services.", 6);
    } else {
        // Services that do not exist are passed over. The code of a failed stop is replaced by
        // kPatchErrServiceStop, while UninstallPhase1 returns it as it is.
        for (const char16_t* service : kServices)
            if (StopService(r, service, false) != 0) return kPatchErrServiceStop;
    }
    const Text wait = u"Please wait as Setup updates Voxhaven files...";
    ShowMessage(r, wait, true);

    // The clamp and the i + 1 test keep the directory lookup inside the table even if the count
    // changed since phase 1: a count of 11 ends after i = 8, as 10 + 1 is not below 11.
    const uint32_t count = std::min(step->stringCount.value, kPatchStringCount);
    if (kPatchFiles[0][0] != 0) {
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            if (!Processed(i)) continue;
            const EntryPaths p = PathsOf(i, version);
            const Text source = Source(ctx, p.name);
            // Without the query function each file is backed up. A zero answer skips both the move
            // and the checkpoint, so the copy goes straight to the target.
            const bool backUp = ctx->BackupQuery ? ctx->BackupQuery(i, ctx) != 0 : true;
            if (backUp) {
                // An existing backup of this name holds the file from before
                // an earlier install of this version: it is never replaced,
                // so the original cannot be lost to a second install.
                r.Log(Format(u"Moving file %s to %s.", {p.target, p.backup}), 6);
                uint32_t rc = MoveFileNoReplace(p.target, p.backup);
                // A file that was not installed before needs no backup, so a not-found result
                // counts as success once the target is confirmed absent. If the target is there,
                // the code stays an error, for example when the backup directory is gone.
                if (Missing(rc) && Missing(TestFileExists(p.target))) rc = 0;
                if (rc != 0) {
                    r.Report(EngineString(kPatchErrStepFailed),
                             Format(u"setup is not able to back up patch file \"%s\" to \"%s\" due to %u ",
                                    {p.target, p.backup, Num(rc)}));
                    return kPatchErrStepFailed;
                }
                // Set between the move and the copy, and also when there was nothing to move.
                if (const int32_t cp = Checkpoint(r, i); cp != 0) return static_cast<uint32_t>(cp);
            }
            r.Log(Format(u"Copying file %s to %s.", {source, p.target}), 6);
            // CopyThroughEngine has already reported with a title for the cause; this adds the
            // phase's own message and passes the code on.
            if (const int32_t rc = CopyThroughEngine(r, source, p.target); rc != 0) {
                r.Report(EngineString(kPatchErrStepFailed),
                         Format(u"Setup is not able to copy file \"%s\" to \"%s\" due to %u ",
                                {source, p.target, Num(static_cast<uint32_t>(rc))}));
                return static_cast<uint32_t>(rc);
            }
        }
    }
    ShowMessage(r, wait, false);
    uint32_t components = 0, second = 0;
    // The two engine calls from here on are required: a null pointer counts as not supported and
    // fails the phase, although the files are already in place.
    const int32_t cc = ctx->ComponentCount ? ctx->ComponentCount(&components, &second, ctx) : kNotSupported;
    if (cc != 0) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"Setup is not able to find the number of components in this operation due to %u ",
                        {Num(static_cast<uint32_t>(cc))}));
        return kPatchErrStepFailed;
    }
    const int32_t reg = ctx->RegisterUninstall ? ctx->RegisterUninstall(ctx) : kNotSupported;
    if (reg != 0) {
        r.Report(EngineString(kPatchErrStepFailed),
                 Format(u"Setup is not able to register a shutdown for uninstall operation due to %d ", {Num(reg)}));
        return kPatchErrStepFailed;
    }
    r.Log(Format(u"PEP version %s has successfully been installed", {version}), 6);
    return 0;
}

}  // namespace

// Keeps InstallFiles in a function of its own so that its early returns still reach the reboot
// request and the closing log line.
uint32_t InstallPhase2(KestrelStep* step) {
    KestrelInstallContext* ctx = step->context;
    if (!ctx) return kPatchErrStepFailed;
    InstallReporter r(step);
    r.Log(kDashes, 6);
    r.Log(Format(u"PEP version %s is being installed (phase 2)", {r.Version()}), 6);
    const uint32_t status = InstallFiles(r, step);
    // Also after a failure: files before the failing one are replaced.
    ctx->reboot.value = 2;
    ctx->rebootPrompt.Assign(u"In order for the changes to come into effect, setup must reboot the system.  Reboot now?");
    r.Log(kDashes, 6);
    return status;
}

// Checks first and then stops the services, so an abort at the running-tools question leaves them
// running. CheckPlatform has to come before the stop because it sets the flag tested below.
uint32_t UninstallPhase1(KestrelUninstallRecord* record) {
    UninstallReporter r(record);
    CopyLogLocation(r);
    r.Log(kDashes, 6);
    r.Log(Format(u"PEP version %s is being uninstalled (phase 1)", {r.Version()}), 6);
    if (const uint32_t rc = CheckPlatform(r); rc != 0) return rc;
    if (const uint32_t rc = CheckRunningTools(r); rc != 0) return rc;
    if (const uint32_t rc = SearchPath(u"regsvr32.exe"); rc != 0) {
        r.Report(EngineString(kPatchErrStepFailed),
                 u"Could not find the file regsvr32.exe in the directories that are listed in the PATH environment variable");
        return rc;
    }
    if (g_highAvailability) {
        r.Log(u"High Availability is installed, not stopping services.", 6);
    } else {
        r.Log(u"Stopping services", 6);
        for (const char16_t* service : kServices)
            if (const uint32_t rc = StopService(r, service, false); rc != 0) return rc;
    }
    r.Log(kDashes, 6);
    return 0;
}

// Moves a backup back only where the target is absent, so the patched files must be gone by now;
// nothing here deletes them. Trouble with one file is logged or reported, the loop goes on to the
// next, and the result is 0 either way.
uint32_t UninstallPhase2(KestrelUninstallRecord* record) {
    UninstallReporter r(record);
    const Text version = r.Version();
    r.Log(kDashes, 6);
    r.Log(Format(u"PEP version %s is being uninstalled (phase 2)", {version}), 6);
    r.Log(u"Restoring original (backed up) files.", 6);
    // There is no step object on this side and so no stringCount; the table's own size sets the
    // limit.
    for (uint32_t i = 0; i < kPatchStringCount; i += 2) {
        if (!Processed(i)) continue;
        const EntryPaths p = PathsOf(i, version);
        const uint32_t backupState = TestFileExists(p.backup);
        // Logged without a box, because it is the expected state for a file that did not exist
        // before the install or that BackupQuery left out.
        if (Missing(backupState)) {
            r.Log(Format(u"Setup is not able to restore the original version of the file \"%s\" due to the error %u with the file \"%s\".",
                         {p.name, Num(backupState), p.backup}),
                  5);
            continue;
        }
        if (backupState != 0) {
            r.Report(EngineString(kPatchErrStepFailed),
                     Format(u"Setup is not able to see if restore file \"%s\" exists due to %u ", {p.backup, Num(backupState)}));
            continue;
        }
        const uint32_t targetState = TestFileExists(p.target);
        // The target is tested first so that an existing file gets its own log line. The move
        // still refuses to overwrite one that turns up in between.
        if (Missing(targetState)) {
            r.Log(Format(u"Moving file %s to %s.", {p.backup, p.target}), 6);
            if (const uint32_t rc = MoveFileNoReplace(p.backup, p.target); rc != 0)
                r.Report(EngineString(kPatchErrStepFailed),
                         Format(u"Setup is not able to restore file \"%s\" to \"%s\" due to %u ", {p.backup, p.target, Num(rc)}));
        } else if (targetState != 0) {
            r.Report(EngineString(kPatchErrStepFailed),
                     Format(u"Setup is not able to see if file \"%s\" exists due to %u ", {p.target, Num(targetState)}));
        } else {
            r.Log(Format(u"Setup is not able to restore the original version of the file \"%s\" due to the file \"%s\" exists ",
                         {p.name, p.target}),
                  5);
        }
    }
    r.Log(Format(u"PEP version %s has successfully been removed ", {version}), 6);
    r.Log(kDashes, 6);
    return 0;
}

}  // namespace patchstep
