// kxtrace as users run it: every command as a real process, against sleesim
// (the SLEE stand-in) as a real process, over the same shared sections this
// test maps to look at the outcome.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "tracecore.h"
#include "tracerpccli.h"
#include "../support/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// code starts at -1, which no test here expects as an exit code.
struct Result {
    int code = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string and no error, so a caller that depends on the
// file has to check that something was read.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts up within the process, so each call gives a new directory (cli1, cli2 and so on) below
// the state directory. Nothing here removes them.
std::string ScratchDir() {
    static int n = 0;
    const std::string dir = platform::GetSettings().stateDir + "/cli" + std::to_string(++n);
    platform::MakeDirs(dir);
    return dir;
}

// A program run as a child process, its output going to files.
class Process {
public:
    // `otherAccount`: run as uid and gid 65534 with these supplementary groups.
    Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            bool closedOutput = false, const std::vector<gid_t>* otherAccount = nullptr)
        : m_child(args, Options(env, closedOutput, otherAccount)) {}
    pid_t pid() const { return m_child.pid(); }
    std::string Out() const { return m_child.Out(); }
    std::string Err() const { return m_child.Err(); }
    bool Exited() { return m_child.Exited(); }
    // A child that overruns the time is recorded as a failure, but the Result is still returned,
    // so the caller's own checks run and show what it had written.
    Result Wait(double seconds = 60) {
        const kxtest::ChildResult r = m_child.Wait(seconds);
        if (r.timedOut) ADD_FAILURE() << "process did not end in time";
        return {r.status(), r.out, r.err};
    }
    Result Stop(int sig) {
        m_child.Signal(sig);
        return Wait();
    }

private:
    // Static because it runs in the constructor's initializer list, before m_child exists.
    static kxtest::ChildOptions Options(const std::map<std::string, std::string>& env, bool closedOutput,
                                        const std::vector<gid_t>* otherAccount) {
        kxtest::ChildOptions o;
        for (const auto& [k, v] : env) o.env.push_back(k + "=" + v);
        o.outputClosed = closedOutput;
        // A null pointer and an empty list differ: null keeps the account of this process, while
        // an empty list means the other account without supplementary groups.
        if (otherAccount) o.account = kxtest::Account{65534, 65534, *otherAccount};
        return o;
    }
    kxtest::Child m_child;
};

Result Kx(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), KXTRACE_BIN);
    return Process(args, env).Wait();
}

// getline drops the line break, so text that ends in one gives no extra empty entry. The counts of
// lines in the tests rely on that. A carriage return stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// ---- A JSON Lines reader for the flat objects kxtrace writes ----------------

void PutUtf8(std::string& out, uint32_t cp) {
    // The value comes from four hex digits, so it is at most 0xFFFF and three bytes are enough.
    // U+00E9, for example, takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks the line once, with i as the position shared between the loop and str. It relies on the
// form kxtrace writes: one flat object without spaces between the tokens. Numbers and true or
// false are kept as text, which is why the tests compare them with strings such as \"3\" and
// \"true\".
std::map<std::string, std::string> ParseObject(const std::string& line) {
    std::map<std::string, std::string> obj;
    // Starts behind the opening brace.
    std::size_t i = 1;
    // Expects i on the opening quote and leaves it just behind the closing one.
    auto str = [&]() {
        std::string s;
        ++i;  // opening quote
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\') {
                const char e = line[++i];
                if (e == 'u') {
                    // i is on the u here, so the digits start at i + 1. Adding 4 leaves i on the
                    // last digit, and the ++i shared by all characters then steps past it.
                    PutUtf8(s, static_cast<uint32_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
                    i += 4;
                } else {
                    // An escape without a letter of its own here, such as a quote or a backslash,
                    // stands for the character itself.
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
                }
            } else {
                s += line[i];
            }
            ++i;
        }
        ++i;
        return s;
    };
    while (i < line.size() && line[i] == '"') {
        const std::string key = str();
        ++i;  // colon
        if (line[i] == '"') {
            obj[key] = str();
        } else {
            // A bare value runs up to the next comma or the closing brace: in {\"highestLine\":3}
            // that gives 3. The brace is no quote, so it also ends the loop.
            const std::size_t end = line.find_first_of(",}", i);
            obj[key] = line.substr(i, end - i);
            i = end;
        }
        if (line[i] == ',') ++i;
    }
    return obj;
}

std::vector<std::map<std::string, std::string>> ParseJsonl(const std::string& text) {
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& l : Lines(text)) out.push_back(ParseObject(l));
    return out;
}

// ---- Shared state as this process sees it ------------------------------------

struct LineState {
    uint8_t on, mask, heap, wrapped;
    uint32_t capacity, writeCount;
    // Compares member by member, so a difference in any one field makes two snapshots unequal.
    bool operator==(const LineState&) const = default;
};

struct Snapshot {
    uint32_t highest;
    std::vector<LineState> lines;
    std::size_t triggers;
    bool operator==(const Snapshot&) const = default;
};

// With counters false the capacity and write count stay 0 in the snapshot. That is for lines being
// written to, where the counters move by themselves and only the switches can be compared.
Snapshot Take(bool counters = true) {
    Snapshot s{Kxsle_Get_Line_Count(), {}, 0};
    for (uint32_t l = 0; l <= s.highest; ++l) {
        LineState ls{};
        ls.on = Kxsle_Get_Trace_Mode(l, &ls.mask);
        ls.heap = Kxsle_Get_Heap_Tracking(l);
        if (counters) Kxsle_Get_Buffer_Size(l, &ls.capacity, &ls.writeCount, &ls.wrapped);
        s.lines.push_back(ls);
    }
    Kxsle_TriggerList list;
    Kxsle_LoadTriggers(&list);
    // Only the number of triggers is kept, so a snapshot notices one added or removed but not one
    // whose contents changed.
    s.triggers = list.size();
    return s;
}

// Records written by this process on a line (its own tracing switched on
// only for the call).
void WriteHere(uint32_t line, int count, const char* text) {
    Kxsle_EnableTracing(1);
    // The format is a UTF-16 string and %S takes the narrow text, so the messages read \"kept 0\",
    // \"kept 1\" and so on. The line must be switched on for the records to be stored.
    for (int i = 0; i < count; ++i) Kxsle_TraceFunc(15063, static_cast<int32_t>(line), 0xFF, u"%S %d", text, i);
    Kxsle_EnableTracing(0);
}

// Formats the time in UTC from the record's seconds and milliseconds, apart from kxtrace's own
// code, so the two can be compared. tm_year counts from 1900 and tm_mon from 0. Second 0 with 7
// milliseconds gives 1970-01-01T00:00:00.007Z.
std::string Iso(const Kxsle_TraceLogRecord& r) {
    const int64_t t = r.timeStamp.time;
    std::tm tm{};
    const time_t tt = static_cast<time_t>(t);
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(r.timeStamp.millitm));
    return buf;
}

// The records of a line as they are stored, oldest first.
std::vector<Kxsle_TraceLogRecord> Stored(uint32_t line) {
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);
    const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(line);
    std::vector<Kxsle_TraceLogRecord> out;
    // A line without a buffer in this process gives an empty list, so callers check for that
    // before they compare.
    if (!base) return out;
    // Before the buffer wraps, the records lie in slots 0 to writeCount - 1. Afterwards every slot
    // is in use and the next one to be written holds the oldest: with capacity 5 and writeCount 2
    // the order is 2, 3, 4, 0, 1.
    const uint32_t n = wrapped ? capacity : writeCount;
    for (uint32_t k = 0; k < n; ++k) out.push_back(base[wrapped ? (writeCount + k) % capacity : k]);
    return out;
}

// Numbers are compared as text, as ParseObject keeps them. at() throws if a field is missing, so
// an object without one fails the test instead of comparing as empty.
bool SameAsStored(const std::map<std::string, std::string>& o, const Kxsle_TraceLogRecord& r) {
    return o.at("gamId") == std::to_string(r.gamId) && o.at("appId") == std::to_string(r.appId) &&
           o.at("time") == Iso(r) && o.at("message") == r.message && o.at("calledDn") == r.calledDn &&
           o.at("callingDn") == r.callingDn;
}

// Objects of an installation this test made up besides its own.
void RemoveInstance(const std::string& instance) {
    // The dot closes the instance name. Without it, removing one instance would also take the
    // objects of others whose names merely begin the same way, as the test's own name begins those
    // ending in _idle and _nocore.
    const std::string prefix = instance + ".";
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path());
}

// Tries pred before it looks at the clock, so a condition that already holds costs no wait. pred
// is called again about every 20 ms and must bear being repeated. The steady clock keeps a change
// of the system time from moving the deadline.
template <class Pred>
bool WaitFor(Pred pred, double seconds = 20) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Online() {
    // Starts at 1 so that a call which leaves status alone counts as off-line; only 0 means that
    // the service answered.
    uint32_t status = 1;
    Kxsle_RPC_TracingEnabled(&status);
    return status == 0;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_SaveTriggers({});
        Kxsle_Set_Line_Count(4);
        for (uint32_t l = 0; l <= 4; ++l) {
            Kxsle_Set_Trace_Mode(l, 0, 0);
            Kxsle_Empty_Buffer(l);
        }
        Kxsle_Set_Trace_Mode(1, 1, 0x0F);
        Kxsle_Set_Trace_Mode(2, 1, 0x30);
        Kxsle_Set_Trace_Mode(2, 0, 0);
    }
};

// The help test goes by this list, so a new command has to be added here to have its help and its
// manual section checked.
const char* const kCommands[] = {"status", "on", "off", "clear", "lines", "resize", "tail",
                                 "save", "threads", "triggers", "slee"};

TEST_F(Cli, EveryCommandHasHelpAndTheManualCoversEveryCommandAndOption) {
    const std::string manual = ReadFile(KXTRACE_MANPAGE);
    ASSERT_FALSE(manual.empty());
    const Result all = Kx({"--help"});
    EXPECT_EQ(all.code, 0);
    for (const char* c : kCommands) {
        SCOPED_TRACE(c);
        // The line break and the spaces around the name tie the match to the command's own entry.
        // A plain search for \"on\" would also find it inside other words.
        EXPECT_NE(all.out.find(std::string("\n  ") + c + " "), std::string::npos);
        // Help can be asked for in three ways, and each must give the command's usage text, also
        // when a global option stands before the command.
        for (const Result& r : {Kx({c, "--help"}), Kx({"help", c}), Kx({"--format", "jsonl", c, "-h"})}) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.out.rfind(std::string("usage: kxtrace ") + c, 0), 0u) << r.out;
            EXPECT_TRUE(r.err.empty());
        }
        // The manual has a section per command, and every option of the
        // command's help (written \-\- in the manual's markup).
        EXPECT_NE(manual.find(std::string(".SS ") + c), std::string::npos);
        const std::string help = Kx({c, "--help"}).out;
        std::regex option("--([a-z-]+)");
        for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
            std::string roff;
            for (char ch : it->str()) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(manual.find(roff), std::string::npos) << it->str();
        }
    }
    for (const char* code : {"\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR", "\\fB3\\fR", "\\fB4\\fR", "\\fB5\\fR", "\\fB130\\fR"})
        EXPECT_NE(manual.find(code), std::string::npos) << code;
}

// Runs each wrong command against one prepared state and compares a snapshot after each, so a
// command that does part of its work before refusing is caught. The codes expected are 1 for a
// wrong command line, 2 for a bad value, 3 for a SLEE that does not answer and 5 for a file that
// cannot be opened.
TEST_F(Cli, BadInputGivesOneLineAndItsOwnCodeAndChangesNothing) {
    // Three records and one trigger give the commands something to lose: a clear would show in the
    // write count and a removal in the number of triggers.
    WriteHere(1, 3, "kept");
    Kxsle_TriggerList one(1);
    one[0].narrowCondition = boost::make_shared<filter::narrow::CManualFilter>("APPID EQUAL \"1\"");
    Kxsle_SaveTriggers(one);
    const Snapshot before = Take();
    // The directories above the file do not exist, so opening it fails for root too, which a check
    // based on permissions would not.
    const std::string missingDir = platform::GetSettings().stateDir + "/no/such/dir/x.txt";
    struct Case {
        std::vector<std::string> args;
        int code;
        // The message must contain this text. Control characters from an argument come back as
        // question marks: the line break and the escape in \"1\\n2\\x1b[2J\" give '1?2?[2J', so
        // the message stays on one line and cannot steer the terminal.
        const char* says;
    } cases[] = {
        {{}, 1, "no command given"},
        {{"frobnicate"}, 1, "unknown command 'frobnicate'"},
        {{"tail", "1", "--bogus"}, 1, "unknown option --bogus for 'tail'"},
        {{"tail", "1", "-q"}, 1, "unknown option -q"},
        {{"--format", "yaml", "status"}, 1, "--format takes"},
        {{"save", "1"}, 1, "save takes a line and a file"},
        {{"status", "3"}, 1, "status takes no arguments"},
        {{"on"}, 1, "no line given"},
        {{"on", "9"}, 2, "unknown line 9 (lines are 0 to 4)"},
        {{"on", "1", "--levels", "0"}, 2, "bad level mask '0'"},
        {{"on", "1", "--levels=sometimes"}, 2, "bad level mask 'sometimes'"},
        {{"off", "x"}, 2, "bad line 'x'"},
        {{"off", "1\n2\x1b[2J"}, 2, "bad line '1?2?[2J'"},
        {{"clear", "2-7"}, 2, "unknown line 7"},
        {{"lines", "256"}, 2, "bad line count '256'"},
        {{"resize", "0"}, 2, "bad record count '0'"},
        {{"resize", "100"}, 3, "the SLEE is off-line"},
        {{"tail", "1", "--filter", "APPID EQUAL"}, 2, "bad filter: Column 11: Unexpected end of string found!"},
        {{"tail", "1", "--filter", "EVENT EQUAL \"1\""}, 2, "bad filter: Column 5: Unknown identifier \" \" found!"},
        {{"tail", "1", "--since", "soon"}, 2, "bad time 'soon'"},
        {{"tail", "1", "-n", "many"}, 2, "bad record count 'many'"},
        {{"save", "0,1", "x.txt"}, 2, "save takes one line"},
        {{"save", "1", missingDir}, 5, "cannot open"},
        {{"slee", "on"}, 3, "the SLEE is off-line: no service answers on"},
        {{"slee", "release"}, 3, "the SLEE is off-line"},
        {{"slee", "dance"}, 1, "unknown slee command 'dance'"},
        {{"triggers", "add", "--filter", "APPID HAS", "--action", "stop"}, 2, "bad filter: Column 9:"},
        {{"triggers", "add", "--filter", "APPID EQUAL \"1\"", "--action", "explode"}, 2, "bad action 'explode'"},
        {{"triggers", "add", "--filter", "APPID EQUAL \"1\"", "--action", "save"}, 1, "needs --path"},
        {{"triggers", "add", "--filter", "APPID EQUAL \"1\"", "--action", "stop", "--after", "101"}, 2, "bad share"},
        {{"triggers", "remove", "3"}, 2, "no trigger '3' (there are 1)"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Result r = Kx(c.args);
        EXPECT_EQ(r.code, c.code);
        // Standard output stays empty on an error, so a program reading a pipe never takes a
        // message for data.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kxtrace: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(Take() == before);
    }
}

// Without a control block there is nothing to administer: the message says
// which installation was looked at.
TEST_F(Cli, AMissingTraceCoreIsReportedWithTheInstallation) {
    const std::string run = ScratchDir() + "/run";
    const std::string instance = platform::GetSettings().instance + "_nocore";
    // The control block cannot be made: its name is taken by a directory.
    const std::string taken = "/dev/shm/" + instance + ".Kxsle_TRACE_CONTROL";
    ASSERT_TRUE(platform::MakeDirs(taken));
    // The variables go to the child alone. This process keeps its own instance, which is why the
    // names of the other one are built by hand here.
    const std::map<std::string, std::string> env{{"KXSLEE_INSTANCE", instance}, {"KXSLEE_RUN_DIR", run}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, {"on", "1"}, {"tail", "0"}, {"save", "0", "-"}, {"threads"}}) {
        const Result r = Kx(args, env);
        EXPECT_EQ(r.code, 4) << args[0];
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        // Besides saying that there is no trace core, the message must name the instance and the
        // run directory, the two settings that can point kxtrace at the wrong installation.
        EXPECT_NE(r.err.find("no trace core"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("instance '" + instance + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(run), std::string::npos) << r.err;
    }
    rmdir(taken.c_str());
    RemoveInstance(instance);
}

// An installation where no process holds the trace core (the SLEE is not
// running): what this command alone would create ends with it, so nothing
// is administered and nothing is reported as done.
TEST_F(Cli, AnInstallationWithoutTheSleeHasNoTraceCoreToAdminister) {
    const std::string dir = ScratchDir();
    // A name of its own keeps this installation apart from the one this process holds open. With
    // the shared name, this process would count as another holder of the trace core.
    const std::string instance = platform::GetSettings().instance + "_idle";
    const std::map<std::string, std::string> env{
        {"KXSLEE_INSTANCE", instance}, {"KXSLEE_RUN_DIR", dir + "/run"}, {"KXSLEE_STATE_DIR", dir + "/state"}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, {"on", "0"}, {"lines", "3"}, {"clear", "0"}, {"tail", "-f", "0"}}) {
        const Result r = Kx(args, env);
        EXPECT_EQ(r.code, 4) << args[0];
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("no other process holds it"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(instance), std::string::npos) << r.err;
    }
    // Nothing of it is left behind.
    std::string leftovers;
    // Gathers the names that still exist, so a failure shows which sections were left and not only
    // that some were.
    for (const char* name : {"Kxsle_TRACE_CONTROL", "Kxsle_THREAD_INFO", "Kxsle_GENERATION"})
        if (access(("/dev/shm/" + instance + "." + name).c_str(), F_OK) == 0) leftovers += name;
    EXPECT_EQ(leftovers, "");
    // The stored triggers are kept in the registry, not in shared memory.
    EXPECT_EQ(Kx({"triggers"}, env).code, 0);
    RemoveInstance(instance);
}

TEST_F(Cli, SwitchesCountsAndStatusAreWhatWasAsked) {
    ASSERT_EQ(Kx({"lines", "3"}).code, 0);
    EXPECT_EQ(Kxsle_Get_Line_Count(), 3);
    EXPECT_EQ(Kx({"--format", "jsonl", "lines"}).out, "{\"highestLine\":3}\n");
    EXPECT_EQ(Kx({"lines"}).out, "HIGHEST LINE\n           3\n");

    // exec-high and core-high together are 0x22, which status prints as the decimal 34.
    ASSERT_EQ(Kx({"on", "1,3", "--levels", "exec-high+core-high"}).code, 0);
    ASSERT_EQ(Kx({"on", "2", "system"}).code, 0);  // 2 keeps 0x30; 0 never had levels: all
    ASSERT_EQ(Kx({"off", "1"}).code, 0);
    uint8_t mask = 0;
    EXPECT_EQ(Kxsle_Get_Trace_Mode(1, &mask), 0);
    EXPECT_EQ(mask, 0x22);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(3, &mask), 1);
    EXPECT_EQ(mask, 0x22);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, &mask), 1);
    EXPECT_EQ(mask, 0x30);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(0, &mask), 1);
    EXPECT_EQ(mask, 0xFF);

    WriteHere(3, 5, "before clear");
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(3, &capacity, &writeCount, &wrapped);
    EXPECT_EQ(writeCount, 5u);
    const Result status = Kx({"--format", "jsonl", "status"});
    ASSERT_EQ(status.code, 0);
    const auto rows = ParseJsonl(status.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].at("line"), "3");
    EXPECT_EQ(rows[3].at("tracing"), "true");
    EXPECT_EQ(rows[3].at("levels"), "34");
    EXPECT_EQ(rows[3].at("capacity"), std::to_string(capacity));
    EXPECT_EQ(rows[3].at("writeCount"), "5");
    EXPECT_EQ(rows[3].at("wrapped"), "false");
    EXPECT_EQ(rows[1].at("tracing"), "false");
    const Result csv = Kx({"--format", "csv", "status"});
    EXPECT_EQ(Lines(csv.out).size(), 5u);
    EXPECT_EQ(Lines(csv.out)[0],
              "line,tracing,levels,capacity,writeCount,wrapped,records,heapTracking,appId,callingDn,calledDn,"
              "dspChannel,ds30Channel");

    ASSERT_EQ(Kx({"clear", "3"}).code, 0);
    Kxsle_Get_Buffer_Size(3, &capacity, &writeCount, &wrapped);
    EXPECT_EQ(writeCount, 0u);
    EXPECT_EQ(Kx({"tail", "3"}).out, "");
}

TEST_F(Cli, OutputForPipesHasNoColourAndAClosedOutputEndsQuietly) {
    WriteHere(1, 20, "coloured?");
    // The child writes to a file and not to a terminal, so colour is off unless --color always
    // asks for it, as the second run does.
    const Result plain = Kx({"tail", "1"});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(Lines(plain.out).size(), 20u);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.out.find("G_SR"), std::string::npos);
    EXPECT_NE(Kx({"--color", "always", "tail", "1"}).out.find("\x1b["), std::string::npos);
    EXPECT_EQ(Lines(Kx({"tail", "1", "-n", "3"}).out).size(), 3u);

    // Runs with its output closed at the other end. 141 is 128 + 13, the usual code for a process
    // ended by SIGPIPE, and nothing may be written to the error output.
    Process closed({KXTRACE_BIN, "--format", "jsonl", "tail", "1"}, {}, true);
    const Result r = closed.Wait();
    EXPECT_EQ(r.code, 141);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, TriggersAreStoredOnlyWithAFilterThatParses) {
    // With no triggers the table still prints its heading. JSON Lines has no heading, so there the
    // same empty list gives no output at all, as the end of the test expects.
    EXPECT_EQ(Kx({"triggers"}).out, "INDEX  ACTION  SCOPE  AFTER %  PATH  FILTER\n");
    ASSERT_EQ(Kx({"triggers", "add", "--filter", "MESSAGE HAS \"timeout\" AND EVENT EQUAL \"7\"", "--action", "stop",
                  "--after", "10"})
                  .code,
              0);
    const std::string folder = ScratchDir();
    ASSERT_EQ(Kx({"triggers", "add", "--filter", "DN BEGINS \"0800\"", "--action=save", "--global", "--path", folder}).code, 0);
    // The JSON output gives the stored numbers: stop is action 1 and save is action 2, and --after
    // 10 appears as bufferPercent 10.
    const Result list = Kx({"--format", "jsonl", "triggers", "list"});
    ASSERT_EQ(list.code, 0);
    const auto rows = ParseJsonl(list.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("action"), "1");
    EXPECT_EQ(rows[0].at("bufferPercent"), "10");
    EXPECT_EQ(rows[0].at("global"), "false");
    EXPECT_EQ(rows[0].at("filter"), "MESSAGE HAS \"timeout\" AND EVENT EQUAL \"7\"");
    EXPECT_EQ(rows[1].at("action"), "2");
    EXPECT_EQ(rows[1].at("global"), "true");
    EXPECT_EQ(rows[1].at("saveOnPath"), folder);
    // Loads the list in this process as well, so the result does not rest on kxtrace reading back
    // its own writing.
    Kxsle_TriggerList stored;
    ASSERT_EQ(Kxsle_LoadTriggers(&stored), 0);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].option, 2);

    // Removing index 0 moves the later triggers up, so the one that was at index 1 is the first
    // from now on.
    ASSERT_EQ(Kx({"triggers", "remove", "0"}).code, 0);
    EXPECT_EQ(ParseJsonl(Kx({"--format", "jsonl", "triggers"}).out).at(0).at("filter"), "DN BEGINS \"0800\"");
    ASSERT_EQ(Kx({"triggers", "remove", "all"}).code, 0);
    EXPECT_EQ(Kx({"--format", "jsonl", "triggers"}).out, "");
}

// A damaged stored list (a filter that does not parse, a count with nothing
// behind it) is never written over by a change that would drop triggers;
// every message says how to recover, and `triggers remove all` always does.
TEST_F(Cli, ADamagedTriggerListIsClearedByRemoveAll) {
    const std::vector<uint8_t> good = platform::ToUtf16LeBytes(u"APPID EQUAL \"1\"");
    const std::vector<uint8_t> bad = platform::ToUtf16LeBytes(u"APPID EQUAL");
    struct Case {
        const char* what;
        uint32_t count;
        bool secondIsBad;
    };
    // In the first case the count is 2 and the second filter ends too early. In the second case
    // the count says 40 while only trigger 0 is there.
    for (const Case& c : {Case{"a filter that does not parse", 2, true}, Case{"a count with nothing behind it", 40, false}}) {
        SCOPED_TRACE(c.what);
        {
            // The inner block lets go of the key before kxtrace opens the same store.
            std::unique_ptr<platform::reg::Key> key;
            ASSERT_EQ(platform::reg::Key::Create(KXSLEE_TRIGGER_KEY, key), platform::reg::kOk);
            ASSERT_EQ(key->SetDword("TriggerNumber", c.count), platform::reg::kOk);
            // A 32-bit 1 in little-endian order, the number that stop is stored as.
            const uint8_t option[4] = {1, 0, 0, 0};
            key->SetValue("Trigger_0_Filter", platform::reg::kRegBinary, good.data(), good.size());
            key->SetValue("Trigger_0_Option", platform::reg::kRegBinary, option, 4);
            if (c.secondIsBad) key->SetValue("Trigger_1_Filter", platform::reg::kRegBinary, bad.data(), bad.size());
        }
        const Result list = Kx({"triggers", "list"});
        // Listing a damaged list still succeeds and shows the trigger that can be read; the hint
        // how to recover goes to the error output, so it does not mix with the list.
        EXPECT_EQ(list.code, 0);
        EXPECT_NE(list.out.find("APPID EQUAL \"1\""), std::string::npos) << list.out;
        EXPECT_NE(list.err.find("'kxtrace triggers remove all' clears the stored list"), std::string::npos) << list.err;
        // Both changes would have to write the whole list again from what could be read, and so
        // would lose the rest. They are refused with 5.
        for (const std::vector<std::string>& change :
             {std::vector<std::string>{"triggers", "remove", "0"},
              {"triggers", "add", "--filter", "DN BEGINS \"0\"", "--action", "stop"}}) {
            const Result r = Kx(change);
            EXPECT_EQ(r.code, 5) << change[1];
            EXPECT_NE(r.err.find("the triggers were not changed"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("'kxtrace triggers remove all'"), std::string::npos) << r.err;
        }
        uint32_t stored = 0;
        Kxsle_TriggerList loaded;
        Kxsle_LoadTriggersCounted(&loaded, &stored);
        // The count is still the 2 or 40 written above, which shows that the refused changes did
        // not store a shorter list.
        EXPECT_EQ(stored, c.count) << "left as it was";

        EXPECT_EQ(Kx({"triggers", "remove", "all"}).code, 0);
        const Result after = Kx({"triggers"});
        EXPECT_EQ(after.code, 0);
        EXPECT_TRUE(after.err.empty()) << after.err;
        // Only the heading is left.
        EXPECT_EQ(Lines(after.out).size(), 1u) << after.out;
        EXPECT_EQ(Kx({"triggers", "add", "--filter", "DN BEGINS \"0\"", "--action", "stop"}).code, 0);
        // Takes away the trigger just added, so the next case starts from an empty list.
        Kxsle_SaveTriggers({});
    }
}

// Saving a line that has no buffer fails with a message and leaves an
// existing file as it was.
TEST_F(Cli, SavingALineWithoutABufferLeavesTheFileAlone) {
    Kxsle_Set_Line_Count(200);
    // Starts at 1 so that the check for 0 passes only if the call has really set it.
    uint32_t capacity = 1, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(199, &capacity, &writeCount, &wrapped);
    ASSERT_EQ(capacity, 0u) << "line 199 must never have been traced";
    const std::string dir = ScratchDir();
    // The extension chooses the format, the spreadsheet for .xml and plain text for .txt. Both
    // have to find out that there is no buffer before they open the file, because opening it for
    // writing would already empty it.
    for (const std::string name : {"kept.xml", "kept.txt"}) {
        const std::string path = dir + "/" + name;
        {
            std::ofstream f(path);
            f << "precious";
        }
        const Result r = Kx({"save", "199", path});
        EXPECT_EQ(r.code, 5) << name;
        EXPECT_NE(r.err.find("line 199 has no buffer"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path + " was not written"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), "precious");
    }
    // A dash stands for standard output; there too the failure gives code 5 and no partial output.
    const Result r = Kx({"save", "199", "-"});
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.out.empty());
}

// A size /dev/shm cannot hold for every line in use is refused before
// anything changes, also while no line has a buffer yet.
TEST_F(Cli, AResizeShmCannotHoldIsRefusedFirst) {
    // 255 is the highest line, so 256 lines are in use and each would need a buffer of the new
    // size.
    Kxsle_Set_Line_Count(255);
    struct statvfs fs {};
    ASSERT_EQ(statvfs("/dev/shm", &fs), 0);
    const uint64_t room = uint64_t(fs.f_blocks) * fs.f_frsize;  // more than free plus every buffer
    // Rounded down and then raised by one, so that 256 buffers of this many records need more than
    // all of /dev/shm. If a record took 512 bytes, 1 GiB would give 8192 + 1.
    const uint64_t records = room / (256ull * KXSLEE_RECORD_SIZE) + 1;
    // A buffer's size in bytes has to fit in 32 bits. On a very large /dev/shm no such count would
    // fill it, so there is nothing to test.
    if (records > UINT32_MAX / KXSLEE_RECORD_SIZE) GTEST_SKIP() << "/dev/shm is too large to overflow";
    int error = 0;
    auto control = platform::SharedSection::Attach(KXSLEE_SECTION_CONTROL, error);
    ASSERT_TRUE(control && control->size() >= KXSLEE_CONTROL_SIZE);
    // Reads the shared control section anew on each call, so a change made by the kxtrace process
    // would show in the second reading.
    auto defaultSize = [&] { return static_cast<const Kxsle_TraceControl*>(control->data())->defaultBufferSize; };
    const uint32_t before = defaultSize();
    const Result r = Kx({"resize", std::to_string(records)});
    // No SLEE runs here either, yet the code is 5 and not the 3 that a small resize gives without
    // one: the room is checked before the SLEE is asked.
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("resize refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(defaultSize(), before);
}

// ---- Against the SLEE stand-in ----------------------------------------------------

class WithSleesim : public Cli {
protected:
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), SLEESIM_BIN);
        m_sim = std::make_unique<Process>(args);
        ASSERT_TRUE(WaitFor([] { return Online(); })) << m_sim->Out() << m_sim->Err();
        ASSERT_TRUE(WaitFor([] {
            uint32_t capacity = 0, writeCount = 0;
            uint8_t wrapped = 0;
            return Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped) && capacity > 0 && writeCount > 0;
        }));
    }
    // Also runs when a test ended early at an ASSERT, so sleesim does not live on into the next
    // test. m_sim is empty if the test was skipped before Start.
    void TearDown() override {
        if (m_sim) m_sim->Stop(SIGTERM);
    }
    std::unique_ptr<Process> m_sim;
};

TEST_F(WithSleesim, StatusThreadsAndTheServicesTracingOverRpc) {
    Start({"--lines", "3", "--rate", "600"});
    const auto rows = ParseJsonl(Kx({"--format", "jsonl", "status"}).out);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) EXPECT_EQ(row.at("tracing"), "true");
    // The channel and the application id are filled in while sleesim runs its calls, so the status
    // is asked for repeatedly until they are there.
    EXPECT_TRUE(WaitFor([] {
        const auto r = ParseJsonl(Kx({"--format", "jsonl", "status"}).out);
        return r.size() == 4 && r[1].at("dspChannel") == "DSP_0_1" && r[1].at("appId") != "0";
    }));

    const Result threads = Kx({"threads"});
    EXPECT_EQ(threads.code, 0);
    EXPECT_NE(threads.out.find("Line 1 call handler"), std::string::npos) << threads.out;
    EXPECT_NE(threads.out.find("SLEE system monitor"), std::string::npos);
    EXPECT_NE(threads.out.find("Normal"), std::string::npos);

    EXPECT_EQ(Kx({"slee"}).code, 0);
    EXPECT_EQ(Kx({"slee", "off"}).code, 0);
    auto slee = ParseJsonl(Kx({"--format", "jsonl", "slee", "status"}).out);
    ASSERT_EQ(slee.size(), 1u);
    EXPECT_EQ(slee[0].at("online"), "true");
    EXPECT_EQ(slee[0].at("tracing"), "false");
    EXPECT_EQ(Kx({"slee", "on"}).code, 0);
    // Asks the service from this process instead of through kxtrace. The return value is the
    // tracing state, 1 for on.
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(nullptr), 1);
    EXPECT_EQ(Kx({"slee", "reopen"}).code, 0);

    const Result csv = Kx({"--format", "csv", "tail", "1", "-n", "5"});
    EXPECT_EQ(csv.code, 0);
    // Five records and the heading.
    ASSERT_EQ(Lines(csv.out).size(), 6u);
    EXPECT_EQ(Lines(csv.out)[0], "line,time,gamId,gam,heapSize,appId,calledDn,callingDn,message");

    // The spreadsheet export holds the line off while it reads, then puts it back.
    Kxsle_Set_Trace_Mode(1, 1, 0x5A);
    // The extension in capitals must choose the spreadsheet format too.
    const std::string xml = ScratchDir() + "/line1.XML";
    ASSERT_EQ(Kx({"save", "1", xml}).code, 0);
    EXPECT_EQ(ReadFile(xml).rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u);
    uint8_t mask = 0;
    EXPECT_EQ(Kxsle_Get_Trace_Mode(1, &mask), 1);
    EXPECT_EQ(mask, 0x5A);

    // After the SLEE let go of its buffers nothing is written until it maps them again.
    EXPECT_EQ(Kx({"slee", "release"}).code, 0);
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(nullptr), 0);
}

// An account the SLEE does not admit is told so, not that the SLEE is
// off-line; an account whose process carries the admitted group is served.
TEST_F(WithSleesim, AnAccountTheSleeRefusesIsToldAccessDenied) {
    // Only root may change to another user and group.
    if (geteuid() != 0) GTEST_SKIP() << "running kxtrace as another account needs root";
    Start({"--lines", "1"});
    const std::vector<gid_t> none, admitted{platform::GetSettings().group};
    // Process gets a pointer to the groups, so they have to outlive its constructor; both lists
    // belong to the test and do.
    auto asOther = [](std::vector<std::string> args, const std::vector<gid_t>& groups) {
        args.insert(args.begin(), KXTRACE_BIN);
        return Process(args, {}, false, &groups).Wait();
    };
    Result r = asOther({"slee", "status"}, none);
    EXPECT_EQ(r.code, 3) << r.err;
    // slee status gives the refusal as its answer, on standard output. slee on has failed to do
    // its work, so it reports the same refusal as an error. Both end with 3.
    EXPECT_NE(r.out.find("access denied"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("off-line"), std::string::npos) << r.out;
    r = asOther({"slee", "on"}, none);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("kxtrace: access denied: the SLEE refuses this account"), std::string::npos) << r.err;
    r = asOther({"--format", "jsonl", "slee", "status"}, admitted);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto rows = ParseJsonl(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0].at("online"), "true");
}

// A running `tail -f` is no SLEE process: `threads` does not list it.
TEST_F(WithSleesim, AFollowingKxtraceIsNotListedAmongTheSleesThreads) {
    Start({"--lines", "1", "--rate", "600"});
    Process tail({KXTRACE_BIN, "tail", "-f", "1"});
    // Once the tail has printed something it is attached to the trace core, so the list below is
    // read while it could be wrongly included.
    ASSERT_TRUE(WaitFor([&] { return !tail.Out().empty(); })) << tail.Err();
    const Result threads = Kx({"--format", "jsonl", "threads"});
    ASSERT_EQ(threads.code, 0) << threads.err;
    const auto rows = ParseJsonl(threads.out);
    bool slee = false;
    for (const auto& row : rows) {
        // On Linux the id of a process's main thread equals its process id.
        EXPECT_NE(row.at("threadId"), std::to_string(tail.pid())) << "the tail's main thread is listed";
        EXPECT_NE(row.at("description"), "Main thread, PID " + std::to_string(tail.pid()));
        slee = slee || row.at("description") == "SLEE system monitor";
    }
    // Keeps the loop above from passing on an empty list: the threads of the SLEE itself must
    // still be there.
    EXPECT_TRUE(slee) << threads.out;
    tail.Stop(SIGINT);
}

TEST_F(WithSleesim, ResizeKeepsTheNewestRecordsAndTheServiceWritesOn) {
    Start({"--lines", "2", "--rate", "600"});
    const auto before = Stored(1);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(Kx({"resize", "500"}).code, 0);
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped);
    EXPECT_EQ(capacity, 500u);
    // This process still maps the old buffers; a follow here finds the new ones.
    Kxsle_ReopenAllTraceBuffers();
    const auto after = Stored(1);
    ASSERT_GE(after.size(), std::min<std::size_t>(before.size(), 500));
    // Compares the oldest record that is kept, byte for byte. If 800 were stored before, the first
    // of the 500 kept is the one that had index 300; if 500 or fewer were stored, it is index 0.
    EXPECT_EQ(std::memcmp(&after[0], &before[before.size() - std::min<std::size_t>(before.size(), 500)],
                          sizeof(Kxsle_TraceLogRecord)),
              0);
    const uint32_t count = writeCount;
    // The writer going on shows either as a higher count or, once the 500 slots are full, as a
    // wrap, after which the count alone could be lower.
    EXPECT_TRUE(WaitFor([&] {
        Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped);
        return writeCount > count || wrapped;
    }));
    const auto rows = ParseJsonl(Kx({"--format", "jsonl", "tail", "1"}).out);
    EXPECT_GE(rows.size(), after.size());
    EXPECT_LE(rows.size(), 500u);
}

// A resize of a busy line: the copy keeps the records in order, the SLEE's
// writer moves to the new buffer at its next call, and nothing in between
// leaves a slot without a record.
TEST_F(WithSleesim, ResizingABusyLineKeepsItsRecordsInOrder) {
    Start({"--lines", "1", "--records-per-sec", "100000", "--duration", "300", "--rate", "60"});
    ASSERT_NE(Kxsle_Get_Buffer(1), nullptr);  // a resize gives new buffers to the lines mapped here
    const std::regex filler("Media buffer (\\d+) queued on stream, (\\d+) ms");
    // Gives the running number of a numbered record, or -1 for any other record and for one whose
    // second number is not the first modulo 160. Number 163, for example, must come with 3 ms.
    // strnlen keeps the read within 128 characters.
    auto number = [&](const Kxsle_TraceLogRecord& r) {
        std::smatch m;
        const std::string message(r.message, strnlen(r.message, 128));
        return std::regex_match(message, m, filler) && std::stol(m[2]) == std::stol(m[1]) % 160 ? std::stol(m[1]) : -1L;
    };
    // The number of the numbered record written last.
    auto newest = [&] {
        uint32_t capacity = 0, writeCount = 0;
        uint8_t wrapped = 0;
        const Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(1);
        if (!b || !Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped) || capacity == 0) return -1L;
        // Looks back at most 100 slots, because records without a number lie between the numbered
        // ones. Adding capacity before subtracting keeps the unsigned index from going below zero:
        // with writeCount 0, one step back is slot capacity - 1.
        for (uint32_t back = 1; back <= 100 && back <= capacity; ++back)
            if (const long n = number(b[(writeCount + capacity - back) % capacity]); n >= 0) return n;
        return -1L;
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        uint32_t oldSize = 0, writeCount = 0;
        uint8_t wrapped = 0;
        ASSERT_TRUE(Kxsle_Get_Buffer_Size(1, &oldSize, &writeCount, &wrapped));
        // The writer has gone on in the buffer of the last resize.
        long from = -1;
        ASSERT_TRUE(WaitFor([&] { return (from = newest()) >= 0; }));
        // Waits until the running number has grown by more than half the old capacity, over 1000
        // for 2000 slots, so each round resizes a buffer with a good part filled since the last
        // one.
        ASSERT_TRUE(WaitFor([&] { return newest() > from + long(oldSize) / 2; }));
        // Records stored before the resize: at least this many when it runs.
        ASSERT_TRUE(Kxsle_Get_Buffer_Size(1, &oldSize, &writeCount, &wrapped));
        const uint32_t oldStored = wrapped ? oldSize : writeCount;
        // Changes between 1500 and 2000, so that buffers are copied into both smaller and larger
        // ones.
        const uint32_t size = round % 2 ? 2000 : 1500;
        ASSERT_EQ(Kxsle_Resize_Buffer(size), 1);
        // The writer moves to the new buffer at its next call and goes on
        // after the records the copy kept. Stopped a moment later, the buffer
        // read from its oldest slot to its newest holds records in order and
        // no slot without one.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // The pause before this grows by 3 ms a round, from 0 to 21, so the writer is stopped at
        // different distances from its move to the new buffer.
        ASSERT_EQ(kill(m_sim->pid(), SIGSTOP), 0);
        // An ASSERT below returns from the test at once. Without this destructor sleesim would
        // stay stopped, and a stopped process does not act on the SIGTERM that TearDown sends.
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{m_sim->pid()};
        // kill returns once the signal is sent, not once the process has stopped, so this gives
        // the stop time to take effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(1);
        ASSERT_NE(b, nullptr);
        uint32_t capacity = 0;
        ASSERT_TRUE(Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped));
        ASSERT_EQ(capacity, size);
        // The mapping in this process must have the new size as well, because the loop below
        // indexes slots up to size - 1.
        ASSERT_EQ(Kxsle_Get_Mapped_Slots(1), size);
        const uint32_t stored = wrapped ? size : writeCount;
        // After a wrap the next slot to be written holds the oldest record; before it, slot 0
        // does.
        const uint32_t oldest = wrapped ? writeCount % size : 0;
        long previous = -1, seen = 0;
        // The writer may have been stopped while composing the slot after the
        // newest (records carry no completion mark): that slot is left out.
        for (uint32_t k = wrapped ? 1 : 0; k < stored; ++k) {
            const Kxsle_TraceLogRecord& r = b[(oldest + k) % size];
            ASSERT_TRUE(r.timeStamp.time != 0) << "empty slot at " << k << " of " << stored;
            const long n = number(r);
            // Records without a running number say nothing about the order.
            if (n < 0) continue;
            // The numbers must rise but may leave gaps.
            ASSERT_GT(n, previous) << "slot " << (oldest + k) % size;
            previous = n;
            ++seen;
        }
        // The copy kept the newest records that fit, and the writer only
        // added to them since (how many it added depends on how fast it ran).
        EXPECT_GE(stored, std::min(oldStored, size));
        // Without a single numbered record the loop would have checked no order at all.
        EXPECT_GT(seen, 0);
        // Has to come before the RPC, which a stopped process could not answer. The second SIGCONT
        // from the destructor does nothing to a running process.
        kill(m_sim->pid(), SIGCONT);
        Kxsle_RPC_ReopenTraceBuffers();  // harmless now: the writer has moved already
    }
    // Goes back to 2000 records, the size the next test also returns to.
    Kxsle_Resize_Buffer(2000);
}

// A busy line followed with tail -f through real processes, checked record
// for record against the buffer; Ctrl-C ends it with 130 and leaves every
// line as it was.
TEST_F(WithSleesim, FollowingABusyLineMissesNothingThatStayedInTheBuffer) {
    // Buffers a second long, made before sleesim maps them: records carry
    // no completion mark, so a follower starved for a whole lap could meet
    // the slot the writer is composing; a loaded test machine should not
    // make that happen.
    struct SizeBack {
        // Runs on each way out of the test, a failed ASSERT included, so later tests do not
        // inherit the large buffers.
        ~SizeBack() {
            Kxsle_Set_Default_Buffer_Size(2000);
            Kxsle_Resize_Buffer(2000);
        }
    } sizeBack;
    // The resize deals with the buffers there are; the default is set as well so that those made
    // later have the same size.
    Kxsle_Set_Default_Buffer_Size(20000);
    ASSERT_EQ(Kxsle_Resize_Buffer(20000), 1);
    // At this rate three seconds would give some 60000 records for 20000 slots, so the buffer is
    // written over more than once while the tail follows. sleesim ends by itself after that time.
    Start({"--lines", "2", "--records-per-sec", "20000", "--duration", "3", "--rate", "60"});
    ASSERT_NE(Kxsle_Get_Buffer(1), nullptr);  // keeps the buffer after sleesim ends
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    ASSERT_TRUE(Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped));
    ASSERT_EQ(capacity, 20000u);
    // Taken without the counters, which go on moving while sleesim writes. What must stay the same
    // is each line's switches, the line count and the number of triggers.
    const Snapshot modes = Take(false);
    Process tail({KXTRACE_BIN, "--format", "jsonl", "tail", "-f", "1"});
    ASSERT_TRUE(WaitFor([&] { return m_sim->Exited(); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a few more polls
    const Result r = tail.Stop(SIGINT);
    // 130 is 128 + 2, the usual code for an end by SIGINT.
    EXPECT_EQ(r.code, 130);
    EXPECT_TRUE(Take(false) == modes);

    const auto rows = ParseJsonl(r.out);
    const auto stored = Stored(1);
    ASSERT_FALSE(stored.empty());
    ASSERT_GE(rows.size(), stored.size());
    // The tail started earlier and may have printed more than the buffer still holds, so the
    // comparison is lined up at the end: with 50000 rows and 20000 records stored, row 30000
    // belongs to the oldest record.
    for (std::size_t k = 0; k < stored.size(); ++k)
        ASSERT_TRUE(SameAsStored(rows[rows.size() - stored.size() + k], stored[k])) << "record " << k;

    // The busy writer's records carry a running number, and a second number
    // derived from it: a torn record would not agree.
    std::regex filler("Media buffer (\\d+) queued on stream, (\\d+) ms");
    long previous = -1, missing = 0;
    for (const auto& row : rows) {
        std::smatch m;
        const std::string& message = row.at("message");
        if (!std::regex_match(message, m, filler)) continue;
        const long n = std::stol(m[1]), ms = std::stol(m[2]);
        ASSERT_EQ(ms, n % 160) << message;
        if (previous >= 0) {
            ASSERT_GT(n, previous);
            // Counts the numbers skipped between two rows: after 7 comes 10, so 10 - 7 - 1 gives
            // the two missing, 8 and 9.
            missing += n - previous - 1;
        }
        previous = n;
    }
    // Makes sure the loop met numbered records at all; previous would still be -1 if none had
    // matched.
    EXPECT_GT(previous, 1000);
    long reported = 0;
    std::regex lost("kxtrace: line 1: (\\d+) records were overwritten before they could be read");
    // Each line on the error output must be a report of overwritten records; any other text fails
    // the test.
    for (const std::string& line : Lines(r.err)) {
        std::smatch m;
        if (std::regex_match(line, m, lost))
            reported += std::stol(m[1]);
        else
            ADD_FAILURE() << "unexpected message: " << line;
    }
    // Not equal, because the tail reports all records it lost, while only those with a running
    // number can be missed here.
    EXPECT_LE(missing, reported);

    // The same buffer, now still, saved and printed whole.
    const std::string text = ScratchDir() + "/line1.txt";
    ASSERT_EQ(Kx({"save", "1", text}).code, 0);
    const auto fileLines = Lines(ReadFile(text));
    // Four lines come on top of the records: the line number, an empty line, the column heading
    // and an empty line at the end. Lines splits at the line feed only, so the carriage returns
    // are still there.
    ASSERT_EQ(fileLines.size(), stored.size() + 4);
    EXPECT_EQ(fileLines[0], "Line number 1\r");
    EXPECT_EQ(fileLines[1], "\r");
    EXPECT_EQ(fileLines[2].rfind("GAM ID |Time Stamp", 0), 0u);
    EXPECT_EQ(fileLines.back(), "\r");
    const std::string xml = ScratchDir() + "/line1.xml";
    ASSERT_EQ(Kx({"save", "1", xml}).code, 0);
    // The declared row count includes the heading row.
    EXPECT_NE(ReadFile(xml).find("ss:ExpandedRowCount=\"" + std::to_string(stored.size() + 1) + "\""), std::string::npos);
    // Nothing writes to the buffer any more, so the plain tail must give exactly the stored
    // records, from the first to the last.
    const auto all = ParseJsonl(Kx({"--format", "jsonl", "tail", "1"}).out);
    ASSERT_EQ(all.size(), stored.size());
    for (std::size_t k = 0; k < stored.size(); ++k) ASSERT_TRUE(SameAsStored(all[k], stored[k])) << k;
}

}  // namespace
