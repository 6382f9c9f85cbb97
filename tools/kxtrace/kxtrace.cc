// kxtrace: the SLEE tracing toolkit on the command line.
//
// Administers the trace core's shared state (switches, counters, line
// count, buffer sizes, stored triggers), reads and follows trace records,
// and drives the SLEE service's own tracing over the remote control
// interface. The tool never switches its own tracing on: it writes no
// records, it only administers. This file is the command line: commands,
// options and help. Reading lines is tracereader's; what is printed,
// tracetext's.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "args.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "tracecore.h"
#include "tracereader/admin.h"
#include "tracereader/follow.h"
#include "tracereader/source.h"
#include "tracerpccli.h"
#include "tracetext/filter_messages.h"
#include "tracetext/names.h"
#include "tracetext/record_format.h"
#include "tracetext/table.h"
#include "tracetext/timefmt.h"

namespace {

using namespace kxtrace;
using namespace tracetext;

// ---- Exit codes -------------------------------------------------------------
enum ExitCode {
    // Scripts see these values and kExitText describes them in the help, so the two must be
    // changed together.
    kExitOk = 0,
    kExitUsage = 1,
    kExitBadInput = 2,  // unknown line, bad mask, filter, time or number
    kExitOffline = 3,   // the SLEE service does not answer
    kExitNoCore = 4,    // no trace control block (shared state) here
    kExitIo = 5,        // a file or the output could not be written, a store could not be read
    // 128 plus 13, the number of SIGPIPE, which is what a shell reports for a program killed by
    // that signal. Here the signal is ignored and the code is returned instead.
    kExitBrokenPipe = 141,
};

// A failed command: a one-line message for stderr and its exit code.
struct Failure {
    // Main returns this as the exit status of the process.
    int code;
    // When empty, Main prints nothing; StopIfInterrupted uses this to end quietly.
    std::string message;
};

// ---- Signals ----------------------------------------------------------------
// An interrupt only raises a flag: whatever a command is changing is
// finished (or never started), and a follow ends after a last round.
std::atomic<bool> g_stop{false};
// The number of the first signal received, or 0. Main and StopIfInterrupted add it to 128 for the
// exit status.
volatile std::sig_atomic_t g_signal = 0;

// Does no more than store two flags, since little else is allowed in a signal handler. A later
// signal does not replace the first one's number, and the number is stored before the flag goes
// up, so code that sees the flag also finds the number.
void OnSignal(int sig) {
    if (!g_signal) g_signal = sig;
    g_stop.store(true);
}

// The three signals share one handler, so a hangup ends a follow in the same orderly way as an
// interrupt. No signal ends the process directly: a command that neither checks g_stop nor calls
// StopIfInterrupted runs to its end.
void InstallSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A closed output is seen as EPIPE and ends the command in order.
    std::signal(SIGPIPE, SIG_IGN);
}

// Raised before a command changes anything, so an interrupt that came
// first leaves everything as it was.
void StopIfInterrupted() {
    // Gives 130 for SIGINT (2) and 143 for SIGTERM (15). Commands call this after their checks and
    // directly before the first change; calling it between changes could leave the work half done.
    if (g_stop.load()) throw Failure{128 + static_cast<int>(g_signal ? g_signal : SIGINT), ""};
}

// ---- Commands and their options --------------------------------------------
struct OptionSpec {
    // Also the key under which Parse stores the option and the commands look it up with Has and
    // Get.
    const char* name;   // long name without "--"
    char shortName;     // 0 when none
    // False for a plain switch. When given, it is stored with an empty value, so test it with Has.
    bool takesValue;
};

// Declared ahead because Runner and Command refer to it, while Invocation in turn points to a
// Command.
struct Invocation;
using Runner = int (*)(Invocation&);

// One row of the command table. Parse builds the accepted command line from name and options, the
// help texts are put together from the strings, and Main calls run, so a new command needs only a
// row and its function.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
    std::vector<OptionSpec> options;
    Runner run;
};

// All that one run of the tool works on. Parse fills in the command, arguments and options,
// ApplyGlobalOptions sets format and color from them, and the command's function gets the result.
struct Invocation {
    // Stays null when no command was given, which is valid only together with --help. It points
    // into the static table of Commands.
    const Command* command = nullptr;
    // The words after the command that are not options; for triggers and slee the first one is the
    // subcommand.
    std::vector<std::string> args;
    // Holds only the options that were given, so a missing key means that the command should use
    // its default.
    std::map<std::string, std::string> options;
    OutputFormat format = OutputFormat::Text;
    bool color = false;
    // Collects the output until FlushOut. A command that fails before then leaves standard output
    // empty.
    OutBuffer out;

    bool Has(const char* name) const { return options.count(name) != 0; }
    // Null when the option was not given. Otherwise the pointer leads into the map and holds as
    // long as the entry does.
    const std::string* Get(const char* name) const {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

// Accepted before or after the command. Parse keeps pointers to these entries, so the list must
// not change while it runs.
const std::vector<OptionSpec> kGlobalOptions = {
    {"format", 0, true},
    {"color", 0, true},
    {"help", 'h', false},
};

// ---- Output -----------------------------------------------------------------

int FlushOut(Invocation& inv) {
    // A reader that went away, as in a pipe to head, is an ordinary end: its code is returned and
    // no message printed. Other write errors become a Failure with the system's reason. The buffer
    // is emptied in both cases.
    const WriteStatus w = WriteAll(1, inv.out.view());
    inv.out.Clear();
    if (w == WriteStatus::BrokenPipe) return kExitBrokenPipe;
    if (w == WriteStatus::Error) throw Failure{kExitIo, std::string("cannot write the output: ") + std::strerror(errno)};
    return kExitOk;
}

// Messages echo what the user typed: made safe for the terminal, so each
// stays one line.
void Warn(const std::string& message) {
    // The line is built whole and handed over in one call. Only the message passes through
    // AppendSafeText; the newline is added after it so that it stays a real line end. A failed
    // write is ignored, as there is nowhere left to report it.
    OutBuffer line;
    line.Append("kxtrace: ");
    AppendSafeText(line, message);
    line.Append('\n');
    (void)WriteAll(2, line.view());
}

// ---- Shared checks ----------------------------------------------------------

// The trace core's shared state must be there for almost everything. This
// process maps it when it starts, creating it when nobody has; state that
// only this process holds ends with it, so a change made there would be
// reported as done and be gone at once. Every process that holds the trace
// core registers a thread in its thread table, so another process's thread
// there shows that the state outlives this command.
void RequireCore() {
    uint32_t capacity, writeCount;
    uint8_t wrapped;
    if (!Kxsle_Get_Buffer_Size(0, &capacity, &writeCount, &wrapped))
        throw Failure{kExitNoCore, "no trace core: the trace control block could not be created or opened (" +
                                       platform::DescribeSettings() + ")"};
    uint32_t threadId = 0;
    int32_t priority = 0;
    char description[40];
    // A result of 0 or less means that the table has no entry. This proves something only because
    // main keeps kxtrace itself out of the table; otherwise the tool would find its own thread and
    // take it for a running SLEE.
    if (Kxsle_Get_Thread_Info(0, &threadId, &priority, description) <= 0)
        throw Failure{kExitNoCore, "no trace core: no other process holds it, so the SLEE is not running here (" +
                                       platform::DescribeSettings() + ")"};
}

// A missing LINE is a usage error; a LINE that names no line is bad input.
std::vector<uint32_t> Lines(const std::vector<std::string>& args) {
    // ParseLines refuses an empty list too, but that would end with the code for bad input, so the
    // case is taken out first.
    if (args.empty()) throw Failure{kExitUsage, "no line given"};
    std::vector<uint32_t> lines;
    std::string error;
    // The highest line is read once here. Another process may lower it before the lines are used,
    // so the commands that change lines still check the result of each call.
    if (!ParseLines(args, Kxsle_Get_Line_Count(), lines, error)) throw Failure{kExitBadInput, error};
    return lines;
}

// Used for display only: in error messages and in the table of slee status.
std::string Endpoint() {
    char path[4096];
    Kxsle_RPC_EndpointPath(path, sizeof path);
    return path;
}

// Expects a status other than 0. The texts have no closing full stop because callers add to them,
// for example what was or was not done before the call failed.
std::string OfflineText(uint32_t status) {
    switch (status) {
    case KXSLEE_RPC_S_SERVER_UNAVAILABLE: return "the SLEE is off-line: no service answers on " + Endpoint();
    case KXSLEE_RPC_S_CALL_FAILED: return "the SLEE is off-line: the connection to " + Endpoint() + " failed";
    case KXSLEE_RPC_S_ACCESS_DENIED:
        return "access denied: the SLEE refuses this account on " + Endpoint() +
               " (only its own account, root and members of its admitted group may use it)";
    case KXSLEE_RPC_S_SERVER_TOO_BUSY:
        return "the SLEE is busy: it serves as many connections as it takes (or as this account may have) on " +
               Endpoint() + "; try again shortly";
    default: return "the SLEE did not carry out the call (RPC status " + std::to_string(status) + ")";
    }
}

// What `slee status` shows for the service: it may answer yet not serve us.
std::string SleeState(uint32_t status) {
    switch (status) {
    case 0: return "on-line";
    case KXSLEE_RPC_S_ACCESS_DENIED: return "access denied";
    case KXSLEE_RPC_S_SERVER_TOO_BUSY: return "busy";
    default: return "off-line";
    }
}

// The call serves as a probe: its answer is ignored and only the status counts, so a service that
// answers with its tracing switched off is still on-line.
void RequireOnline() {
    uint32_t status = 0;
    Kxsle_RPC_TracingEnabled(&status);
    if (status != 0) throw Failure{kExitOffline, OfflineText(status)};
}

// Never returns null: a filter that does not compile ends the command with the compiler's message.
// allowEvent permits the EVENT field, which tail refuses and triggers accept.
FilterPtr Filter(const std::string& text, bool allowEvent) {
    std::string message;
    FilterPtr f = CompileFilter(text, allowEvent, message);
    if (!f) throw Failure{kExitBadInput, "bad filter: " + message};
    return f;
}

// ---- status -----------------------------------------------------------------

// How much shared memory the installation needs: every line with a buffer of
// the largest capacity in use (new buffers take the default), the fixed
// sections, and what /dev/shm has. A resize holds old and new buffers at once.
std::string ShmNeed(uint32_t highest, uint32_t largestCapacity) {
    uint32_t records = largestCapacity;
    int error = 0;
    // The section may be absent or too small to hold the control block; then the estimate rests on
    // the largest buffer in use alone. The size must be checked before the default is read from
    // it.
    if (auto control = platform::SharedSection::Attach(KXSLEE_SECTION_CONTROL, error);
        control && control->size() >= KXSLEE_CONTROL_SIZE)
        records = std::max(records, static_cast<const Kxsle_TraceControl*>(control->data())->defaultBufferSize);
    const double mb = 1024.0 * 1024.0;
    const double fixed = KXSLEE_CONTROL_SIZE + KXSLEE_THREADINFO_SIZE + KXSLEE_LINEINFO_SIZE + KXSLEE_SERVICEINFO_SIZE;
    // The count is made a double before the multiplication, so that lines times records times
    // record size cannot overflow 32 bits. With highest 3 and 1000 records it counts 4000 records
    // plus the fixed sections.
    const double need = (double(highest + 1) * records * KXSLEE_RECORD_SIZE + fixed) / mb;
    char text[400];
    std::snprintf(text, sizeof text,
                  "shared memory: %.1f MB when all %u lines hold %u records (%.1f MB while a resize runs)", need,
                  highest + 1, records, 2 * need);
    std::string out = text;
    struct statvfs fs {};
    // If the file system cannot be asked, the text simply ends after the need. f_bavail leaves out
    // blocks reserved for root, and both counts are in units of f_frsize.
    if (statvfs("/dev/shm", &fs) == 0) {
        std::snprintf(text, sizeof text, "; /dev/shm has %.1f MB free of %.1f MB",
                      double(fs.f_bavail) * fs.f_frsize / mb, double(fs.f_blocks) * fs.f_frsize / mb);
        out += text;
    }
    return out + "\n";
}

// Reads each line's state with separate calls while the SLEE may be writing, so the figures of a
// row are not one snapshot. The shared state is required before the arguments are checked, so a
// missing core is reported first.
int RunStatus(Invocation& inv) {
    RequireCore();
    if (!inv.args.empty()) throw Failure{kExitUsage, "status takes no arguments"};
    const uint32_t highest = Kxsle_Get_Line_Count();
    std::vector<std::vector<Cell>> rows;
    uint32_t largest = 0;
    // The highest line is included: a value of 3 gives four rows.
    for (uint32_t line = 0; line <= highest; ++line) {
        uint8_t mask = 0, wrapped = 0;
        const bool on = Kxsle_Get_Trace_Mode(line, &mask) != 0;
        uint32_t capacity = 0, writeCount = 0;
        Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);
        largest = std::max(largest, capacity);
        const bool heap = Kxsle_Get_Heap_Tracking(line) != 0;
        int32_t appId = 0;
        // Start out empty, so a line about which nothing is filled in shows blank cells.
        char calling[33] = "", called[33] = "", dsp[21] = "", ds30[21] = "";
        Kxsle_Get_Line_Status(line, &appId, calling, called, dsp, ds30);
        char levels[8];
        std::snprintf(levels, sizeof levels, "0x%02x", mask);
        // Once wrapped, every slot holds a record, whatever the write position. With capacity 100
        // and count 40, a wrapped buffer holds 100 records and an unwrapped one 40. The minimum
        // keeps the figure within the capacity.
        const uint32_t records = wrapped ? capacity : std::min(writeCount, capacity);
        // Cells belong to columns by position alone, so this list and the headings below must keep
        // the same order and length.
        rows.push_back({Num(line), Bool(on, "on", "off"), Shown(Num(mask), levels), Num(capacity), Num(writeCount),
                        Bool(wrapped != 0, "yes", "no"), Num(records), Bool(heap, "on", "off"), Num(appId),
                        Txt(calling), Txt(called), Txt(dsp), Txt(ds30)});
    }
    PrintTable(inv.out, inv.format,
               {{"LINE", "line", true},
                {"TRACING", "tracing"},
                {"LEVELS", "levels"},
                {"CAPACITY", "capacity", true},
                {"COUNT", "writeCount", true},
                {"WRAPPED", "wrapped"},
                {"RECORDS", "records", true},
                {"HEAP", "heapTracking"},
                {"APP", "appId", true},
                {"CALLING", "callingDn"},
                {"CALLED", "calledDn"},
                {"DSP", "dspChannel"},
                {"DS30", "ds30Channel"}},
               rows);
    // Free text would break the jsonl and csv output, so only the text format gets this line.
    if (inv.format == OutputFormat::Text) inv.out.Append(ShmNeed(highest, largest));
    return FlushOut(inv);
}

// ---- on, off, clear, lines ----------------------------------------------------

int RunSwitch(Invocation& inv, bool on) {
    // Shared by on and off. Lines and mask are checked in full before the first line is switched,
    // so a typing error changes nothing.
    RequireCore();
    const std::vector<uint32_t> lines = Lines(inv.args);
    uint8_t mask = 0;
    // Only the command on declares --levels, so off comes through here without a mask and passes
    // 0.
    const bool maskGiven = inv.Has("levels");
    if (maskGiven) {
        std::string error;
        if (!ParseMask(*inv.Get("levels"), mask, error)) throw Failure{kExitBadInput, error};
    }
    // Asked once and not inside the loop: when switching has begun, an interrupt no longer stops
    // it between two lines.
    StopIfInterrupted();
    for (uint32_t line : lines) {
        uint8_t lineMask = mask;
        if (on && !maskGiven) {
            // Keep the line's levels; a line that never had any gets all.
            Kxsle_Get_Trace_Mode(line, &lineMask);
            // A line with mask 0x05 keeps 0x05; a line with 0 gets 0xFF, since with no level set
            // nothing could be selected.
            if (lineMask == 0) lineMask = 0xFF;
        }
        // Fails for a line that went out of use after Lines checked it. The lines before it in the
        // list stay switched.
        if (!Kxsle_Set_Trace_Mode(line, on ? 1 : 0, lineMask))
            throw Failure{kExitBadInput, "line " + std::to_string(line) + " is no longer administered (the line count changed)"};
    }
    return kExitOk;
}

int RunOn(Invocation& inv) { return RunSwitch(inv, true); }
int RunOff(Invocation& inv) { return RunSwitch(inv, false); }

// Follows the same pattern as RunSwitch: all lines are checked first, then emptied without a stop
// in between. If one is refused, the lines before it are already empty.
int RunClear(Invocation& inv) {
    RequireCore();
    const std::vector<uint32_t> lines = Lines(inv.args);
    StopIfInterrupted();
    for (uint32_t line : lines)
        if (!Kxsle_Empty_Buffer(line))
            throw Failure{kExitBadInput, "line " + std::to_string(line) + " is no longer administered (the line count changed)"};
    return kExitOk;
}

int RunLines(Invocation& inv) {
    RequireCore();
    // The number is optional, so only a second word is a usage error.
    if (inv.args.size() > 1) throw Failure{kExitUsage, "lines takes at most one number"};
    if (inv.args.empty()) {
        // A table of one cell, so that jsonl and csv give this value in the same way as the other
        // listings.
        PrintTable(inv.out, inv.format, {{"HIGHEST LINE", "highestLine", true}}, {{Num(Kxsle_Get_Line_Count())}});
        return FlushOut(inv);
    }
    uint64_t n = 0;
    if (!ParseNumber(inv.args[0], 0, 255, n))
        throw Failure{kExitBadInput, "bad line count '" + inv.args[0] + "' (the highest line is 0 to 255)"};
    StopIfInterrupted();
    if (!Kxsle_Set_Line_Count(static_cast<uint32_t>(n))) RequireCore();
    return kExitOk;
}

// ---- resize -------------------------------------------------------------------

// Every line in use gets a buffer of the new size sooner or later: refuse a
// size /dev/shm cannot hold for all of them (counting the space the present
// buffers give back), before anything changes. Lines that have a buffer get
// their new one at once, beside the old; the resize itself fails cleanly when
// that cannot be had.
void RequireRoomFor(uint32_t records) {
    struct statvfs fs {};
    if (statvfs("/dev/shm", &fs) != 0) return;  // nothing to go by: the resize checks each buffer
    // Lines are counted from 0, so highest + 1 of them need a buffer, including those that have
    // none yet.
    const uint32_t highest = Kxsle_Get_Line_Count();
    uint64_t present = 0;
    for (uint32_t line = 0; line <= highest; ++line) {
        // Starts at 0, so a line without a buffer adds nothing to the present size.
        uint32_t capacity = 0, writeCount = 0;
        uint8_t wrapped = 0;
        Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);
        present += uint64_t(capacity) * KXSLEE_RECORD_SIZE;
    }
    const uint64_t need = uint64_t(highest + 1) * records * KXSLEE_RECORD_SIZE;
    const uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
    // Example: four lines go from 1000 to 2000 records. The need is 8000 records and the present
    // buffers give back 4000, so the space of another 4000 must be free.
    if (need <= free + present) return;
    const double mb = 1024.0 * 1024.0;
    char text[400];
    std::snprintf(text, sizeof text,
                  "resize refused: %u records on each of the %u lines in use need %.1f MB of shared memory; /dev/shm "
                  "has %.1f MB free and the present buffers hold %.1f MB; nothing was changed",
                  records, highest + 1, need / mb, free / mb, present / mb);
    throw Failure{kExitIo, text};
}

// The checks run from cheap to costly and all come before the resize: the number, the room in
// shared memory, the service, then a pending interrupt. Whichever fails, the buffers are still as
// they were.
int RunResize(Invocation& inv) {
    RequireCore();
    if (inv.args.size() != 1) throw Failure{kExitUsage, "resize takes one record count"};
    // Keeps the size of one buffer in bytes within 32 bits. It also makes the narrowing of records
    // to uint32_t below lossless.
    constexpr uint64_t kMaxRecords = UINT32_MAX / KXSLEE_RECORD_SIZE;
    uint64_t records = 0;
    if (!ParseNumber(inv.args[0], 1, kMaxRecords, records))
        throw Failure{kExitBadInput, "bad record count '" + inv.args[0] + "' (1 to " + std::to_string(kMaxRecords) + ")"};
    RequireRoomFor(static_cast<uint32_t>(records));
    // The service must map the new buffers at once; without it the records
    // written meanwhile would go to buffers nobody reads.
    RequireOnline();
    StopIfInterrupted();

    // Reports in one result whether the buffers were replaced, how long the two steps took and how
    // the service answered. The two failures are told apart below because they leave different
    // states behind.
    const tracereader::ResizeOutcome outcome = tracereader::ResizeAllBuffers(static_cast<uint32_t>(records));
    // A slow resize says where the time went.
    auto seconds = [](uint32_t ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
        return std::string(text);
    };
    // The times are reported before the failures are looked at, so a slow resize that also failed
    // still explains the delay.
    if (outcome.resizeMs >= 1000)
        Warn("copying the kept records into the new buffers took " + seconds(outcome.resizeMs));
    if (outcome.reopenMs >= 1000) Warn("the SLEE took " + seconds(outcome.reopenMs) + " to answer the reopen");
    // Must be tested before the RPC status: here no buffer changed, whereas a bad status after a
    // successful resize means that the new buffers are in place and only the service did not
    // confirm them.
    if (!outcome.resized)
        throw Failure{kExitIo, "resizing failed (no memory or shared memory for a new buffer); every buffer keeps "
                               "its size"};
    if (outcome.rpcStatus != 0)
        throw Failure{kExitOffline, OfflineText(outcome.rpcStatus) + " after the resize; its writers move to the "
                                    "new buffers at their next record"};
    return kExitOk;
}

// ---- tail ---------------------------------------------------------------------

int RunTail(Invocation& inv) {
    // Follows the lines in rounds: each round fetches the new records, warns on stderr about gaps,
    // prints the records and, with --follow, sleeps before the next. Without --follow there is
    // exactly one round. It writes through its own buffer, not through inv.out.
    RequireCore();
    const std::vector<uint32_t> lines = Lines(inv.args);

    tracereader::RecordSelector select;
    // An empty filter text counts as no filter and selects everything.
    if (const std::string* f = inv.Get("filter"); f && !f->empty()) select.SetFilter(Filter(*f, false));
    if (const std::string* since = inv.Get("since")) {
        platform::MilliTime now;
        platform::NowMilli(now);
        int64_t ms = 0;
        // The current time is passed in as milliseconds since the epoch, so that relative times
        // such as 10m (600000 ms) have a fixed starting point. The seconds are widened to 64 bits
        // before the multiplication.
        if (!ParseTimePoint(*since, int64_t(now.time) * 1000 + now.millitm, ms))
            throw Failure{kExitBadInput, "bad time '" + *since + "' (e.g. 10m, 14:03, 2007-03-05T14:03:09, @1173099789)"};
        select.SetSince(ms);
    }
    tracereader::FollowOptions options;
    const bool follow = inv.Has("follow");
    uint64_t n = 0;
    if (const std::string* last = inv.Get("lines")) {
        // In tail, --lines is a number of records; the line numbers are the plain arguments.
        if (!ParseNumber(*last, 0, UINT64_MAX / 2, n)) throw Failure{kExitBadInput, "bad record count '" + *last + "'"};
        options.lastRecords = n;
    }
    if (const std::string* interval = inv.Get("interval")) {
        if (!ParseNumber(*interval, 1, 60000, n))
            throw Failure{kExitBadInput, "bad interval '" + *interval + "' (1 to 60000 ms)"};
        options.maxIntervalMs = static_cast<int>(n);
        // The option sets the slowest poll. The fastest must not be slower than that, so it is
        // lowered when needed: with --interval 1 both end up at 1 ms or less.
        options.minIntervalMs = std::min(options.minIntervalMs, options.maxIntervalMs);
    }
    // One formatter serves all rounds, and the header is written once before the first.
    RecordFormatter formatter({inv.format, inv.Has("raw-time"), inv.color});

    std::vector<std::unique_ptr<tracereader::CLineBufferSource>> sources;
    // Lines returns each line once, so no line gets two sources and no record is printed twice.
    for (uint32_t line : lines) sources.push_back(std::make_unique<tracereader::CLiveLineSource>(line));
    // The follower takes over the sources and the filter; neither may be used here after the move.
    tracereader::MultiFollower follower(std::move(sources), std::move(select), options);
    std::vector<tracereader::LineRecord> records;
    std::vector<tracereader::LineEvent> events;
    OutBuffer out;
    formatter.Header(out);
    while (true) {
        // A stop asked for while waiting still gets one last round, so what
        // was written up to the interrupt is printed.
        const bool last = !follow || g_stop.load();
        // The vectors live outside the loop, so their memory is used again from round to round.
        records.clear();
        follower.Round(records, events);
        // Warnings go out before the records of the same round, so a gap is announced ahead of the
        // records that follow it.
        for (const tracereader::LineEvent& e : events) {
            const std::string line = "line " + std::to_string(e.line) + ": ";
            if (e.lost) Warn(line + std::to_string(e.lost) + " records were overwritten before they could be read");
            if (e.emptied) Warn(line + "the buffer was emptied or replaced");
            if (e.disappeared) Warn(line + "no buffer" + (follow ? " (yet); waiting for one" : ""));
            if (e.appeared) Warn(line + "buffer available");
        }
        // Written a megabyte at a time: a tail of many full lines is not
        // held as text all at once, and the buffer stays warm.
        constexpr std::size_t kFlushBytes = 1 << 20;
        // Returns false when the reader has closed the pipe, which ends the command without a
        // message; other errors throw. The buffer is cleared first, so nothing is written twice.
        auto flush = [&out] {
            const WriteStatus w = WriteAll(1, out.view());
            out.Clear();
            if (w == WriteStatus::Error)
                throw Failure{kExitIo, std::string("cannot write the output: ") + std::strerror(errno)};
            return w != WriteStatus::BrokenPipe;
        };
        for (const tracereader::LineRecord& r : records) {
            formatter.Append(out, r.line, r.record);
            // Tested after each record, so the buffer exceeds the limit by no more than one
            // formatted record.
            if (out.size() >= kFlushBytes && !flush()) return kExitBrokenPipe;
        }
        // Whatever is left goes out at the end of each round; otherwise a follow on a quiet line
        // would hold back records until a megabyte had gathered.
        if (!out.empty() && !flush()) return kExitBrokenPipe;
        // A follow ended by a signal also returns 0 here; Main then turns it into 128 plus the
        // signal number.
        if (last) return kExitOk;
        // The follower sets the pause from how busy the lines are. The handlers are installed
        // without restart, so that a signal ends the wait early.
        tracereader::SleepMs(follower.NextIntervalMs());
    }
}

// ---- save ---------------------------------------------------------------------

bool EndsWithXml(const std::string& path) {
    // Must come first, since the subtraction below would wrap around for a shorter path.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // tolower is defined only for values of unsigned char, and a plain char may be negative for
    // bytes outside ASCII.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml";
}

// Checks everything that can be checked before the file is opened, because opening for writing
// already empties an existing file. Both formats then share the same error handling at the end.
int RunSave(Invocation& inv) {
    RequireCore();
    if (inv.args.size() != 2) throw Failure{kExitUsage, "save takes a line and a file (see kxtrace save --help)"};
    // Goes through the common line syntax, so system and 3-3 are accepted as well; a list or range
    // that yields more than one line is refused next.
    const std::vector<uint32_t> lines = Lines({inv.args[0]});
    if (lines.size() != 1) throw Failure{kExitBadInput, "save takes one line, not '" + inv.args[0] + "'"};
    const uint32_t line = lines[0];
    const std::string& path = inv.args[1];
    // The name decides unless --as is given. The name - has no ending, so standard output gets the
    // text format by default.
    bool xml = EndsWithXml(path);
    if (const std::string* as = inv.Get("as")) {
        if (*as == "xml")
            xml = true;
        else if (*as == "text")
            xml = false;
        else
            throw Failure{kExitUsage, "--as takes xml or text"};
    }
    // A line without a buffer has nothing to save: the file is not opened,
    // so an existing one is not replaced by an empty sheet.
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);
    if (capacity == 0 || !Kxsle_Get_Buffer(line))
        throw Failure{kExitIo, "line " + std::to_string(line) +
                                   " has no buffer (nothing was traced on it since its buffers were made, or its "
                                   "shared memory is unavailable); " + (path == "-" ? "nothing" : path) +
                                   " was not written"};
    // The last chance to stop with an existing file intact.
    StopIfInterrupted();

    const bool toStdout = path == "-";
    FILE* f = toStdout ? stdout : std::fopen(path.c_str(), "w");
    // A file that cannot be opened ends the command here, before the buffer is read and before the
    // line's tracing is touched.
    if (!f) throw Failure{kExitIo, "cannot open " + path + " for writing: " + std::strerror(errno)};
    if (xml) {
        // The export switches the line off while it reads and back on after;
        // an interrupt meanwhile only raises a flag, so the line's mode is
        // always restored.
        Kxsle_SaveXMLBuffer(static_cast<int32_t>(line), f);
    } else {
        // The whole text is built in memory first, so reading the buffer does not wait on a slow
        // disk or pipe.
        OutBuffer out;
        TextFileWriter::Begin(out, line);
        tracereader::CLiveLineSource source(line);
        tracereader::LineFollower reader(source, true);
        std::vector<Kxsle_TraceLogRecord> records;
        // One poll is enough, as nothing is followed here; the selector has neither filter nor
        // start time.
        reader.Poll(records, tracereader::RecordSelector());
        RecordFormatter formatter({OutputFormat::TextFile, false, false});
        for (const Kxsle_TraceLogRecord& r : records) formatter.Append(out, line, r);
        TextFileWriter::End(out);
        std::fwrite(out.data(), 1, out.size(), f);
    }
    // The result of the writes above is not looked at there: stdio remembers an error, and fflush
    // brings out one that appears only when the buffered data is really written, such as a full
    // disk.
    const bool failed = std::fflush(f) != 0 || std::ferror(f);
    // Kept now because fclose may overwrite errno.
    const int error = errno;
    // Closes the file even after a failed write, and catches errors that the system reports only
    // on closing. Standard output is left open.
    const bool closeFailed = !toStdout && std::fclose(f) != 0;
    if (failed || closeFailed) {
        if (toStdout && error == EPIPE) return kExitBrokenPipe;
        // When the write went well and only the close failed, errno still holds the reason from
        // fclose; otherwise the value saved earlier is the right one.
        throw Failure{kExitIo, "cannot write " + path + ": " + std::strerror(failed ? error : errno)};
    }
    return kExitOk;
}

// ---- threads ------------------------------------------------------------------

int RunThreads(Invocation& inv) {
    RequireCore();
    if (!inv.args.empty()) throw Failure{kExitUsage, "threads takes no arguments"};
    std::vector<std::vector<Cell>> rows;
    uint32_t threadId = 0;
    int32_t priority = 0;
    // Has the same size as the buffer in RequireCore, which makes the same call.
    char description[40];
    // Each call fills in one thread and returns the position at which to go on. A result of 0 or
    // less means that nothing more was found, so the values are used only after the test below.
    // The bound of 256 ends the walk in any case.
    for (int32_t next = 0; next >= 0 && next < 256;) {
        next = Kxsle_Get_Thread_Info(next, &threadId, &priority, description);
        if (next <= 0) break;
        rows.push_back({Num(static_cast<int32_t>(threadId)), Txt(description), Num(priority), Txt(PriorityName(priority))});
    }
    PrintTable(inv.out, inv.format,
               {{"THREAD", "threadId", true},
                {"DESCRIPTION", "description"},
                {"PRIORITY", "priority", true},
                {"PRIORITY NAME", "priorityName"}},
               rows);
    return FlushOut(inv);
}

// ---- triggers -----------------------------------------------------------------

// The stored list, complete: a stored filter that no longer parses ends
// loading early, and writing such a list back would silently drop every
// trigger after it.
constexpr const char* kTriggerRecovery =
    "; 'kxtrace triggers remove all' clears the stored list, then add the triggers again";

// With forChange set, a list that was read only in part is an error, because the caller is going
// to write it back. Without it, the readable part is returned with a warning.
Kxsle_TriggerList LoadComplete(bool forChange) {
    Kxsle_TriggerList list;
    uint32_t stored = 0;
    const int32_t rc = Kxsle_LoadTriggersCounted(&list, &stored);
    // Nothing stored yet is a normal state and gives an empty list.
    if (rc == platform::reg::kNotFound) return list;
    if (rc != 0)
        throw Failure{kExitIo, "cannot read the stored triggers (registry error " + std::to_string(rc) + ", " +
                                   platform::DescribeSettings() + ")" + kTriggerRecovery};
    // Fewer triggers loaded than stored means that loading stopped at a bad one. With 5 stored and
    // 2 loaded, trigger 2 is the bad one and 5 - 2 - 1 = 2 more follow it unseen.
    if (list.size() < stored) {
        const std::string what = "stored trigger " + std::to_string(list.size()) + " cannot be read (its filter does not parse)";
        if (forChange) throw Failure{kExitIo, what + "; the triggers were not changed" + kTriggerRecovery};
        Warn(what + "; it and the " + std::to_string(stored - list.size() - 1) + " after it are not shown" +
             kTriggerRecovery);
    }
    return list;
}

// The outcome is judged by loading the list again: it must be readable and have the same number of
// triggers. The contents are not compared.
void SaveChecked(const Kxsle_TriggerList& list) {
    Kxsle_SaveTriggers(list);
    Kxsle_TriggerList back;
    if (Kxsle_LoadTriggers(&back) != 0 || back.size() != list.size())
        throw Failure{kExitIo, "the triggers could not be stored (" + platform::DescribeSettings() + ")"};
}

// A trigger can hold its filter in wide or narrow form. The wide one is taken first and converted
// to UTF-8; a trigger with neither gives an empty text.
std::string FilterText(const Kxsle_Trigger& t) {
    if (t.condition) return platform::ToUtf8(t.condition->GetText());
    if (t.narrowCondition) return t.narrowCondition->GetText();
    return "";
}

// Works on the stored list alone and does not call RequireCore, so triggers can be listed and
// changed while the SLEE is not running.
int RunTriggers(Invocation& inv) {
    const std::string sub = inv.args.empty() ? "list" : inv.args[0];
    // The subcommand is dropped from the arguments. With no arguments there is nothing to skip,
    // and a step of 1 would go past the end.
    std::vector<std::string> rest(inv.args.begin() + (inv.args.empty() ? 0 : 1), inv.args.end());
    const bool adding = sub == "add";
    // The parser knows options per command and not per subcommand, so these would otherwise be
    // accepted and silently ignored by list and remove.
    for (const char* o : {"filter", "action", "global", "after", "path"})
        if (!adding && inv.Has(o)) throw Failure{kExitUsage, std::string("--") + o + " belongs to 'triggers add'"};

    if (sub == "list") {
        if (!rest.empty()) throw Failure{kExitUsage, "triggers list takes no arguments"};
        const Kxsle_TriggerList list = LoadComplete(false);
        std::vector<std::vector<Cell>> rows;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Kxsle_Trigger& t = list[i];
            // A stored number without a name gives null here and is then shown as the number
            // itself.
            const char* action = TriggerActionName(t.option);
            rows.push_back({Num(static_cast<int64_t>(i)), Shown(Num(t.option), action ? action : std::to_string(t.option)),
                            Bool(t.isGlobal != 0, "all lines", "matching line"), Num(t.bufferPercent),
                            Txt(t.option == 2 ? t.saveOnPath : ""), Txt(FilterText(t))});
        }
        PrintTable(inv.out, inv.format,
                   {{"INDEX", "index", true},
                    {"ACTION", "action"},
                    {"SCOPE", "global"},
                    {"AFTER %", "bufferPercent", true},
                    {"PATH", "saveOnPath"},
                    {"FILTER", "filter"}},
                   rows);
        return FlushOut(inv);
    }
    if (adding) {
        if (!rest.empty()) throw Failure{kExitUsage, "triggers add takes options only"};
        const std::string* filterText = inv.Get("filter");
        const std::string* action = inv.Get("action");
        // Both are required here and not in the option table, because list and remove must work
        // without them.
        if (!filterText || !action) throw Failure{kExitUsage, "triggers add needs --filter and --action"};
        Kxsle_Trigger t;
        if (filterText->empty()) throw Failure{kExitBadInput, "bad filter: a trigger needs a filter"};
        // Triggers see the event value, so EVENT is allowed here.
        t.narrowCondition = Filter(*filterText, true);
        t.option = TriggerActionFromName(*action);
        // A negative number stands for an unknown name.
        if (t.option < 0) throw Failure{kExitBadInput, "bad action '" + *action + "' (start, stop or save)"};
        t.isGlobal = inv.Has("global") ? 1 : 0;
        // Without --after the trigger keeps the share it was created with.
        if (const std::string* after = inv.Get("after")) {
            uint64_t percent = 0;
            if (!ParseNumber(*after, 0, 100, percent)) throw Failure{kExitBadInput, "bad share '" + *after + "' (0 to 100)"};
            t.bufferPercent = static_cast<int32_t>(percent);
        }
        const std::string* path = inv.Get("path");
        // Option 2 is the save action. It must have a folder, and the other actions must not, so
        // that a path with no effect is reported instead of stored.
        if (t.option == 2) {
            if (!path || path->empty()) throw Failure{kExitUsage, "a save trigger needs --path FOLDER"};
            t.saveOnPath = *path;
        } else if (path) {
            throw Failure{kExitUsage, "--path belongs to save triggers"};
        }
        // Loaded only after all options have been checked. The new trigger goes to the end, so the
        // indexes of the others do not change.
        Kxsle_TriggerList list = LoadComplete(true);
        list.push_back(t);
        StopIfInterrupted();
        SaveChecked(list);
        return kExitOk;
    }
    if (sub == "remove") {
        if (rest.empty()) throw Failure{kExitUsage, "triggers remove takes indexes, or all"};
        // The word may stand anywhere among the arguments, and it outweighs the indexes next to
        // it.
        if (std::find(rest.begin(), rest.end(), "all") != rest.end()) {
            // Needs nothing of the stored list, so it also clears one that
            // cannot be read.
            for (const std::string& a : rest) {
                uint64_t index = 0;
                // The other words must still be numbers, so that a slip such as "all foo" removes
                // nothing. They are not compared with the list, as it is not read here.
                if (a != "all" && !ParseNumber(a, 0, UINT32_MAX, index))
                    throw Failure{kExitBadInput, "no trigger '" + a + "'"};
            }
            StopIfInterrupted();
            SaveChecked({});
            return kExitOk;
        }
        Kxsle_TriggerList list = LoadComplete(true);
        // Indexes are marked first and removed in one go, so all of them refer to the list as
        // shown. Removing 1 and 2 from a, b, c, d leaves a and d, and naming an index twice does
        // no harm.
        std::vector<bool> drop(list.size(), false);
        for (const std::string& a : rest) {
            uint64_t index = 0;
            if (ParseNumber(a, 0, UINT32_MAX, index) && index < list.size()) {
                drop[static_cast<std::size_t>(index)] = true;
            } else {
                // One bad index ends the command before anything is stored, even if the others are
                // good.
                throw Failure{kExitBadInput, "no trigger '" + a + "' (there are " + std::to_string(list.size()) + ")"};
            }
        }
        Kxsle_TriggerList kept;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!drop[i]) kept.push_back(list[i]);
        StopIfInterrupted();
        SaveChecked(kept);
        return kExitOk;
    }
    throw Failure{kExitUsage, "unknown triggers command '" + sub + "' (list, add or remove)"};
}

// ---- slee ---------------------------------------------------------------------

int RunSlee(Invocation& inv) {
    // Speaks with the service over RPC only and does not need the shared trace state, so status
    // can give an answer where the other commands stop at RequireCore.
    if (inv.args.size() > 1) throw Failure{kExitUsage, "slee takes one of status, on, off, release, reopen"};
    const std::string sub = inv.args.empty() ? "status" : inv.args[0];
    uint32_t status = 0;
    if (sub == "status") {
        const bool tracing = Kxsle_RPC_TracingEnabled(&status) != 0;
        const bool online = status == 0;
        // When the service does not answer, its tracing state is unknown, so the cell is null and
        // not "off".
        Cell tracingCell = online ? Bool(tracing, "on", "off") : NullCell();
        PrintTable(inv.out, inv.format,
                   {{"SLEE", "online"}, {"TRACING", "tracing"}, {"RPC STATUS", "rpcStatus", true}, {"ENDPOINT", "endpoint"}},
                   {{Shown(Bool(online, "on-line", "off-line"), SleeState(status)), tracingCell, Num(status),
                     Txt(Endpoint())}});
        const int rc = FlushOut(inv);
        // The table is printed in any case; then the exit code tells whether the service is
        // on-line. A closed output takes priority over that.
        return rc != kExitOk ? rc : (online ? kExitOk : kExitOffline);
    }
    if (sub == "on" || sub == "off") {
        StopIfInterrupted();
        // This call returns its own status, so no probe is needed before or after it.
        Kxsle_RPC_EnableTracing(sub == "on" ? 1 : 0, &status);
        if (status != 0) throw Failure{kExitOffline, OfflineText(status)};
        return kExitOk;
    }
    if (sub == "release" || sub == "reopen") {
        // These calls report nothing back: ask before and after.
        RequireOnline();
        StopIfInterrupted();
        if (sub == "release")
            Kxsle_RPC_ReleaseTraceBuffers();
        else
            Kxsle_RPC_ReopenTraceBuffers();
        // Asks again, since the service may have gone away during the call. This shows that it
        // still answers, but not that the request was carried out, hence the wording of the
        // message.
        Kxsle_RPC_TracingEnabled(&status);
        if (status != 0) throw Failure{kExitOffline, OfflineText(status) + "; the " + sub + " may not have been done"};
        return kExitOk;
    }
    throw Failure{kExitUsage, "unknown slee command '" + sub + "' (status, on, off, release or reopen)"};
}

// ---- The command table and help --------------------------------------------------

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the program ends, so pointers to commands and their
    // options stay valid. The order of the rows is the order in the main help. Each row gives
    // name, synopsis, summary, details, options and function.
    static const std::vector<Command> commands = {
        {"status", "status", "every line: tracing, levels, capacity, count, wrapped, application, numbers, channels",
         "Lists lines 0 to the highest line with their switches (TRACING, LEVELS as a mask), their buffer's\n"
         "CAPACITY, write COUNT and WRAPPED flag, the RECORDS stored, HEAP tracking, and the call on the\n"
         "line: application id (APP), CALLING and CALLED numbers, DSP and DS30 channels.\n"
         "Each line takes its records from one writer (the SLEE's thread for the line); two processes or\n"
         "threads writing one line at once can leave records mixed from both.\n",
         {},
         RunStatus},
        {"on", "on LINE... [--levels MASK]", "switch tracing on for lines",
         "Stores records of the lines from now on. Without --levels a line keeps its level mask (all\n"
         "levels when it had none). MASK is 1 to 255, 0x01 to 0xff, or names joined by ',' or '+':\n"
         "app, exec-high, exec-low, base-high, base-low, core-high, core-low, other, all.\n",
         {{"levels", 0, true}},
         RunOn},
        {"off", "off LINE...", "switch tracing off for lines",
         "Stops storing records of the lines; their level masks are kept.\n", {}, RunOff},
        {"clear", "clear LINE...", "empty lines' buffers",
         "Sets the lines' write counts back to 0; the next record of a line goes to its first slot.\n", {}, RunClear},
        {"lines", "lines [N]", "show or set the highest line number",
         "Without N prints the highest line in use; with N (0 to 255) sets it. Line 0 is the system line.\n", {},
         RunLines},
        {"resize", "resize RECORDS", "give every buffer RECORDS slots, keeping the newest records",
         "Resizes every line buffer that exists, keeping its newest records in order, makes RECORDS the\n"
         "size of buffers created later, and has the SLEE service map the new buffers over RPC. The\n"
         "SLEE must be on-line; nothing is changed when it is not.\n",
         {},
         RunResize},
        {"tail", "tail LINE... [-f] [--filter EXPR] [--since TIME] [-n N] [--raw-time] [--interval MS]",
         "print records oldest first; with -f follow new ones",
         "Prints the records of the lines, oldest first, merged by time; -n N prints only the newest N.\n"
         "With -f (--follow) it then prints new records as they are written, until interrupted; it polls\n"
         "faster while lines are busy (--interval MS is the slowest poll, default 200). Records a writer\n"
         "overwrote before they could be read are counted on stderr, never printed torn.\n"
         "--filter EXPR selects records with the filter language, e.g.\n"
         "  'MESSAGE HAS \"timeout\" AND NOT DN BEGINS \"0800\"'  (fields APPID, DN, CLID, MESSAGE)\n"
         "--since TIME skips older records: 10m, 2h, 1d (ago), 14:03[:09] (today), 2007-03-05[T14:03[:09]]\n"
         "(local; Z for UTC), 03/05/2007 14:03:09, @SECONDS.\n"
         "Text shows local time as MM/DD/YYYY HH:MM:SS.mmm (--raw-time: seconds.milliseconds) and GAM\n"
         "names; jsonl and csv give the time in UTC (ISO 8601), the GAM id and its name.\n",
         {{"follow", 'f', false},
          {"filter", 0, true},
          {"since", 0, true},
          {"lines", 'n', true},
          {"raw-time", 0, false},
          {"interval", 0, true}},
         RunTail},
        {"save", "save LINE FILE [--as xml|text]", "write a line's buffer as a spreadsheet (.xml) or a text file",
         "FILE ending in .xml (any case) gets the spreadsheet XML document, any other name the fixed-width\n"
         "text file, both as the viewer writes them; --as chooses regardless of the name, and FILE - is\n"
         "standard output. The spreadsheet export holds the line's tracing off while it reads.\n",
         {{"as", 0, true}},
         RunSave},
        {"threads", "threads", "the SLEE's threads with descriptions and priorities",
         "Lists the threads that other processes registered with the trace core, with their descriptions\n"
         "and the priority they had when they registered.\n",
         {},
         RunThreads},
        {"triggers", "triggers [list | add --filter EXPR --action start|stop|save [--global] [--after PERCENT] "
                     "[--path FOLDER] | remove INDEX...|all]",
         "the stored triggers; add checks the filter before it is stored",
         "A trigger acts when a record matches its filter: start or stop tracing, or save buffers as\n"
         "spreadsheet files Line<N>.xml into FOLDER (save). It acts on the matching line, or on every line\n"
         "with --global, once PERCENT of a buffer has been written after the match (default 0). Filters may\n"
         "use APPID, DN, CLID, MESSAGE and EVENT. Every tracing process reloads the list at its next record.\n",
         {{"filter", 0, true}, {"action", 0, true}, {"global", 0, false}, {"after", 0, true}, {"path", 0, true}},
         RunTriggers},
        {"slee", "slee [status|on|off|release|reopen]", "the SLEE service's tracing over RPC",
         "status (the default) tells whether the service answers and traces (exit 3 when off-line, when\n"
         "it refuses this account: access denied, or when it is busy); on\n"
         "and off switch the service's tracing; release makes it switch tracing off and let go of all\n"
         "buffers; reopen makes it map its buffers anew.\n",
         {},
         RunSlee},
    };
    return commands;
}

// Shared by the main help and the help of each command. The values above 128 are 128 plus a signal
// number.
const char kExitText[] =
    "exit status: 0 done; 1 usage; 2 unknown line, bad mask, filter, time or number; 3 SLEE off-line,\n"
    "access denied or busy; 4 no trace core (shared state); 5 I/O error; 130 interrupted (143\n"
    "terminated, 141 output closed)\n";

std::string MainHelp() {
    std::string s =
        "usage: kxtrace [--format text|jsonl|csv] [--color auto|always|never] COMMAND [ARGS]\n\n"
        "The SLEE tracing toolkit on the command line.\n\ncommands:\n";
    for (const Command& c : Commands()) {
        std::string name = c.name;
        // Pads the name to ten characters so that the summaries line up. A longer name would be
        // cut off; triggers, with eight letters, is the longest.
        name.resize(10, ' ');
        s += "  " + name + c.summary + "\n";
    }
    s += "\nLINE is a number, a range 3-7, a comma list, 'all' (0 to the highest line) or 'system' (0).\n"
         "--format: text for people (default), jsonl (JSON Lines) or csv for programs.\n"
         "--color: colours in text output; auto (default) only on a terminal and without NO_COLOR.\n"
         "The installation comes from KXSLEE_INSTANCE, KXSLEE_STATE_DIR and KXSLEE_RUN_DIR.\n\n";
    s += kExitText;
    s += "\n'kxtrace COMMAND --help' tells more; see also kxtrace(1).\n";
    return s;
}

std::string CommandHelp(const Command& c) {
    // The summary is stored without a full stop because the main help lists it as a phrase; here
    // one is added.
    return "usage: kxtrace " + std::string(c.synopsis) + "\n\n" + c.summary + ".\n\n" + c.details + "\n" + kExitText;
}

// Points to the help of the command when it is known, otherwise to the main help. The text starts
// with a space, so it can be added to a message as it is.
std::string SeeHelp(const Command* c) {
    return c ? " for '" + std::string(c->name) + "' (see kxtrace " + c->name + " --help)" : " (see kxtrace --help)";
}

// The command line, parsed by CLI11 from the command table above: global
// options before or after the command, then the command's options and its
// arguments. Values stay text; each command checks its own.
void Parse(int argc, char** argv, Invocation& inv) {
    CLI::App app{"kxtrace"};
    // Removes the library's own -h and --help; otherwise they would clash with the help option of
    // the table.
    app.set_help_flag();  // help is ours, from the command table
    // A repeated option takes its last value instead of being an error. New options copy the
    // defaults when they are added, so this has to come before them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // No command is allowed here, so that --help works alone; Main reports a missing command
    // itself.
    app.require_subcommand(0, 1);
    // Lets an option that a command does not know go up to the main parser, so --format csv is
    // also found after the command.
    app.fallthrough();
    std::vector<std::pair<CLI::Option*, const OptionSpec*>> given;
    // The library writes through references to these strings. A map keeps its elements in place
    // while others are added; a vector could move them and leave the references dangling.
    std::map<const OptionSpec*, std::string> values;
    // Registers one option and remembers it with its table entry. The short name comes first, as
    // in "-n,--lines".
    auto addOption = [&](CLI::App* to, const OptionSpec& o) {
        std::string names = "--" + std::string(o.name);
        if (o.shortName) names = std::string("-") + o.shortName + "," + names;
        CLI::Option* opt = o.takesValue ? to->add_option(names, values[&o]) : to->add_flag(names);
        given.push_back({opt, &o});
    };
    for (const OptionSpec& o : kGlobalOptions) addOption(&app, o);
    std::vector<std::pair<const Command*, CLI::App*>> subs;
    for (const Command& c : Commands()) {
        CLI::App* sub = app.add_subcommand(c.name);
        sub->fallthrough();
        // Every command stores its words in the same vector, which works because at most one
        // command is accepted.
        sub->add_option("args", inv.args);
        for (const OptionSpec& o : c.options) addOption(sub, o);
        subs.push_back({&c, sub});
    }
    auto parsedCommand = [&]() -> const Command* {
        for (auto& [c, sub] : subs)
            if (sub->parsed()) return c;
        return nullptr;
    };
    // "kxtrace help [COMMAND]" is "kxtrace [COMMAND] --help".
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == "help") {
        // "help tail" becomes "tail --help", and "help" alone becomes "--help".
        words.erase(words.begin());
        words.push_back("--help");
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes the words last first
    try {
        // ExtrasError is a kind of ParseError, so its handler has to come first to be reached.
        app.parse(words);
    } catch (const CLI::ExtrasError&) {
        const Command* at = parsedCommand();
        std::vector<std::string> rest = app.remaining();
        // The extra words may be held by the command and not by the main parser, so both are
        // asked.
        for (auto& [c, sub] : subs)
            if (c == at && rest.empty()) rest = sub->remaining();
        const std::string word = rest.empty() ? std::string("?") : rest.front();
        // Without a command, a word that does not start with a dash was meant as one. Anything
        // else is reported as an unknown option.
        if (!at && word[0] != '-') throw Failure{kExitUsage, "unknown command '" + word + "'" + SeeHelp(nullptr)};
        throw Failure{kExitUsage, "unknown option " + word + SeeHelp(at)};
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        if (const Command* at = parsedCommand()) message += SeeHelp(at);
        throw Failure{kExitUsage, message};
    }
    inv.command = parsedCommand();
    // Only options that appeared on the command line are copied, so that Has tells given from not
    // given. This needs the parse to be complete.
    for (auto& [opt, option] : given)
        if (opt->count() > 0) inv.options[option->name] = option->takesValue ? values[option] : std::string();
}

// Called after the help has been dealt with, so --help works even beside a bad --format or --color
// value.
void ApplyGlobalOptions(Invocation& inv) {
    if (const std::string* f = inv.Get("format")) {
        if (*f == "text")
            inv.format = OutputFormat::Text;
        else if (*f == "jsonl" || *f == "json")
            inv.format = OutputFormat::Jsonl;
        else if (*f == "csv")
            inv.format = OutputFormat::Csv;
        else
            throw Failure{kExitUsage, "--format takes text, jsonl or csv"};
    }
    std::string color = "auto";
    if (const std::string* c = inv.Get("color")) color = *c;
    if (color == "always") {
        inv.color = true;
    } else if (color == "never") {
        inv.color = false;
    } else if (color == "auto") {
        const char* term = std::getenv("TERM");
        const char* noColor = std::getenv("NO_COLOR");
        // Automatic colour needs a terminal, no NO_COLOR with a non-empty value, and a TERM other
        // than dumb. An unset TERM does not switch colour off.
        inv.color = isatty(1) && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0);
    } else {
        throw Failure{kExitUsage, "--color takes auto, always or never"};
    }
}

// The one place where failures become exit codes: the commands throw a Failure and the message is
// printed here. Help comes first, then the check for a command, then the global options, then the
// command itself.
int Main(int argc, char** argv) {
    Invocation inv;
    try {
        Parse(argc, argv, inv);
        if (inv.Has("help")) {
            inv.out.Append(inv.command ? CommandHelp(*inv.command) : MainHelp());
            return FlushOut(inv);
        }
        if (!inv.command) throw Failure{kExitUsage, "no command given (see kxtrace --help)"};
        ApplyGlobalOptions(inv);
        int rc = inv.command->run(inv);
        // A command that completed after a signal still reports the signal, for example 130 after
        // an interrupt. A code other than 0 is kept, because it says more about what went wrong.
        if (g_signal && rc == kExitOk) rc = 128 + g_signal;
        return rc;
    } catch (const Failure& f) {
        if (!f.message.empty()) Warn(f.message);
        return f.code;
    } catch (const std::bad_alloc&) {
        Warn("out of memory");
        // There is no code of its own for a lack of memory, so it shares the one for I/O errors.
        return kExitIo;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // kxtrace is no SLEE process: a running `tail -f` must not be listed by
    // `threads` nor make another kxtrace believe the SLEE runs.
    Kxsle_Stay_Out_Of_Thread_Table();
    // Done before the command line is read, so an interrupt from here on only raises the flag and
    // cannot end a change halfway.
    InstallSignals();
    return Main(argc, argv);
}
