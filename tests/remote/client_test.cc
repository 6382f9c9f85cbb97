// The client library's six exports: against a test server in this process
// (to see exactly what arrives), and against the real server library in a
// separate service process over the real endpoint.
#include "../support/child_process.h"
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxrpc/sleerpc.h"
#include "kxrpc/status.h"
#include "platform/settings.h"
#include "rpc_server.h"
#include "rpc_test_support.h"
#include "sleerpc_target.h"
#include "tracecore.h"
#include "tracerpccli.h"

using namespace kxrpc;
using kxtest::RecordingManager;

namespace {

// Status variables are set to this before a call, so a test can tell a status the call wrote from
// one it left alone. StatusAsOtherAccount also returns it when the child gives no readable number.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Goes through the library's own mapping, so the test server, the raw connections and the lstat
// check all use the same socket path as the name in kEndpoint gives.
std::string EndpointPath() { return sleerpc::EndpointSocketPath(sleerpc::kEndpoint); }

// ---- against a server in this process ----------------------------------------

class ExportsTest : public ::testing::Test {
protected:
    // Listens on the path the exports connect to, so their calls end in m_manager, where a test
    // can read the arguments. The server object is made before the assertion: gtest runs TearDown
    // even when SetUp fails, and TearDown calls Stop through m_server.
    void SetUp() override {
        ServerOptions options;
        options.socketPath = EndpointPath();
        m_server = std::make_unique<CRpcServer>(m_target, options);
        ASSERT_EQ(m_server->Start(), 0u);
    }
    void TearDown() override { m_server->Stop(); }

    // The order of these members matters. The target is built on the manager and the server on the
    // target, and members are destroyed in reverse, so the server goes first and the recorder
    // last.
    RecordingManager m_manager;
    CSleeRpcTarget m_target{m_manager};
    std::unique_ptr<CRpcServer> m_server;
};

// A client that looks for the service before its first start, here or as
// another account, makes none of the server's directories: the server then
// starts and listens as if the client had never been there.
TEST(ExportsWithoutServer, AnEarlyClientLeavesTheServerNothingInTheWay) {
    const std::string pipeDir = platform::GetSettings().runDir + "/pipe";
    struct stat st {};
    // Holds only if no server has run in this run directory before. Without shuffling, gtest runs
    // the suites in the order they are defined, so this test comes ahead of those that start a
    // server.
    ASSERT_NE(stat(pipeDir.c_str(), &st), 0) << "no server has run in this installation yet";
    uint32_t status = kUntouched;
    Kxsle_RPC_TracingEnabled(&status);
    EXPECT_EQ(status, kStatusServerUnavailable);
    if (geteuid() == 0) {
        const int code = kxtest::RunInChild([] {
            // The group is changed first, because the process loses the right to change it once it
            // has given up root. Exit code 2 means the change of account failed and 1 means the
            // call was served with no server there; 0 is the expected outcome.
            if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
            uint32_t s = kUntouched;
            Kxsle_RPC_TracingEnabled(&s);
            return s == kStatusOk ? 1 : 0;
        });
        EXPECT_EQ(code, 0);
    } else {
        std::printf("skipped the other account's client: changing account needs root\n");
    }
    // Looks again after both clients have made their attempt and before the server starts, since
    // the server itself may create the directory from here on.
    EXPECT_NE(stat(pipeDir.c_str(), &st), 0) << "a client made " << pipeDir;

    RecordingManager manager;
    CSleeRpcTarget target{manager};
    ServerOptions options;
    options.socketPath = EndpointPath();
    CRpcServer server(target, options);
    ASSERT_EQ(server.Start(), 0u);
    // Reset so that the earlier failure cannot be mistaken for this answer. The same process got
    // "unavailable" a moment ago, so this also shows that a failed attempt is not remembered by
    // later calls.
    status = kUntouched;
    Kxsle_RPC_TracingEnabled(&status);
    EXPECT_EQ(status, 0u);
    server.Stop();
}

// With nobody listening, each export that has a status reports kStatusServerUnavailable and
// returns 0 where it has a result. The status is reset before each call, so a value left from the
// previous one cannot pass for a new one.
TEST(ExportsWithoutServer, EveryExportFailsQuicklyWithAStatus) {
    uint32_t status = kUntouched;
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 0);
    EXPECT_EQ(status, kStatusServerUnavailable);
    status = kUntouched;
    Kxsle_RPC_EnableTracing(1, &status);
    EXPECT_EQ(status, kStatusServerUnavailable);
    int16_t eventStatus = 77;
    status = kUntouched;
    EXPECT_EQ(Kxsle_RPC_PostEvent(&eventStatus, 1, 2, 3, "x", 1, 4, &status), 0);
    EXPECT_EQ(status, kStatusServerUnavailable);
    EXPECT_EQ(eventStatus, 77) << "left as it was on failure";
    const int16_t number = 3;
    status = kUntouched;
    EXPECT_EQ(Kxsle_RPC_NewMessageArrival(&number, 1, 2, 3, 4, u"hi", &status), 0);
    EXPECT_EQ(status, kStatusServerUnavailable);
    // These two exports have neither a result nor a status, so all that can be seen here is that
    // they return.
    Kxsle_RPC_ReleaseTraceBuffers();
    Kxsle_RPC_ReopenTraceBuffers();
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(nullptr), 0) << "a null status is tolerated";
}

// The arguments are checked on the client's side. A server is listening and would record a call,
// so the count of 0 at the end shows that none of the cases reached it.
TEST_F(ExportsTest, NullReferencesAndBadLengthsFailBeforeAnythingIsSent) {
    int16_t eventStatus = 5;
    const int16_t number = 1;
    struct Case {
        const char* name;
        std::function<int32_t(uint32_t*)> call;
        uint32_t expected;
    };
    // The first case pairs null data with length 0: an empty array still needs an address. A null
    // reference and a negative length give different statuses, so the two kinds of mistake can be
    // told apart by the caller.
    const Case cases[] = {
        {"null data", [&](uint32_t* s) { return Kxsle_RPC_PostEvent(&eventStatus, 1, 2, 3, nullptr, 0, 4, s); },
         kStatusNullRefPointer},
        {"null event status", [&](uint32_t* s) { return Kxsle_RPC_PostEvent(nullptr, 1, 2, 3, "abc", 3, 4, s); },
         kStatusNullRefPointer},
        {"negative length", [&](uint32_t* s) { return Kxsle_RPC_PostEvent(&eventStatus, 1, 2, 3, "abc", -1, 4, s); },
         kStatusInvalidBound},
        {"null number", [&](uint32_t* s) { return Kxsle_RPC_NewMessageArrival(nullptr, 1, 2, 3, 4, u"x", s); },
         kStatusNullRefPointer},
        {"null text", [&](uint32_t* s) { return Kxsle_RPC_NewMessageArrival(&number, 1, 2, 3, 4, nullptr, s); },
         kStatusNullRefPointer},
    };
    for (const auto& c : cases) {
        uint32_t status = kUntouched;
        EXPECT_EQ(c.call(&status), 0) << c.name;
        EXPECT_EQ(status, c.expected) << c.name;
    }
    // Still the value set at the top, although the null data and negative length cases passed its
    // address: a refused call does not write to the caller's variable.
    EXPECT_EQ(eventStatus, 5);
    EXPECT_EQ(m_manager.totalCalls(), 0);
}

TEST_F(ExportsTest, PostEventCarriesEveryArgumentBothWays) {
    int16_t eventStatus = 0;
    uint32_t status = kUntouched;
    // Holds a zero octet in the middle, an octet above 0x7f and the closing zero, which sizeof
    // counts. Ten octets must arrive, so code that treated the data as a C string would stop after
    // the first.
    const char data[] = "\x01\x00\xff event";
    // The recording manager answers param1 + 1 as the event status, -100 + 1 = -99, and param2 + 2
    // as the result. 40002 does not fit in 16 bits, so it comes back as 40002 - 65536 = -25534.
    EXPECT_EQ(Kxsle_RPC_PostEvent(&eventStatus, -100, 40000, 7, data, sizeof data, -8, &status), int16_t(40002));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(eventStatus, -99);
    EXPECT_EQ(m_manager.lastArgs.param1, -100);
    EXPECT_EQ(m_manager.lastArgs.param2, 40000);
    EXPECT_EQ(m_manager.lastArgs.param3, 7);
    EXPECT_EQ(m_manager.lastArgs.param4, -8);
    EXPECT_EQ(m_manager.lastData, std::vector<uint8_t>(data, data + sizeof data));

    // An empty array is valid and arrives as length 0 at a valid address.
    EXPECT_EQ(Kxsle_RPC_PostEvent(&eventStatus, 1, 2, 3, "", 0, 4, &status), 4);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(m_manager.lastArgs.length, 0u);
    EXPECT_FALSE(m_manager.lastDataWasNull);
}

// The export sends its arguments as event data: four 32-bit integers in 16 octets, then 21 UTF-16
// units in 42, which makes 58 octets whatever the length of the text. The number travels outside
// the record, as param3.
TEST_F(ExportsTest, NewMessageArrivalBuildsTheFixedRecord) {
    struct Case {
        const char16_t* text;
        std::u16string kept;
    };
    const Case cases[] = {
        {u"abcdefghijklmnopqrstuvwxy", u"abcdefghijklmnopqrst"},  // 25 units: 20 kept
        {u"abc", u"abc"},
        {u"", u""},
        {u"\u00e9\u4e2d", u"\u00e9\u4e2d"},
    };
    for (const auto& c : cases) {
        // A negative 16-bit number has to arrive in the 32-bit param3 as -2 and not as 65534.
        const int16_t number = -2;
        uint32_t status = kUntouched;
        int32_t result = Kxsle_RPC_NewMessageArrival(&number, 0x11223344, -1, 3, 4, c.text, &status);
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(result, 102) << "param2 + 2 from the recording manager, sign-extended";
        EXPECT_EQ(m_manager.lastArgs.param1, 500);
        EXPECT_EQ(m_manager.lastArgs.param2, 100);
        EXPECT_EQ(m_manager.lastArgs.param3, -2);
        EXPECT_EQ(m_manager.lastArgs.param4, 1000);
        // The four integers in little-endian order: 0x11223344 begins with its lowest octet 0x44,
        // and -1 is four octets of 0xff.
        std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0xff, 0xff, 0xff, 0xff,
                                         3,    0,    0,    0,    4,    0,    0,    0};
        // 20 units of text at most and one for the closing zero. Units after a short text must be
        // zero too, so "abc" is followed by 18 zero units and nothing left over in memory is sent.
        for (int i = 0; i < 21; ++i) {
            char16_t u = i < int(c.kept.size()) ? c.kept[i] : 0;
            expected.push_back(uint8_t(u));
            expected.push_back(uint8_t(u >> 8));
        }
        EXPECT_EQ(m_manager.lastData, expected);
    }
    // A negative result comes back sign-extended.
    uint32_t status;
    int16_t eventStatus;
    // -3 + 2 = -1 is 0xffff in the 16-bit reply; without sign extension the caller would see
    // 65535.
    EXPECT_EQ(Kxsle_RPC_PostEvent(&eventStatus, 0, -3, 0, "", 0, 0, &status), -1);
}

TEST_F(ExportsTest, TracingCallsAndFailuresInsideTheServer) {
    uint32_t status = kUntouched;
    Kxsle_RPC_EnableTracing(-3, &status);
    EXPECT_EQ(status, 0u);
    // The value crosses unchanged, sign included; what counts as "on" is decided behind the
    // interface, not by the client.
    EXPECT_EQ(m_manager.lastEnable, -3);
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 1);
    Kxsle_RPC_ReopenTraceBuffers();
    EXPECT_EQ(m_manager.reopenCalls, 1);
    // The export takes no argument although the operation carries a value, so the client supplies
    // 0.
    EXPECT_EQ(m_manager.lastReopenValue, 0);
    Kxsle_RPC_ReleaseTraceBuffers();
    EXPECT_EQ(m_manager.releaseCalls, 1);
    // The recorder's tracing state is off after a release, so this 0 is a real answer. The status
    // of 0 on the next line tells it from the 0 that a failed call returns.
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 0);
    EXPECT_EQ(status, 0u);

    // An exception thrown by the manager stays inside the server and reaches the caller as a
    // status, with 0 as the result.
    m_manager.throwInTracingEnabled = true;
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 0);
    EXPECT_EQ(status, kStatusCallFailed);
    m_manager.throwInTracingEnabled = false;
}

TEST_F(ExportsTest, ManyThreadsShareTheBinding) {
    std::vector<std::thread> threads;
    // The threads count their failures here, and the test checks the sum once they have all been
    // joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 20; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                uint32_t status = kUntouched;
                Kxsle_RPC_TracingEnabled(&status);
                if (status != 0) failures.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // 20 threads with 50 calls each make 1000. An exact count shows that no call was lost and that
    // none was sent twice while the threads shared the client's state.
    EXPECT_EQ(m_manager.tracingCalls, 1000);
}

// ---- against the real server in a service process -------------------------------

// The stand-in service process, spoken to a line at a time.
class Host : public ChildProcess {
public:
    // Runs the program named by RPC_HOST. Its first line is "ready" and the status of its server
    // start: 0 when it serves, 1740 when another process holds the endpoint. After that each Ask
    // sends one command and gives back the answer.
    Host() : ChildProcess(RPC_HOST) {}
    const std::string& startLine() const { return firstLine(); }
};

TEST(ServiceProcess, EveryOperationActsOnTheServiceAcrossProcesses) {
    Host host;
    ASSERT_EQ(host.startLine(), "ready 0");
    EXPECT_EQ(host.Ask("start"), "1711") << "a second start in the same process";

    uint32_t status = kUntouched;
    Kxsle_RPC_EnableTracing(0, &status);
    ASSERT_EQ(status, 0u);
    // Each change made through an export is also read back from the service itself, so a client
    // that merely remembered its own setting would not pass.
    EXPECT_EQ(host.Ask("tracing"), "0");
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 0);
    EXPECT_EQ(status, 0u) << "status 0 is the sign that the service is on-line";
    Kxsle_RPC_EnableTracing(7, &status);  // any value but 0 switches on
    // The service keeps a plain on or off: 7 was sent, and both the host and the export report 1.
    EXPECT_EQ(host.Ask("tracing"), "1");
    EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 1);

    ASSERT_EQ(host.Ask("map"), "1");
    EXPECT_EQ(host.Ask("buffers"), "1");
    Kxsle_RPC_ReopenTraceBuffers();
    EXPECT_EQ(host.Ask("buffers"), "1") << "reopened, still mapped";
    Kxsle_RPC_ReleaseTraceBuffers();
    // Releasing does two things in the service: it unmaps the buffers and it switches tracing off,
    // which the next line checks.
    EXPECT_EQ(host.Ask("buffers"), "0");
    EXPECT_EQ(host.Ask("tracing"), "0");

    // The listening thread is in the thread table under its description.
    bool found = false;
    char description[40];
    uint32_t tid;
    int32_t priority;
    // Each call returns the position for the next one, and a value of 0 or below ends the walk.
    // The call runs in this process while the listening thread lives in the service, so the table
    // is one that both can read.
    for (int32_t next = 0; (next = Kxsle_Get_Thread_Info(next, &tid, &priority, description)) > 0;)
        found = found || std::string(description) == "TRACERPCSRV - RPC Server Listen";
    EXPECT_TRUE(found);

    // The endpoint has the installation's rights.
    struct stat st;
    // lstat looks at the entry itself and would not follow a link. Mode 0660 lets the owner and
    // the group connect and nobody else, which is what the admission test further down relies on.
    ASSERT_EQ(::lstat(EndpointPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A second service process cannot take the endpoint.
    {
        // The first host is still running here, so the second gets a refusal as its start line
        // instead of replacing the first one's socket.
        Host second;
        EXPECT_EQ(second.startLine(), "ready 1740");
    }
}

TEST(ServiceProcess, EventsReachTheEventSystemThroughTheChosenFunction) {
    Host host;
    ASSERT_EQ(host.startLine(), "ready 0");
    struct Case {
        const char* env;
        const char* expectedFunction;  // 1: extended, 0: old
    };
    // The choice follows whether the setting is present, not its value: an empty one still selects
    // the old function. Unsetting it again at the end must bring back the extended function, which
    // shows that the choice is not made once and kept for the life of the process.
    const Case cases[] = {{"old unset", "1"}, {"old set", "0"}, {"old empty", "0"}, {"old unset", "1"}};
    for (const auto& c : cases) {
        ASSERT_EQ(host.Ask(c.env), "ok");
        int16_t eventStatus = 0;
        uint32_t status = kUntouched;
        // The sum of the data is 6, so the result is 20 + 300 + 3 + 6 = 329 and the event status
        // is 6 ^ 5 = 3. Both depend on several arguments, so a swapped or lost one shows.
        const char data[] = {1, 2, 3};
        // The host answers status = param1 ^ param4, result = param2 + param3 + length + sum(data).
        EXPECT_EQ(Kxsle_RPC_PostEvent(&eventStatus, 6, 20, 300, data, 3, 5, &status), 20 + 300 + 3 + 6);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(eventStatus, 6 ^ 5);
        std::istringstream last(host.Ask("last"));
        std::string function;
        last >> function;
        EXPECT_EQ(function, c.expectedFunction) << c.env;
        // The answer starts with the one-digit function number and a space; substr(2) drops them
        // so that the rest can be compared for both functions.
        EXPECT_EQ(host.Ask("last").substr(2), "0 6 20 300 3 5 010203") << "flags 0, then the arguments";
    }

    const int16_t number = 42;
    uint32_t status = kUntouched;
    Kxsle_RPC_NewMessageArrival(&number, 1, 2, 3, 4, u"abcdefghijklmnopqrstuvwxyz", &status);
    EXPECT_EQ(status, 0u);
    // The record in hexadecimal: the integers 1 to 4 in little-endian order, then the first 20 of
    // the 26 letters, 'a' to 't', then the closing zero unit. That is 16 + 40 + 2 = 58 octets, the
    // length in the answer below.
    std::string expectedData = "01000000020000000300000004000000";
    for (char c = 'a'; c <= 't'; ++c) {
        char hex[5];
        // One UTF-16 unit with its low octet first, so 'a' becomes "6100". Four digits and the
        // closing zero fill the buffer exactly.
        std::snprintf(hex, sizeof hex, "%02x00", c);
        expectedData += hex;
    }
    expectedData += "0000";
    EXPECT_EQ(host.Ask("last"), "1 0 500 100 42 58 1000 " + expectedData);
}

TEST(ServiceProcess, HostileClientsDisturbNeitherServingNorTracing) {
    Host host;
    ASSERT_EQ(host.startLine(), "ready 0");
    uint32_t status = kUntouched;
    Kxsle_RPC_EnableTracing(1, &status);
    ASSERT_EQ(status, 0u);

    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    for (int t = 0; t < 8; ++t) {
        attackers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                kxtest::RawConnection raw(EndpointPath());
                kxtest::Fragment f;
                // Each thread goes through the four kinds of bad client in turn, and t shifts the
                // starting point, so different kinds overlap. A new connection is made in each
                // round and closed at its end.
                switch ((t + i) % 4) {
                case 0:
                    // One octet repeated 100 times cannot be a header of version 5.0 or 5.1, as
                    // those need a 5 followed by a 0 or a 1.
                    raw.Send(std::vector<uint8_t>(100, uint8_t(i)));
                    break;
                case 1: {
                    // An array bound far beyond the request.
                    std::vector<uint8_t> stub = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
                    // The array count at offset 12 is 0x7fffffff, and the stub ends right after it
                    // with no data at all.
                    if (raw.Bind(sleerpc::kInterface, f)) raw.Send(kxtest::RequestBytes(2, 0, 0, stub));
                    raw.Read(f, 1000);
                    break;
                }
                case 2: {
                    // Gone in the middle of a fragmented call.
                    auto b = kxtest::RequestBytes(2, 0, 0, std::vector<uint8_t>(300, 1), {}, 64);
                    // Keeps one whole 64-octet fragment and 36 octets of the next. The connection
                    // then closes without the rest being sent.
                    b.resize(100);
                    if (raw.Bind(sleerpc::kInterface, f)) raw.Send(b);
                    break;
                }
                default:
                    if (raw.Bind(sleerpc::kInterface, f)) raw.Send(kxtest::RequestBytes(2, 0, 77, {}));
                    raw.Read(f, 1000);
                    break;
                }
            }
        });
    }
    // Only EXPECT is used while the threads run. An ASSERT would leave the function and destroy
    // threads not yet joined, which ends the whole program.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(host.Ask("trace"), "100") << "the service's own tracing goes on";
        EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 1);
        EXPECT_EQ(status, 0u);
    }
    // Must come before the joins, because the threads loop until they see it.
    stop = true;
    for (auto& t : attackers) t.join();
    EXPECT_EQ(host.Ask("tracing"), "1");
}

// The status a call gets from a child process running as another account
// (uid and gid 65534) whose only supplementary groups are `groups`.
uint32_t StatusAsOtherAccount(const std::vector<gid_t>& groups) {
    kxtest::Child child = kxtest::Child::Fork([&] {
        uint32_t s = kUntouched;
        // The user id goes last, since without root the process could no longer change its groups.
        // If a step fails, the call is skipped and the child prints kUntouched, which matches none
        // of the expected statuses.
        if (setgroups(groups.size(), groups.data()) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
            Kxsle_RPC_TracingEnabled(&s);
        std::printf("%u\n", s);
        return 0;
    });
    const std::string line = child.ReadLine();
    child.Wait();
    // An empty line or one with anything but digits, as from a child that died early, becomes
    // kUntouched instead of making stoul throw.
    return line.find_first_not_of("0123456789") == std::string::npos && !line.empty()
               ? static_cast<uint32_t>(std::stoul(line))
               : kUntouched;
}

// Who may use the endpoint is decided by the connecting process's own
// groups, as the socket's mode decides it: an account that is no member of
// the admitted group in the account database is served while its process
// carries the group, and is told "access denied" (never that the service is
// off-line) when it does not.
TEST(ServiceProcess, APeerIsAdmittedByItsProcessGroupsOrToldAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another account needs root";
    Host host;
    ASSERT_EQ(host.startLine(), "ready 0");
    const gid_t admitted = platform::GetSettings().group;
    // 65534 is the primary group of the other account. If it were also the admitted one, the two
    // refusals below could not happen.
    ASSERT_NE(admitted, 65534u) << "the test's other account must not be admitted by its own group";
    EXPECT_EQ(StatusAsOtherAccount({admitted}), 0u) << "admitted through a supplementary group of its process";
    // The admitted group counts wherever it stands in the list.
    EXPECT_EQ(StatusAsOtherAccount({65533, admitted}), 0u);
    EXPECT_EQ(StatusAsOtherAccount({}), kStatusAccessDenied);
    EXPECT_EQ(StatusAsOtherAccount({65533}), kStatusAccessDenied);
    uint32_t status = kUntouched;
    Kxsle_RPC_TracingEnabled(&status);
    EXPECT_EQ(status, 0u) << "the service serves on";
}

TEST(ServiceProcess, TheBindingFindsTheServiceGoneAndBackAgain) {
    uint32_t status = kUntouched;
    {
        Host host;
        ASSERT_EQ(host.startLine(), "ready 0");
        Kxsle_RPC_TracingEnabled(&status);
        ASSERT_EQ(status, 0u);
        host.Kill();
        // The binding worked a moment ago, so whatever connection it kept is now dead. The call
        // must report that as "unavailable" and return 0.
        EXPECT_EQ(Kxsle_RPC_TracingEnabled(&status), 0);
        EXPECT_EQ(status, kStatusServerUnavailable);
        Kxsle_RPC_ReleaseTraceBuffers();  // returns normally with the service gone
    }
    Host again;
    ASSERT_EQ(again.startLine(), "ready 0") << "a killed service's endpoint is taken over";
    // Nothing is reset or bound again by the test: the client finds the new process by itself on
    // the next call.
    Kxsle_RPC_TracingEnabled(&status);
    EXPECT_EQ(status, 0u);
}

}  // namespace

// The file has its own main because the variable must be in the environment before the first
// export is called. The last argument of setenv makes it replace a value inherited from outside.
int main(int argc, char** argv) {
    // Keeps the failure cases short; the binding reads it on its first call.
    setenv("KXSLEE_RPC_TIMEOUT_MS", "2000", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
