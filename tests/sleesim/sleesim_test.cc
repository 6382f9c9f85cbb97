// sleesim started as a real process in this test's installation: what it
// publishes must be visible here through the trace core alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "tracecore.h"
#include "../support/child_process.h"

#ifndef SLEESIM
#error SLEESIM must name the program under test
#endif

namespace {

using namespace std::chrono_literals;

// sleesim as a child process whose standard output is read a line at a time.
class Sim {
public:
    explicit Sim(std::vector<std::string> args) : m_child(WithProgram(std::move(args)), Options()) {}
    pid_t pid() const { return m_child.pid(); }

    // The next output line; empty on time-out or end of output.
    std::string ReadLine(std::chrono::milliseconds timeout) {
        // The child reader takes its limit in seconds as a double, so 20s arrives as 20000 ms and
        // is passed on as 20.0. Its end-of-output marker becomes an empty string, which is what
        // ends the read loop after SIGTERM.
        std::string line = m_child.ReadLine(std::chrono::duration<double>(timeout).count());
        return line == "<eof>" ? std::string() : line;
    }
    // Exit status after waiting up to `timeout`; -1 when still running.
    int Wait(std::chrono::milliseconds timeout) {
        // A steady clock keeps the limit right even if the system time is changed during the wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            // The child's own Wait is called only once Exited has reported the end, so this loop
            // alone decides how long a test can be held up.
            if (m_child.Exited()) return m_child.Wait().status();
            std::this_thread::sleep_for(20ms);
        }
        // This value matches neither 0 nor 2, the statuses the tests expect, so a program that
        // hangs fails the comparison.
        return -1;
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        // The program goes in front, so tests pass options only. The vector is taken by value,
        // which leaves the caller's own list unchanged.
        args.insert(args.begin(), SLEESIM);
        return args;
    }
    static kxtest::ChildOptions Options() {
        kxtest::ChildOptions o;
        o.errorToTest = true;
        return o;
    }
    kxtest::Child m_child;
};

// Polls `ok` until it holds or the time is up.
bool Eventually(const std::function<bool()>& ok, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last try after the limit, so a condition that came true during the final sleep still
    // counts.
    return ok();
}

// Walks the thread table by handing each positive return value back as the next starting point,
// from 0 until a call returns zero or less. The set merges equal descriptions, so callers can test
// for presence but not count threads.
std::set<std::string> ThreadDescriptions() {
    std::set<std::string> out;
    uint32_t tid;
    int32_t prio;
    char desc[40];
    for (int32_t n = Kxsle_Get_Thread_Info(0, &tid, &prio, desc); n > 0;
         n = Kxsle_Get_Thread_Info(n, &tid, &prio, desc))
        out.insert(desc);
    return out;
}

// Stored records of a line, oldest first.
std::vector<Kxsle_TraceLogRecord> Records(uint32_t line) {
    std::vector<Kxsle_TraceLogRecord> out;
    uint32_t cap = 0, wc = 0;
    uint8_t wrapped = 0;
    if (!Kxsle_Get_Buffer_Size(line, &cap, &wc, &wrapped)) return out;
    const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(line);
    // Indexes must stay inside what this process has mapped, which may be less than the line's
    // capacity. A result of zero leaves early below, which also keeps the modulo operations from
    // dividing by zero.
    const uint32_t slots = std::min(cap, Kxsle_Get_Mapped_Slots(line));
    if (!base || slots == 0) return out;
    wc = std::min(wc, slots);
    const uint32_t count = wrapped ? slots : wc;
    // Once the buffer has wrapped, the write position is the oldest slot. With 4 slots and a
    // position of 1 the order is 1, 2, 3, 0; a position of 4 becomes 0. Before wrapping, slots 0
    // up to the position are read in plain order.
    const uint32_t first = wrapped ? wc % slots : 0;
    for (uint32_t i = 0; i < count; ++i) out.push_back(base[(first + i) % slots]);
    return out;
}

// One simulator runs through the whole test and the stages build on each other: start-up, calls,
// threads, records, then shutdown. The ASSERT checks stop the test where going on would make
// little sense.
TEST(Sleesim, ServesItsLinesUntilTerminated) {
    Sim sim({"--lines", "3", "--rate", "120", "--records-per-sec", "50", "--seed", "7"});
    ASSERT_GT(sim.pid(), 0);
    // Reading the banner first holds the test back until the simulator has reported itself up; the
    // socket and line count are checked only after that.
    const std::string banner = sim.ReadLine(20s);
    // The name comes from this process's own settings, so a match shows that both sides use the
    // same instance.
    const std::string instance = platform::GetSettings().instance;
    EXPECT_NE(banner.find("instance '" + instance + "'"), std::string::npos) << banner;
    EXPECT_NE(banner.find("RPC endpoint \\pipe\\SLEE_RPC_Pipe is up"), std::string::npos) << banner;
    struct stat st {};
    // If stat fails, the zeroed structure makes the socket check below fail as well.
    EXPECT_EQ(stat((platform::GetSettings().runDir + "/pipe/SLEE_RPC_Pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(Kxsle_Get_Line_Count(), 3);

    // Records on every line, the system line included.
    ASSERT_TRUE(Eventually([] {
        for (uint32_t l = 0; l <= 3; ++l)
            if (Records(l).empty()) return false;
        return true;
    }));

    // A call in progress on every telephone line: its numbers and channels in
    // the control block, its activity on the board.
    const std::set<int32_t> apps = {1001, 1002, 1003, 1004};
    const std::set<std::string> services = {"0800100200", "0800555000", "0900123987", "0800777111"};
    ASSERT_TRUE(Eventually([&] {
        // All three lines must show a complete call in the same pass. A line whose called number
        // is still empty is not in the set of services, so the whole pass is repeated.
        for (uint32_t l = 1; l <= 3; ++l) {
            int32_t app = 0;
            char calling[33] = "", called[33] = "", dsp[21] = "", ds30[21] = "";
            Kxsle_Get_Line_Status(l, &app, calling, called, dsp, ds30);
            if (!apps.count(app) || !services.count(called) || std::strlen(calling) != 10) return false;
            if (std::string(dsp) != "DSP_0_" + std::to_string(l)) return false;
        }
        return true;
    }));
    for (int32_t l = 1; l <= 3; ++l) {
        SCOPED_TRACE(l);
        char text[25] = "";
        int32_t pid = 0, tid = 0, start = 0, end = 0;
        ASSERT_NE(Kxsle_GetCurrentInfo(l, text, &pid, &tid, &start, &end), nullptr);
        // The process id ties the board entry to the child started here.
        EXPECT_EQ(pid, sim.pid());
        EXPECT_GT(std::strlen(text), 0u);
        EXPECT_GT(start, 0);
        char r1[17] = "", r2[17] = "";
        Kxsle_GetResNames(l, r1, r2);
        EXPECT_EQ(std::string(r1), "DSP_0_" + std::to_string(l));
    }
    // Prompts and digits follow once the calls are answered.
    EXPECT_TRUE(Eventually([] {
        for (int32_t l = 1; l <= 3; ++l) {
            char prompt[33] = {}, digits[34] = {};
            Kxsle_GetLastPrompt(l, prompt);
            Kxsle_GetDTMF(l, digits);
            // An empty digit string or a prompt without a .vox name means the call has not got
            // that far, so polling goes on.
            if (std::strstr(prompt, ".vox") == nullptr || digits[0] == '\0') return false;
        }
        return true;
    }));

    // Its threads, described, in the thread table.
    std::set<std::string> wanted = {"Line 1 call handler",
                                    "Line 2 call handler",
                                    "Line 3 call handler",
                                    "SLEE system monitor",
                                    "TRACERPCSRV - RPC Server Listen",
                                    "Main thread, PID " + std::to_string(sim.pid())};
    EXPECT_TRUE(Eventually([&] {
        // The table is read afresh on each try, and extra threads in it do no harm because only
        // the wanted ones are looked up.
        const auto have = ThreadDescriptions();
        for (const auto& w : wanted)
            if (!have.count(w)) return false;
        return true;
    })) << "missing some of the simulator's threads";

    // The records carry the line's call, several modules, and formatted texts
    // of both widths.
    EXPECT_TRUE(Eventually([] {
        // The findings start empty on each poll, so all the evidence must be present in the
        // buffers during a single pass.
        std::set<int32_t> gams;
        bool offered = false, started = false, heartbeat = false;
        for (uint32_t l = 0; l <= 3; ++l) {
            for (const Kxsle_TraceLogRecord& r : Records(l)) {
                const int32_t gam = r.gamId;
                gams.insert(gam);
                const std::string m = r.message;
                if (l > 0 && m.rfind("Call ", 0) == 0 && m.find(" offered: calling 06") != std::string::npos &&
                    m.find(std::string(", called ") + r.calledDn) != std::string::npos)
                    offered = true;
                if (l > 0 && m.rfind("Application ", 0) == 0 && m.find(" started (id ") != std::string::npos) {
                    const int32_t appId = r.appId;
                    // The brackets make the number match as a whole: id 100 would not be found in
                    // "(id 1001)".
                    started = m.find("(id " + std::to_string(appId) + ")") != std::string::npos;
                }
                if (l == 0 && m.rfind("Heartbeat ", 0) == 0) heartbeat = true;
            }
        }
        return offered && started && heartbeat && gams.size() >= 5;
    }));

    // SIGTERM: a clean exit, and its threads leave the table.
    ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    // Reads until the output ends and keeps the final line. The 20 seconds apply to each line, not
    // to the loop as a whole.
    std::string last, line;
    while (!(line = sim.ReadLine(20s)).empty()) last = line;
    EXPECT_EQ(last.rfind("sleesim: stopped on SIGTERM after ", 0), 0u) << last;
    EXPECT_EQ(sim.Wait(20s), 0);
    // Taken only after the exit has been waited for, since a simulator still shutting down could
    // have threads listed.
    const auto after = ThreadDescriptions();
    EXPECT_EQ(after.count("Line 1 call handler"), 0u);
    EXPECT_EQ(after.count("SLEE system monitor"), 0u);
}

// No signal is sent here, so a zero status within the 30 seconds has to come from the one-second
// duration running out.
TEST(Sleesim, StopsByItselfAfterItsDuration) {
    Sim sim({"--lines", "1", "--duration", "1"});
    ASSERT_GT(sim.pid(), 0);
    EXPECT_NE(sim.ReadLine(20s).find("serving lines 1..1"), std::string::npos);
    EXPECT_EQ(sim.Wait(30s), 0);
}

TEST(Sleesim, RefusesBadOptions) {
    for (const char* bad : {"--lines", "--lines 0", "--lines 300", "--rate -1", "--bogus"}) {
        std::vector<std::string> args;
        const std::string s = bad;
        const auto sp = s.find(' ');
        args.push_back(s.substr(0, sp));
        if (sp != std::string::npos) args.push_back(s.substr(sp + 1));
        Sim sim(args);
        EXPECT_EQ(sim.Wait(10s), 2) << bad;
    }
}

}  // namespace
