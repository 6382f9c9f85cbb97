// The server run time over its real socket: what a well-behaved client gets,
// what a hostile byte stream gets (and that the server goes on serving), who
// is let in, and how many calls run at once.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "../support/child_process.h"
#include "kxrpc/ndr.h"
#include "kxrpc/status.h"
#include "platform/settings.h"
#include "rpc_client.h"
#include "rpc_server.h"
#include "rpc_test_support.h"
#include "sleerpc_target.h"

using namespace kxrpc;
using kxtest::FaultStatus;
using kxtest::Fragment;
using kxtest::RawConnection;
using kxtest::RecordingManager;
using kxtest::RequestBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// Replies with the request stub itself, so replies of any size can be made.
class EchoTarget : public CallTarget {
public:
    const SyntaxId& Interface() const override { return m_id; }
    // Operation 0 copies the stub into the reply, so 500 octets in give 500 octets out. Other
    // numbers are refused before the reply is touched.
    uint32_t Serve(uint16_t opnum, const uint8_t* stub, std::size_t size, bool, Bytes& reply) override {
        if (opnum != 0) return kNcaOpRangeError;
        reply.assign(stub, stub + size);
        return 0;
    }
    // Serve returns this status before it has done anything, so it is the one failure that can be
    // reported as not executed.
    bool DidNotExecute(uint32_t status) const override { return status == kNcaOpRangeError; }

private:
    // The same interface the real target serves, so a bind written for that one is accepted here
    // too.
    SyntaxId m_id = sleerpc::kInterface;
};

// Fixture that runs a server over a real socket with a recording manager behind it. Members are
// destroyed in reverse order, so m_server goes before the target and the manager that its calls
// use; keep it declared last.
class ServerTest : public ::testing::Test {
protected:
    // Works on a copy of the options, so the caller's object keeps its own values. The endpoint is
    // read from m_path at this moment, so a test that moves it must do so before this call. A
    // failed start ends only this helper, not the test that called it.
    void StartServer(ServerOptions options = {}) {
        if (options.socketPath.empty()) options.socketPath = m_path;
        options.limits.secondaryAddress = "\\PIPE\\test";
        m_server = std::make_unique<CRpcServer>(m_target, options);
        ASSERT_EQ(m_server->Start(), 0u);
    }
    void TearDown() override {
        // Runs even after a failed assertion. Some tests have stopped the server themselves by
        // now, so Stop must bear being called twice.
        if (m_server) m_server->Stop();
    }

    ClientOptions Client(int timeoutMs = 5000) {
        ClientOptions o;
        o.socketPath = m_path;
        o.interfaceId = sleerpc::kInterface;
        o.timeoutMs = timeoutMs;
        return o;
    }

    // A new client can still bind and call: the server survived.
    void ExpectServing() {
        // Uses a fresh binding, because an old one could go on working while new connections are
        // turned away. The reply is a single 16-bit value, hence 2 octets.
        CRpcBinding binding(Client());
        Bytes reply;
        bool little;
        EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
        EXPECT_EQ(reply.size(), 2u);
    }

    std::string m_path = platform::RunPath("pipe/test_endpoint");
    RecordingManager m_manager;
    CSleeRpcTarget m_target{m_manager};
    std::unique_ptr<CRpcServer> m_server;
};

TEST_F(ServerTest, EveryOperationInBothByteOrdersAndWithSmallFragments) {
    ServerOptions options;
    // A request header takes 24 of the 40 octets and leaves 16 for the stub, so the event with its
    // 1000 data octets needs more than 60 fragments.
    options.limits.maxRecvFragment = 40;  // makes the client fragment its requests
    StartServer(options);
    for (bool big : {false, true}) {
        ClientOptions o = Client();
        o.bigEndian = big;
        CRpcBinding binding(o);
        Bytes data(1000);
        // The values repeat only after 256 octets, so 16-octet pieces that are lost, doubled or
        // put together in the wrong order change the result.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
        sleerpc::PostEventArgs args;
        args.param1 = -5;
        args.param2 = 70000;
        args.param3 = 3;
        args.data = data.data();
        args.length = uint32_t(data.size());
        args.param4 = 4;
        Bytes request, reply;
        bool little;
        // The stub must be written in the byte order that the binding announces through
        // o.bigEndian, so both follow `big`. The reply's own order comes back in `little`.
        sleerpc::MarshalPostEvent(args, request, !big);
        ASSERT_EQ(binding.Call(sleerpc::kPostEvent, request, reply, little), 0u);
        int16_t eventStatus, result;
        ASSERT_TRUE(sleerpc::UnmarshalPostEventReply(reply.data(), reply.size(), little, eventStatus, result));
        EXPECT_EQ(eventStatus, -4);
        // The manager adds 2 to param2 and narrows the sum to 16 bits: 70002 - 65536 = 4466. That
        // param2 itself crossed as 32 bits is checked separately below.
        EXPECT_EQ(result, int16_t(70002));
        EXPECT_EQ(m_manager.lastData, data);
        EXPECT_EQ(m_manager.lastArgs.param2, 70000);

        // The buffer is used again, so the octets of the previous request must go first.
        request.clear();
        sleerpc::MarshalEnableTracing(2, request, !big);
        ASSERT_EQ(binding.Call(sleerpc::kEnableTracing, request, reply, little), 0u);
        EXPECT_TRUE(reply.empty());
        // The manager must see the 2 as sent. Its own state becomes 1, as any nonzero value turns
        // tracing on, and that is what the next call reads back.
        EXPECT_EQ(m_manager.lastEnable, 2);
        ASSERT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
        int16_t on;
        ASSERT_TRUE(sleerpc::UnmarshalShortReply(reply.data(), reply.size(), little, on));
        EXPECT_EQ(on, 1);

        request.clear();
        sleerpc::MarshalReopenAllTraceBuffers(-1, request, !big);
        ASSERT_EQ(binding.Call(sleerpc::kReopenAllTraceBuffers, request, reply, little), 0u);
        EXPECT_EQ(m_manager.lastReopenValue, -1);
        ASSERT_EQ(binding.Call(sleerpc::kReleaseAllTraceBuffers, {}, reply, little), 0u);
        ASSERT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
        // The release call set the state to 0. A 16-bit zero has the same octets in both byte
        // orders, so the reply can be compared without decoding it.
        EXPECT_EQ(reply, Bytes({0, 0}));
    }
    // One release in each of the two rounds.
    EXPECT_EQ(m_manager.releaseCalls, 2);
}

TEST(ServerReplies, LargeRepliesAreFragmentedToWhatTheClientTakes) {
    EchoTarget target;
    ServerOptions options;
    options.socketPath = platform::RunPath("pipe/echo_endpoint");
    CRpcServer server(target, options);
    ASSERT_EQ(server.Start(), 0u);
    RawConnection raw(options.socketPath);
    ASSERT_TRUE(raw.connected());
    BindPdu bind;
    // The response header takes 24 octets and leaves 40 for the stub, so 500 octets need 13
    // fragments. The check for more than 10 at the end rests on this.
    bind.maxRecvFrag = 64;  // the server must send fragments of at most 64 octets
    bind.contexts.push_back({0, sleerpc::kInterface, {kNdrSyntax}});
    Bytes out;
    AppendBind(out, kPduBind, 1, bind);
    ASSERT_TRUE(raw.Send(out));
    Fragment ack;
    ASSERT_TRUE(raw.Read(ack));
    ASSERT_EQ(ack.header.type, kPduBindAck);
    Bytes stub(500);
    for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = uint8_t(i * 13);
    ASSERT_TRUE(raw.Send(RequestBytes(2, 0, 0, stub)));
    // Puts the reply together from its fragments. The 2 is the call id the request was sent with.
    CCallReply reply(2, 1 << 20);
    Fragment f;
    int fragments = 0;
    CCallReply::Step step;
    do {
        ASSERT_TRUE(raw.Read(f));
        // Checked for each fragment, since a single one over the limit already breaks what the
        // client asked for in its bind.
        EXPECT_LE(f.header.fragLength, 64);
        ++fragments;
        step = reply.OnFragment(f.header, f.bytes.data());
    } while (step == CCallReply::Step::kMore);
    ASSERT_EQ(step, CCallReply::Step::kDone);
    EXPECT_EQ(reply.stub(), stub);
    EXPECT_GT(fragments, 10);
    server.Stop();
}

// What each malformed or unexpected input gets back. After every case the
// server must still serve a new client.
TEST_F(ServerTest, HostileStreamsGetFaultsOrAClosedConnection) {
    StartServer();
    // A request that is well formed but cannot be served gets a fault. A stream that breaks the
    // framing or the order of the protocol is closed without an answer, because what follows could
    // no longer be interpreted.
    enum class Expect { kFault, kClosed, kBindNak, kBindAckResult, kNothingThenServed };
    struct Case {
        const char* name;
        bool bindFirst;
        std::function<Bytes()> bytes;
        Expect expect;
        // For kBindAckResult the result sits in the upper 16 bits and the reason in the lower:
        // result 2 with reason 1 is 0x00020001. Cases that expect no value use 0.
        uint32_t value;  // fault status, nak reason, or result/reason << 16
        // No case overrides this: every fault in the table must be raised before the manager is
        // called.
        bool didNotExecute = true;
    };
    // Writes the stub of operation 0 by hand, so that the array bound, the octets present and the
    // stated length can disagree. Twelve zero octets come before the bound. stub0(64, 64, 8) makes
    // a stub of 32 octets that announces 64 elements and carries 8.
    auto stub0 = [](uint32_t maxCount, uint32_t length, std::size_t dataBytes) {
        Bytes b(12, 0);
        NdrWriter w(b);
        w.U32(maxCount);
        w.Zeros(dataBytes);
        w.Align(4);
        w.U32(length);
        w.U32(0);
        return b;
    };
    // Offers one context with one transfer syntax. The type parameter sends the same body as an
    // alter_context.
    auto bindFor = [](SyntaxId iface, SyntaxId transfer, uint8_t type = kPduBind) {
        BindPdu bind;
        bind.contexts.push_back({0, iface, {transfer}});
        Bytes b;
        AppendBind(b, type, 1, bind);
        return b;
    };
    SyntaxId otherIface = sleerpc::kInterface;
    // One flipped bit is enough to make it another interface; the version stays the same, so only
    // the UUID can cause the refusal.
    otherIface.uuid.timeLow ^= 1;
    SyntaxId nextMajor = sleerpc::kInterface;
    nextMajor.major = 2;
    // A client that asks for a higher minor version may rely on operations the server lacks, so
    // this is refused just as another major version is.
    SyntaxId newerMinor = sleerpc::kInterface;
    newerMinor.minor = 1;
    // Offered as the only transfer syntax in its case. The interface is then right and the
    // encoding is not, which must give a different reason from a wrong interface.
    const SyntaxId ndr64{{0x71710533, 0xbeba, 0x4937, 0x83, 0x19, {0xb5, 0xdb, 0xef, 0x9c, 0xcc, 0x36}}, 1, 0};

    // Each case gets a connection of its own. The requests under test carry call id 2, which the
    // fault check relies on; id 1 belongs to the bind. The octets are built only when their case
    // runs.
    const std::vector<Case> cases = {
        {"unknown operation", true, [] { return RequestBytes(2, 0, 5, {}); }, Expect::kFault, kNcaOpRangeError},
        {"operation 65535", true, [] { return RequestBytes(2, 0, 0xFFFF, {}); }, Expect::kFault, kNcaOpRangeError},
        {"array bound 0xFFFFFFFF", true, [&] { return RequestBytes(2, 0, 0, stub0(0xFFFFFFFF, 0xFFFFFFFF, 0)); },
         Expect::kFault, kFaultBadStubData},
        {"array bound beyond the stub", true, [&] { return RequestBytes(2, 0, 0, stub0(64, 64, 8)); },
         Expect::kFault, kFaultBadStubData},
        {"bound and length disagree", true, [&] { return RequestBytes(2, 0, 0, stub0(4, 3, 4)); }, Expect::kFault,
         kFaultBadStubData},
        {"truncated event", true, [] { return RequestBytes(2, 0, 0, Bytes(10, 0)); }, Expect::kFault,
         kFaultBadStubData},
        {"enable without value", true, [] { return RequestBytes(2, 0, 2, {}); }, Expect::kFault, kFaultBadStubData},
        {"big-endian bad stub", true, [] { return RequestBytes(2, 0, 4, Bytes{1}, {false, 0}); }, Expect::kFault,
         kFaultBadStubData},
        {"request before bind", false, [] { return RequestBytes(2, 0, 1, {}); }, Expect::kFault,
         kNcaUnknownInterface},
        {"context never offered", true, [] { return RequestBytes(2, 7, 1, {}); }, Expect::kFault,
         kNcaUnknownInterface},
        {"call larger than allowed", true,
         [] { return RequestBytes(2, 0, 0, Bytes((1u << 20) + 8, 0)); }, Expect::kFault, kNcaFaultRemoteNoMemory},
        {"wrong interface", false, [&] { return bindFor(otherIface, kNdrSyntax); }, Expect::kBindAckResult,
         (uint32_t(kProviderRejection) << 16) | kAbstractSyntaxNotSupported},
        {"next major version", false, [&] { return bindFor(nextMajor, kNdrSyntax); }, Expect::kBindAckResult,
         (uint32_t(kProviderRejection) << 16) | kAbstractSyntaxNotSupported},
        {"newer minor version", false, [&] { return bindFor(newerMinor, kNdrSyntax); }, Expect::kBindAckResult,
         (uint32_t(kProviderRejection) << 16) | kAbstractSyntaxNotSupported},
        {"NDR64 only", false, [&] { return bindFor(sleerpc::kInterface, ndr64); }, Expect::kBindAckResult,
         (uint32_t(kProviderRejection) << 16) | kTransferSyntaxesNotSupported},
        {"second bind", true, [&] { return bindFor(sleerpc::kInterface, kNdrSyntax); }, Expect::kBindNak,
         kRejectNotSpecified},
        {"bind asking for authentication", false,
         [&] {
             // The plain bind has 72 octets. The 8-octet security trailer and 16 octets of
             // credentials bring it to 96, which still fits the low octet of frag_length at offset
             // 8. The auth_length at offset 10 counts the 16 credential octets only, not the
             // trailer.
             Bytes b = bindFor(sleerpc::kInterface, kNdrSyntax);
             b.insert(b.end(), {10, 2, 0, 0, 1, 0, 0, 0});
             b.insert(b.end(), 16, 0x55);
             b[8] = uint8_t(b.size());
             b[10] = 16;
             return b;
         },
         Expect::kBindNak, kRejectAuthenticationTypeNotRecognized},
        {"alter_context before bind", false,
         [&] { return bindFor(sleerpc::kInterface, kNdrSyntax, kPduAlterContext); }, Expect::kClosed, 0},
        {"garbage", false, [] { return Bytes(64, 0x41); }, Expect::kClosed, 0},
        {"fragment longer than offered", true,
         [] {
             // Offsets 8 and 9 hold frag_length. The header now claims 65535 octets while 32 are
             // sent, so the server must decide from the header alone; waiting for the rest would
             // hang the connection.
             Bytes b = RequestBytes(2, 0, 1, Bytes(8, 0));
             b[8] = 0xFF;
             b[9] = 0xFF;
             return b;
         },
         Expect::kClosed, 0},
        {"frag_length below the header", true,
         [] {
             Bytes b = RequestBytes(2, 0, 1, {});
             // A length of 8 does not even cover the 16-octet common header, so taking the header
             // off would leave a negative body length.
             b[8] = 8;
             return b;
         },
         Expect::kClosed, 0},
        {"request shorter than its header", true,
         [] {
             // Twenty octets hold the common header but not the 24 that a request needs.
             // frag_length agrees with what is sent, so the framing is sound and only reading the
             // request header can show the error.
             Bytes b = RequestBytes(2, 0, 1, {});
             b.resize(20);
             b[8] = 20;
             return b;
         },
         Expect::kClosed, 0},
        {"middle fragment without a call", true,
         [] {
             Bytes b = RequestBytes(2, 0, 1, Bytes(8, 0));
             // Offset 3 holds the flags. With neither first nor last set, the fragment claims to
             // continue a call that was never begun.
             b[3] = 0;
             return b;
         },
         Expect::kClosed, 0},
        {"two calls interleaved", true,
         [] {
             // Call 2 is opened by its first 40-octet fragment, then a complete call 3 arrives
             // before call 2 has had its last one. Fragments of different calls must not mix on
             // one connection.
             Bytes b = RequestBytes(2, 0, 0, Bytes(64, 0), {}, 40);
             Bytes c = RequestBytes(3, 0, 1, Bytes(8, 0));
             Bytes first(b.begin(), b.begin() + 40);
             first.insert(first.end(), c.begin(), c.end());
             return first;
         },
         Expect::kClosed, 0},
        {"a reply sent to the server", true,
         [] {
             // A sound PDU, but one that only a server may send.
             Bytes b;
             AppendResponse(b, 2, 0, nullptr, 0, 4280);
             return b;
         },
         Expect::kClosed, 0},
        {"one-way call gets no reply", true,
         [] {
             Bytes b = RequestBytes(2, 0, 1, {});
             // The flag is added to the first and last flags already set, so this remains a
             // complete call that merely asks for no reply.
             b[3] |= kMaybe;
             return b;
         },
         Expect::kNothingThenServed, 0},
        {"orphaned call is dropped", true,
         [] {
             Bytes b = RequestBytes(2, 0, 0, Bytes(64, 0), {}, 40);
             b.resize(40);  // first fragment only
             // A bare 16-octet header: version 5.0, the type, the first and last flags,
             // little-endian data, frag_length 16, auth_length 0 and call id 2. The id names the
             // call whose first fragment has just been sent, so the server must discard that and
             // be ready for a new call.
             Bytes o = {5, 0, kPduOrphaned, 3, 0x10, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0};
             b.insert(b.end(), o.begin(), o.end());
             return b;
         },
         Expect::kNothingThenServed, 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, because ExpectServing ends the round with a manager call of
        // its own.
        const int callsBefore = m_manager.totalCalls();
        RawConnection raw(m_path);
        ASSERT_TRUE(raw.connected());
        Fragment f;
        if (c.bindFirst) {
            ASSERT_TRUE(raw.Bind(sleerpc::kInterface, f));
            ASSERT_EQ(f.header.type, kPduBindAck);
        }
        ASSERT_TRUE(raw.Send(c.bytes()));
        switch (c.expect) {
        case Expect::kFault:
            ASSERT_TRUE(raw.Read(f));
            EXPECT_EQ(FaultStatus(f), c.value);
            EXPECT_EQ(f.header.callId, 2u);
            // The flag tells the client that the call had no effect, so that it may be repeated.
            EXPECT_EQ(bool(f.header.flags & kDidNotExecute), c.didNotExecute);
            break;
        case Expect::kClosed:
            EXPECT_TRUE(raw.ClosedByPeer());
            break;
        case Expect::kBindNak: {
            ASSERT_TRUE(raw.Read(f));
            ASSERT_EQ(f.header.type, kPduBindNak);
            uint16_t reason;
            ASSERT_TRUE(ParseBindNak(f.bytes.data(), f.header, reason));
            EXPECT_EQ(reason, c.value);
            break;
        }
        case Expect::kBindAckResult: {
            ASSERT_TRUE(raw.Read(f));
            ASSERT_EQ(f.header.type, kPduBindAck);
            BindAckPdu ack;
            ASSERT_TRUE(ParseBindAck(f.bytes.data(), f.header, ack));
            ASSERT_EQ(ack.results.size(), 1u);
            EXPECT_EQ(ack.results[0].result, c.value >> 16);
            EXPECT_EQ(ack.results[0].reason, c.value & 0xFFFF);
            break;
        }
        case Expect::kNothingThenServed: {
            // The same connection answers the next call, and nothing came before.
            ASSERT_TRUE(raw.Send(RequestBytes(9, 0, 1, {})));
            ASSERT_TRUE(raw.Read(f));
            EXPECT_EQ(f.header.type, kPduResponse);
            // Id 9 shows that nothing was sent for call 2; a reply to that would have been read
            // first.
            EXPECT_EQ(f.header.callId, 9u);
            break;
        }
        }
        // The remaining cases end with a call that is meant to reach the manager, so the count may
        // stand still only for the others.
        if (c.expect != Expect::kNothingThenServed) {
            EXPECT_EQ(m_manager.totalCalls(), callsBefore);
        }
        ExpectServing();
    }
}

TEST_F(ServerTest, AlterContextAndFeatureNegotiation) {
    StartServer();
    RawConnection raw(m_path);
    ASSERT_TRUE(raw.connected());
    BindPdu bind;
    const SyntaxId features{{0x6cb71c2c, 0x9812, 0x4540, 0x03, 0x00, {0, 0, 0, 0, 0, 0}}, 1, 0};
    bind.contexts.push_back({0, sleerpc::kInterface, {kNdrSyntax}});
    // This context offers nothing but the feature syntax. It must be answered with kNegotiateAck,
    // neither accepted nor rejected, and must not disturb context 0 beside it.
    bind.contexts.push_back({1, sleerpc::kInterface, {features}});
    Bytes out;
    AppendBind(out, kPduBind, 1, bind);
    ASSERT_TRUE(raw.Send(out));
    Fragment f;
    ASSERT_TRUE(raw.Read(f));
    BindAckPdu ack;
    ASSERT_TRUE(ParseBindAck(f.bytes.data(), f.header, ack));
    ASSERT_EQ(ack.results.size(), 2u);
    EXPECT_EQ(ack.results[0].result, kAcceptance);
    EXPECT_EQ(ack.results[1].result, kNegotiateAck);
    // The address that StartServer put into the options.
    EXPECT_EQ(ack.secondaryAddress, "\\PIPE\\test");

    BindPdu alter;
    // Adds context 4 to a connection that is already bound. The request that follows names 4,
    // which would be refused as unknown if the change had not taken effect.
    alter.contexts.push_back({4, sleerpc::kInterface, {kNdrSyntax}});
    out.clear();
    AppendBind(out, kPduAlterContext, 2, alter);
    ASSERT_TRUE(raw.Send(out));
    ASSERT_TRUE(raw.Read(f));
    ASSERT_EQ(f.header.type, kPduAlterContextResp);
    ASSERT_TRUE(raw.Send(RequestBytes(3, 4, 1, {})));
    ASSERT_TRUE(raw.Read(f));
    EXPECT_EQ(f.header.type, kPduResponse);
}

TEST_F(ServerTest, ClientsThatVanishMidCallLeaveTheServerServing) {
    StartServer();
    // Keeps the call of each odd round inside the manager for 50 ms, so the client has gone by the
    // time the reply is due.
    m_manager.delayMs = 50;
    for (int i = 0; i < 20; ++i) {
        RawConnection raw(m_path);
        Fragment f;
        ASSERT_TRUE(raw.Bind(sleerpc::kInterface, f));
        if (i % 2) {
            ASSERT_TRUE(raw.Send(RequestBytes(2, 0, 1, {})));  // gone before the reply is ready
        } else {
            Bytes b = RequestBytes(2, 0, 0, Bytes(64, 0), {}, 40);
            // Keeps the first fragment and 0 to 6 octets of the next: i = 6 sends 46 octets, i =
            // 14 exactly 40. The server is left waiting between two fragments or inside a header.
            b.resize(40 + (i % 7));  // gone in the middle of a fragmented request
            ASSERT_TRUE(raw.Send(b));
        }
    }
    m_manager.delayMs = 0;
    ExpectServing();
}

TEST_F(ServerTest, AHundredClientsAtOnceRunAtMostTwentyCalls) {
    StartServer();
    // Makes the calls long enough to overlap. At 20 at once, 1000 calls of 2 ms need at least 100
    // ms.
    m_manager.delayMs = 2;
    constexpr int kClients = 100, kCalls = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            // Each thread has a binding of its own. The generous time-out allows for calls that
            // wait behind those of the other clients.
            CRpcBinding binding(Client(30000));
            for (int n = 0; n < kCalls; ++n) {
                Bytes reply;
                bool little;
                if (binding.Call(sleerpc::kTracingEnabled, {}, reply, little) != 0) failures.fetch_add(1);
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(m_manager.tracingCalls, kClients * kCalls);
    // No option was set, so this is the server's default limit. The lower bound on the next line
    // shows that calls did overlap; without that, the upper one would prove nothing.
    EXPECT_LE(m_manager.maxConcurrent, 20);
    EXPECT_GT(m_manager.maxConcurrent, 1);
    EXPECT_LE(m_server->callThreadCount(), 20u);
}

TEST_F(ServerTest, RefusedPeersAreToldAccessDeniedAndClosedUnserved) {
    ServerOptions options;
    // Turns everyone away whatever their credentials, so the test does not depend on the account
    // it runs under.
    options.admit = [](const platform::PeerCredentials&) { return false; };
    StartServer(options);
    RawConnection raw(m_path);
    ASSERT_TRUE(raw.connected());
    Bytes bind;
    BindPdu b;
    b.contexts.push_back({0, sleerpc::kInterface, {kNdrSyntax}});
    AppendBind(bind, kPduBind, 1, b);
    raw.Send(bind);  // may find the connection closed already
    Fragment f;
    ASSERT_TRUE(raw.Read(f));
    // The fault answers the connection itself, not the bind, which is why it is there even if the
    // bind could not be sent.
    EXPECT_EQ(FaultStatus(f), kStatusAccessDenied);
    EXPECT_TRUE(raw.ClosedByPeer());
    CRpcBinding binding(Client());
    Bytes reply;
    bool little;
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusAccessDenied);
    EXPECT_EQ(m_manager.totalCalls(), 0);
    // One for the raw connection and at least one for the binding; the bound leaves room for a
    // binding that connects again.
    EXPECT_GE(m_server->refusedCount(), 2u);
}

// A process the socket lets in (its mode names a group the process carries)
// but that the installation does not admit is told "access denied".
TEST_F(ServerTest, AProcessTheSocketAdmitsButTheInstallationDoesNotIsToldAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another account needs root";
    const gid_t socketGroup = 65533;
    // If the two groups were the same, the installation could admit the client and the test would
    // prove nothing.
    ASSERT_NE(platform::GetSettings().group, socketGroup);
    const std::string open = platform::GetSettings().runDir + "/open";
    ASSERT_TRUE(platform::MakeDirs(open, 0755));
    // chmod ignores the umask, so the other account can pass through the directory. Otherwise it
    // might fail on the path and never reach the server's own check.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // Must come before StartServer and Client, which both take the endpoint from here.
    m_path = open + "/endpoint";
    ServerOptions options;
    options.group = socketGroup;
    StartServer(options);
    kxtest::Child child = kxtest::Child::Fork([&] {
        uint32_t s = 0xDEADBEEF;
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // If any step fails, no call is made and the preset value is printed, which the parent's
        // check rejects.
        if (setgroups(1, &socketGroup) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            CRpcBinding binding(Client());
            Bytes reply;
            bool little;
            s = binding.Call(sleerpc::kTracingEnabled, {}, reply, little);
        }
        std::printf("%u\n", s);
        return 0;
    });
    const std::string line = child.ReadLine();
    child.Wait();
    // stoul throws on text without digits, so an empty or unexpected line becomes a value that
    // fails the check below instead.
    const uint32_t status = line.empty() || line.find_first_not_of("0123456789") != std::string::npos
                                ? 0xDEADBEEF
                                : static_cast<uint32_t>(std::stoul(line));
    EXPECT_EQ(status, kStatusAccessDenied);
    EXPECT_EQ(m_server->refusedCount(), 1u);
    EXPECT_EQ(m_manager.totalCalls(), 0);
    ExpectServing();
}

// Connections beyond the server's limit, or beyond one account's, are
// answered "busy" at once; those within it are kept (no time-outs here).
TEST_F(ServerTest, AFullServerAnswersBusy) {
    struct Case {
        const char* what;
        unsigned total, perPeer;
    };
    for (const Case& c : {Case{"all connections in use", 4, 0}, Case{"all of this account's in use", 256, 3}}) {
        SCOPED_TRACE(c.what);
        ServerOptions options;
        options.maxConnections = c.total;
        options.maxConnectionsPerPeer = c.perPeer;
        options.bindTimeoutMs = 0;
        options.idleTimeoutMs = 0;
        StartServer(options);
        // The limit that is reached first: min(4, 4) = 4 in the first case, where a perPeer of 0
        // leaves the total to decide, and min(256, 3) = 3 in the second.
        const unsigned held = std::min(c.total, c.perPeer ? c.perPeer : c.total);
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (unsigned i = 0; i < held; ++i) {
            idle.push_back(std::make_unique<RawConnection>(m_path));
            ASSERT_TRUE(idle.back()->connected());
        }
        // Accepted one by one: wait until the server holds them all.
        for (int i = 0; i < 1000 && m_server->connectionCount() < held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The calls below count on a full server; with one place still free, the first of them
        // would be served.
        ASSERT_EQ(m_server->connectionCount(), held);

        CRpcBinding binding(Client());
        Bytes reply;
        bool little;
        EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusServerTooBusy);
        RawConnection extra(m_path);
        Fragment f;
        ASSERT_TRUE(extra.Read(f));
        uint16_t reason = 0;
        ASSERT_EQ(f.header.type, kPduBindNak);
        ASSERT_TRUE(ParseBindNak(f.bytes.data(), f.header, reason));
        EXPECT_EQ(reason, kRejectTemporaryCongestion);
        EXPECT_TRUE(extra.ClosedByPeer());
        // A refused connection must neither take a place nor push out one that is held.
        EXPECT_EQ(m_server->connectionCount(), held) << "the held connections stay";

        idle.pop_back();  // one goes: room for one more
        // The server learns of the closed socket in its own time, so the test polls, for up to
        // about 10 seconds.
        for (int i = 0; i < 1000 && m_server->connectionCount() >= held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
        m_server->Stop();
        // Both rounds use the same endpoint, so this server must be gone before the next one is
        // started.
        m_server.reset();
    }
}

// 300 connections that never bind, and a bound one that falls silent, keep
// nobody out for long: a client meanwhile works or is told "busy", never that
// the server is off-line, and once the time-outs have passed every idle
// connection has been ended and clients are served again.
TEST_F(ServerTest, IdleConnectionsAreEndedAndNeverLockClientsOut) {
    ServerOptions options;
    options.bindTimeoutMs = 500;
    options.idleTimeoutMs = 800;
    StartServer(options);
    RawConnection bound(m_path);
    Fragment ack;
    ASSERT_TRUE(bound.Bind(sleerpc::kInterface, ack));
    ASSERT_EQ(ack.header.type, kPduBindAck);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_path, 30000));
        ASSERT_TRUE(idle.back()->connected()) << i << ": " << idle.back()->error();
    }
    // The limit is the default one, read from the local options, since StartServer changed only
    // its own copy.
    EXPECT_LE(m_server->connectionCount(), options.maxConnectionsPerPeer);

    Bytes reply;
    bool little;
    {
        CRpcBinding binding(Client(30000));
        const uint32_t status = binding.Call(sleerpc::kTracingEnabled, {}, reply, little);
        EXPECT_TRUE(status == 0 || status == kStatusServerTooBusy) << status;
    }

    // Every idle connection ends: told busy at once, or ended by its time-out.
    for (auto& c : idle) {
        Fragment f;
        // Read also returns false when the stream ends without a fragment, as it does for a
        // connection that timed out. Only those that did get something must have got a bind_nak.
        if (c->Read(f, 30000)) EXPECT_EQ(f.header.type, kPduBindNak);
        EXPECT_TRUE(c->ClosedByPeer(30000));
    }
    EXPECT_TRUE(bound.ClosedByPeer(30000)) << "a bound connection that falls silent is ended too";
    // A client can see the end of the stream before the server has taken the connection off its
    // count, so the count is polled.
    for (int i = 0; i < 3000 && m_server->connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_server->connectionCount(), 0u);
    EXPECT_GE(m_server->expiredCount(), 2u) << "the bound one and at least the first that never bound";
    // The client ends are kept open until here, so the connections can only have been ended by the
    // server.
    idle.clear();
    ExpectServing();
}

TEST_F(ServerTest, OwnCredentialsAreAdmittedByDefault) {
    StartServer();
    // The client runs in the server's own process and so under the same account. No admit function
    // is set, so the default rule decides.
    ExpectServing();
    EXPECT_EQ(m_server->refusedCount(), 0u);
}

TEST_F(ServerTest, EndpointHasTheInstallationsRightsAndIsExclusive) {
    // A socket file left behind by an ended server is taken over.
    {
        int error = 0;
        auto stale = platform::UnixListener::Listen(m_path, 0660, static_cast<gid_t>(-1), 4, error);
        ASSERT_TRUE(stale);
        std::string copy = m_path + ".keep";
        // A second name keeps the socket file in existence whatever the listener removes when it
        // is destroyed. Renaming it back leaves a file at the endpoint that nobody listens on.
        ASSERT_EQ(::link(m_path.c_str(), copy.c_str()), 0);
        stale.reset();
        ASSERT_EQ(::rename(copy.c_str(), m_path.c_str()), 0);
    }
    ServerOptions options;
    options.mode = 0666;  // never honoured beyond the group
    options.group = platform::GetSettings().group;
    StartServer(options);
    struct stat st;
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, platform::GetSettings().group);
    ExpectServing();

    ServerOptions same;
    same.socketPath = m_path;
    CRpcServer second(m_target, same);
    // The first server is still listening, so this endpoint is in use, unlike the file left behind
    // above.
    EXPECT_EQ(second.OpenEndpoint(), kStatusDuplicateEndpoint);
    ServerOptions tooLong;
    // A Unix socket address has room for 108 octets on Linux, and the name alone has 120.
    tooLong.socketPath = platform::RunPath("pipe/" + std::string(120, 'x'));
    CRpcServer third(m_target, tooLong);
    EXPECT_EQ(third.OpenEndpoint(), kStatusInvalidEndpointFormat);

    m_server->Stop();
    EXPECT_NE(::access(m_path.c_str(), F_OK), 0) << "the socket file goes with the server";
}

TEST_F(ServerTest, ClientStatusesWhenTheServerIsAbsentSilentOrFaulting) {
    Bytes reply;
    bool little;
    {
        CRpcBinding binding(Client());
        EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusServerUnavailable)
            << "no endpoint";
    }
    {
        // Something listens but never answers the bind.
        int error = 0;
        // The kernel completes a connection into the listen queue even if nobody accepts it, so
        // the client connects and then waits in vain for its bind_ack.
        auto mute = platform::UnixListener::Listen(m_path, 0660, static_cast<gid_t>(-1), 4, error);
        ASSERT_TRUE(mute);
        CRpcBinding binding(Client(300));
        EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusServerUnavailable);
    }
    StartServer();
    CRpcBinding binding(Client(300));
    // Here the request has gone out, so the client cannot know whether it ran. It must report a
    // failed call, not an unavailable server as in the two cases before.
    m_manager.delayMs = 2000;  // the reply comes after the caller gave up
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusCallFailed);
    m_manager.delayMs = 0;
    // An exception in the manager must become a fault for this one caller and must not end the
    // server process.
    m_manager.throwInTracingEnabled = true;
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusCallFailed);
    m_manager.throwInTracingEnabled = false;
    EXPECT_EQ(binding.Call(5, {}, reply, little), kStatusProcnumOutOfRange);
    EXPECT_EQ(binding.Call(sleerpc::kEnableTracing, {}, reply, little), kStatusBadStubData);
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u) << "faults keep the connection usable";
}

TEST_F(ServerTest, ABindingReachesARestartedServer) {
    StartServer();
    CRpcBinding binding(Client());
    Bytes reply;
    bool little;
    ASSERT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
    m_server->Stop();
    // The binding still holds a connection from the first call, and the server behind it is gone.
    // The failure must not spoil the binding, which is used again below.
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), kStatusServerUnavailable);
    StartServer();
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
    // Restarted again while the binding holds an idle connection.
    m_server->Stop();
    StartServer();
    // No call was made between the stop and the start, so the binding finds out only now that its
    // connection is dead. It must connect and bind again within this call and not report the loss.
    EXPECT_EQ(binding.Call(sleerpc::kTracingEnabled, {}, reply, little), 0u);
}

}  // namespace
