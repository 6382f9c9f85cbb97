// The PDU and NDR codec, the SleeRpc stubs and the client's reply handling,
// checked against byte layouts written out by hand from the protocol, in
// both data representations.
#include <gtest/gtest.h>

#include "kxrpc/ndr.h"
#include "kxrpc/pdu.h"
#include "kxrpc/sleerpc.h"
#include "kxrpc/status.h"
#include "platform/settings.h"
#include "rpc_client.h"
#include "rpc_test_support.h"

using namespace kxrpc;
using kxtest::RecordingManager;

namespace {

using Bytes = std::vector<uint8_t>;

// A bind to SleeRpc 1.0 with NDR 2.0 in context 0, call id 1, as any
// client sends it.
const Bytes kBindLittle = {
    0x05, 0x00, 0x0b, 0x03, 0x10, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  //
    0xb8, 0x10, 0xb8, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          //
    0x00, 0x00, 0x01, 0x00,                                                                          //
    0x2a, 0x67, 0xa8, 0x08, 0x9c, 0xc9, 0xd0, 0x11, 0xa0, 0xf3, 0x00, 0xc0, 0xdf, 0x64, 0x7b, 0x7e,  //
    0x01, 0x00, 0x00, 0x00,                                                                          //
    0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60,  //
    0x02, 0x00, 0x00, 0x00};
// The same bind with octet 4 saying big-endian. The 16-bit and 32-bit fields turn round, among
// them the length 0x48 and the first three parts of each UUID; the last eight octets of a UUID and
// the one-octet counts stay as they are.
const Bytes kBindBig = {
    0x05, 0x00, 0x0b, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  //
    0x10, 0xb8, 0x10, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          //
    0x00, 0x00, 0x01, 0x00,                                                                          //
    0x08, 0xa8, 0x67, 0x2a, 0xc9, 0x9c, 0x11, 0xd0, 0xa0, 0xf3, 0x00, 0xc0, 0xdf, 0x64, 0x7b, 0x7e,  //
    0x00, 0x00, 0x00, 0x01,                                                                          //
    0x8a, 0x88, 0x5d, 0x04, 0x1c, 0xeb, 0x11, 0xc9, 0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60,  //
    0x00, 0x00, 0x00, 0x02};

// Operation 0 with param1 1, param2 -2, param3 3, data "abcde", param4
// 0x01020304: the array is followed by 3 octets of padding.
const Bytes kPostEventLittle = {0x01, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x03, 0x00, 0x00, 0x00,
                                0x05, 0x00, 0x00, 0x00, 'a',  'b',  'c',  'd',  'e',  0x00, 0x00, 0x00,
                                0x05, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
// The numbers turn round and the letters do not. The length stands twice, at offset 12 as the
// array's count and at offset 24 as a parameter. The data ends at 16 + 5 = 21 and is padded to 24,
// so the parameter starts on a multiple of four.
const Bytes kPostEventBig = {0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x03,
                             0x00, 0x00, 0x00, 0x05, 'a',  'b',  'c',  'd',  'e',  0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04};

// The data is static because the returned struct holds just its address, which must outlive this
// function. The values are chosen to show mistakes: param2 is negative, and param4 has four
// different octets.
sleerpc::PostEventArgs SampleEvent() {
    static const uint8_t data[] = {'a', 'b', 'c', 'd', 'e'};
    sleerpc::PostEventArgs a;
    a.param1 = 1;
    a.param2 = -2;
    a.param3 = 3;
    a.data = data;
    a.length = 5;
    a.param4 = 0x01020304;
    return a;
}

// Splits a stream of PDUs into fragments.
std::vector<kxtest::Fragment> Split(const Bytes& stream) {
    std::vector<kxtest::Fragment> out;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        kxtest::Fragment f;
        // The checks here are EXPECT because gtest's ASSERT can be used only in a function that
        // returns void.
        EXPECT_EQ(ParseHeader(stream.data() + pos, stream.size() - pos, f.header), HeaderStatus::kComplete);
        EXPECT_LE(pos + f.header.fragLength, stream.size());
        f.bytes.assign(stream.begin() + pos, stream.begin() + pos + f.header.fragLength);
        // Each header gives the length of its whole fragment, so adding it leads to the next
        // header. The stream needs no other separator.
        pos += f.header.fragLength;
        out.push_back(std::move(f));
    }
    return out;
}

TEST(PduHeader, AcceptsOnlyProtocolFiveInEitherByteOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        HeaderStatus expected;
    };
    // The 16 octets of the common header are enough for ParseHeader. It can judge a PDU of 72
    // octets before the body has arrived, which is how a receiver learns how much to read.
    const Bytes le(kBindLittle.begin(), kBindLittle.begin() + 16);
    // Changes one octet of a good header, so each refusal below has a single cause.
    auto with = [&](std::size_t i, uint8_t v) {
        Bytes b = le;
        b[i] = v;
        return b;
    };
    // In octet 4 the upper half is the integer representation and the lower half the character
    // one, so 0x20 and 0x12 each break one of them. An auth_length of 0x39 is 57, one more than
    // the 56 octets that follow the header in a 72-octet fragment. Too few octets give kNeedMore,
    // not kInvalid: the rest may still come.
    const Case cases[] = {
        {"little-endian bind", le, HeaderStatus::kComplete},
        {"big-endian bind", Bytes(kBindBig.begin(), kBindBig.begin() + 16), HeaderStatus::kComplete},
        {"version 5.1", with(1, 1), HeaderStatus::kComplete},
        {"15 octets", Bytes(le.begin(), le.begin() + 15), HeaderStatus::kNeedMore},
        {"version 4", with(0, 4), HeaderStatus::kInvalid},
        {"version 5.2", with(1, 2), HeaderStatus::kInvalid},
        {"integer representation 2", with(4, 0x20), HeaderStatus::kInvalid},
        {"character representation 2", with(4, 0x12), HeaderStatus::kInvalid},
        {"frag_length 15", with(8, 15), HeaderStatus::kInvalid},
        {"auth_length beyond the fragment", with(10, 0x39), HeaderStatus::kInvalid},
    };
    for (const auto& c : cases) {
        PduHeader h;
        EXPECT_EQ(ParseHeader(c.bytes.data(), c.bytes.size(), h), c.expected) << c.name;
    }
    PduHeader h;
    // The length is stored as 00 48 and the call id as 00 00 00 01. Read in the wrong order they
    // would be 0x4800 and 0x01000000, so the values show that octet 4 is obeyed.
    ASSERT_EQ(ParseHeader(kBindBig.data(), kBindBig.size(), h), HeaderStatus::kComplete);
    EXPECT_FALSE(h.littleEndian);
    EXPECT_EQ(h.fragLength, 72);
    EXPECT_EQ(h.callId, 1u);
    EXPECT_EQ(h.type, kPduBind);
}

TEST(PduBind, EncodesAndReadsThePublishedLayout) {
    for (bool little : {true, false}) {
        const Bytes& golden = little ? kBindLittle : kBindBig;
        BindPdu bind;
        // One context: id 0, the SleeRpc interface, and NDR as the single transfer syntax on
        // offer. The fragment sizes are left at the defaults of BindPdu, which must give the
        // 0x10b8 in the expected octets.
        bind.contexts.push_back({0, sleerpc::kInterface, {kNdrSyntax}});
        Bytes out;
        AppendBind(out, kPduBind, 1, bind, {little, 0});
        EXPECT_EQ(out, golden) << (little ? "little" : "big");

        PduHeader h;
        // Reads the octets written out by hand, not the encoder's output, so an error made the
        // same way in both directions cannot hide.
        ASSERT_EQ(ParseHeader(golden.data(), golden.size(), h), HeaderStatus::kComplete);
        BindPdu back;
        ASSERT_TRUE(ParseBind(golden.data(), h, back));
        // 4280 is 0x10b8, stored as b8 10 or 10 b8 depending on the byte order.
        EXPECT_EQ(back.maxXmitFrag, 4280);
        EXPECT_EQ(back.maxRecvFrag, 4280);
        ASSERT_EQ(back.contexts.size(), 1u);
        EXPECT_EQ(back.contexts[0].abstractSyntax, sleerpc::kInterface);
        ASSERT_EQ(back.contexts[0].transferSyntaxes.size(), 1u);
        EXPECT_EQ(back.contexts[0].transferSyntaxes[0], kNdrSyntax);

        // Every truncation of the body is refused, never read past.
        for (uint16_t len = 16; len < golden.size(); ++len) {
            // Only the length in the header is reduced, from 16 up to 71; the full 72 octets stay
            // in memory. The parser must therefore stop at fragLength and not rely on the real end
            // of the buffer.
            PduHeader cut = h;
            cut.fragLength = len;
            EXPECT_FALSE(ParseBind(golden.data(), cut, back)) << len;
        }
    }
}

TEST(PduBindAck, SecondaryAddressIsPaddedToFourOctets) {
    // "\PIPE\SLEE_RPC_Pipe" with its zero is 20 octets: 24 + 2 + 20 = 46,
    // so two octets of padding come before the result list at offset 48.
    for (bool little : {true, false}) {
        BindAckPdu ack;
        ack.assocGroupId = 0x1234;
        ack.secondaryAddress = "\\PIPE\\SLEE_RPC_Pipe";
        ack.results.push_back({kAcceptance, 0, kNdrSyntax});
        // A refused context keeps its place in the list, with a reason and an empty syntax. The
        // results have no id of their own, so a client can match them to its contexts only by
        // position.
        ack.results.push_back({kProviderRejection, kAbstractSyntaxNotSupported, {}});
        Bytes out;
        AppendBindAck(out, kPduBindAck, 9, ack, {little, 0});
        // The result list is a four-octet head followed by 24 octets for each result: two for the
        // outcome, two for the reason and 20 for the syntax. That makes 48 + 4 + 48 = 100.
        ASSERT_EQ(out.size(), 48u + 4 + 2 * 24);
        EXPECT_EQ(out[48], 2);  // n_results
        // The length takes 16 bits at offset 24 and counts the closing zero. Its low octet is at
        // 24 in little-endian order and at 25 in big-endian order.
        EXPECT_EQ(out[24 + (little ? 0 : 1)], 20);  // sec_addr length
        // The text starts at offset 26, after the length, and is read here up to its zero, so this
        // also shows that the zero is sent.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[26])), ack.secondaryAddress);

        PduHeader h;
        ASSERT_EQ(ParseHeader(out.data(), out.size(), h), HeaderStatus::kComplete);
        BindAckPdu back;
        ASSERT_TRUE(ParseBindAck(out.data(), h, back));
        EXPECT_EQ(back.secondaryAddress, ack.secondaryAddress);
        EXPECT_EQ(back.assocGroupId, 0x1234u);
        ASSERT_EQ(back.results.size(), 2u);
        EXPECT_EQ(back.results[0].transferSyntax, kNdrSyntax);
        EXPECT_EQ(back.results[1].reason, kAbstractSyntaxNotSupported);
    }
}

TEST(PduRequest, FragmentsCarryMultiplesOfEightAndReassemble) {
    Bytes stub(100);
    // 7 and 256 have no common factor, so the 100 octets are all different and a piece that was
    // moved, lost or repeated shows up in the comparison.
    for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = uint8_t(i * 7);
    for (bool little : {true, false}) {
        // 41 is a limit that does not divide evenly: after the 24-octet request header 17 octets
        // remain, of which a fragment that is not the last may use 16. 4280 holds the whole stub
        // in a single fragment, which is then both first and last.
        for (std::size_t maxFrag : {std::size_t(32), std::size_t(41), std::size_t(64), std::size_t(4280)}) {
            Bytes out;
            AppendRequest(out, 77, 3, 4, stub.data(), stub.size(), maxFrag, {little, 0});
            auto frags = Split(out);
            Bytes joined;
            for (std::size_t i = 0; i < frags.size(); ++i) {
                const auto& f = frags[i];
                // A limit below kMinFragment is allowed to be raised to it, hence the larger of
                // the two.
                EXPECT_LE(f.header.fragLength, std::max<std::size_t>(maxFrag, kMinFragment));
                EXPECT_EQ(f.header.littleEndian, little);
                EXPECT_EQ(bool(f.header.flags & kFirstFrag), i == 0);
                EXPECT_EQ(bool(f.header.flags & kLastFrag), i + 1 == frags.size());
                RequestPdu r;
                ASSERT_TRUE(ParseRequest(f.bytes.data(), f.header, r));
                EXPECT_EQ(r.contextId, 3);
                EXPECT_EQ(r.opnum, 4);
                // The hint gives the stub octets from this fragment to the end. If the first
                // fragment carries 40 of the 100, the second says 60. This must be checked before
                // the fragment is added to joined.
                EXPECT_EQ(r.allocHint, stub.size() - joined.size());
                // The last fragment is exempt, as it takes whatever is left.
                if (i + 1 < frags.size()) {
                    EXPECT_EQ(r.stubSize % 8, 0u);
                }
                joined.insert(joined.end(), r.stub, r.stub + r.stubSize);
            }
            EXPECT_EQ(joined, stub) << maxFrag;
        }
    }
}

TEST(PduRequest, ObjectUuidAndAuthenticationTrailerAreNotStubData) {
    // A request with an object UUID, 8 octets of stub, 4 octets of trailer
    // padding, an 8-octet trailer and a 16-octet authentication value.
    Bytes pdu = {5, 0, 0, kFirstFrag | kLastFrag | kObjectUuid, 0x10, 0, 0, 0, 0, 0, 16, 0, 5, 0, 0, 0,
                 8, 0, 0, 0, 0, 0, 1, 0};
    pdu.insert(pdu.end(), 16, 0xAA);                 // object
    for (int i = 1; i <= 8; ++i) pdu.push_back(uint8_t(i));  // stub
    pdu.insert(pdu.end(), 4, 0xEE);                  // padding before the trailer
    pdu.insert(pdu.end(), {10, 2, 4, 0, 0, 0, 0, 0});  // auth type, level, pad length 4
    pdu.insert(pdu.end(), 16, 0xCC);
    // Set last, when the size is known: 24 + 16 + 8 + 4 + 8 + 16 = 76, which fits in the low octet
    // of the length. The stub is found by going in from both ends, past the object in front and
    // the padding, trailer and value behind.
    pdu[8] = uint8_t(pdu.size());
    PduHeader h;
    ASSERT_EQ(ParseHeader(pdu.data(), pdu.size(), h), HeaderStatus::kComplete);
    RequestPdu r;
    ASSERT_TRUE(ParseRequest(pdu.data(), h, r));
    EXPECT_EQ(r.opnum, 1);
    // Neither the 0xAA of the object nor the 0xEE of the padding may appear here. Either one would
    // show that the stub was cut at the wrong place.
    EXPECT_EQ(Bytes(r.stub, r.stub + r.stubSize), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // A trailer whose padding would reach into the header is refused.
    pdu[24 + 16 + 8 + 4 + 2] = 200;
    // The changed octet, at offset 54, is the pad length in the trailer. Only 52 octets come
    // before the trailer, so 200 would put the end of the stub before the start of the PDU. The
    // header read earlier still applies, as just the body was changed.
    EXPECT_FALSE(ParseRequest(pdu.data(), h, r));
}

TEST(SleeRpcStubs, PostEventMatchesTheWireTableInBothByteOrders) {
    for (bool little : {true, false}) {
        Bytes stub;
        sleerpc::MarshalPostEvent(SampleEvent(), stub, little);
        EXPECT_EQ(stub, little ? kPostEventLittle : kPostEventBig);
        sleerpc::PostEventArgs back;
        // The caller says which byte order the stub has, because nothing inside the stub does;
        // that information is in the PDU header.
        ASSERT_TRUE(sleerpc::UnmarshalPostEvent(stub.data(), stub.size(), little, back));
        EXPECT_EQ(back.param1, 1);
        EXPECT_EQ(back.param2, -2);
        EXPECT_EQ(back.param3, 3);
        EXPECT_EQ(back.length, 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data), 5), "abcde");
        EXPECT_EQ(back.param4, 0x01020304);
    }
    Bytes empty;
    sleerpc::PostEventArgs none;
    sleerpc::MarshalPostEvent(none, empty);
    // Six fields of four octets. With a count of 0 no data follows, and no padding is needed since
    // the offset is already a multiple of four.
    EXPECT_EQ(empty.size(), 24u);  // three parameters, count 0, length 0, param4
}

TEST(SleeRpcStubs, BadRequestsAreRefusedWithoutCallingTheManager) {
    // Overwrites one 32-bit little-endian field of the good event: offset 12 is the array's count
    // and offset 24 the length parameter.
    auto patched = [](std::size_t offset, uint32_t value) {
        Bytes b = kPostEventLittle;
        for (int i = 0; i < 4; ++i) b[offset + i] = uint8_t(value >> (8 * i));
        return b;
    };
    struct Case {
        const char* name;
        uint16_t opnum;
        Bytes stub;
        uint32_t expected;
    };
    // A count of 6 still fits in the buffer, because padding follows the five letters. It takes
    // one padding octet as data and leaves the length at offset 24, which is still 5, so the two
    // disagree. The last two cases have an operation number past the end of the table, which is a
    // different fault from bad data.
    std::vector<Case> cases = {
        {"bound beyond the buffer", 0, patched(12, 0xFFFFFFFF), kFaultBadStubData},
        {"bound one past the data", 0, patched(12, 6), kFaultBadStubData},
        {"bound differs from length", 0, patched(24, 4), kFaultBadStubData},
        {"enable without its value", 2, Bytes{1}, kFaultBadStubData},
        {"reopen without its value", 4, Bytes{0, 0, 0}, kFaultBadStubData},
        {"operation 5", 5, Bytes{}, kNcaOpRangeError},
        {"operation 65535", 0xFFFF, Bytes{}, kNcaOpRangeError},
    };
    // Cuts the event after each length from 0 to 31 octets. Since its last field ends at octet 32,
    // none of these is complete.
    for (std::size_t n = 0; n < kPostEventLittle.size(); ++n)
        cases.push_back({"truncated event", 0, Bytes(kPostEventLittle.begin(), kPostEventLittle.begin() + n),
                         kFaultBadStubData});
    RecordingManager manager;
    for (const auto& c : cases) {
        Bytes reply;
        EXPECT_EQ(sleerpc::Dispatch(manager, c.opnum, c.stub.data(), c.stub.size(), true, reply), c.expected)
            << c.name << " (" << c.stub.size() << " octets)";
        // A refused request leaves no half-written reply behind, so the server has just the fault
        // to send.
        EXPECT_TRUE(reply.empty()) << c.name;
    }
    // One total for all the cases: the stub is checked in full before the manager is called, so a
    // bad request has no effect at all.
    EXPECT_EQ(manager.totalCalls(), 0);
}

TEST(SleeRpcStubs, EveryOperationReachesItsManagerRoutine) {
    RecordingManager manager;
    for (bool little : {true, false}) {
        Bytes stub, reply;
        sleerpc::MarshalPostEvent(SampleEvent(), stub, little);
        ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kPostEvent, stub.data(), stub.size(), little, reply), 0u);
        // The reply is the same in both rounds: the request's byte order governs how it is read,
        // while the answer is written little-endian. param1 is 1 and param2 is -2, which gives 2
        // and 0, each in 16 bits.
        EXPECT_EQ(reply, Bytes({2, 0, 0, 0}));  // eventStatus param1+1, result param2+2 (little-endian)
        EXPECT_EQ(manager.lastData, Bytes({'a', 'b', 'c', 'd', 'e'}));

        stub.clear();
        reply.clear();
        sleerpc::MarshalEnableTracing(-7, stub, little);
        ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kEnableTracing, stub.data(), stub.size(), little, reply), 0u);
        EXPECT_EQ(manager.lastEnable, -7);
        // The operation returns nothing, so success is an empty reply and is known by the return
        // value of 0 alone.
        EXPECT_TRUE(reply.empty());
        // An operation without parameters takes a null stub of length 0. The answer is 1 because
        // the -7 just sent switched the recorder's tracing on.
        ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kTracingEnabled, nullptr, 0, little, reply), 0u);
        EXPECT_EQ(reply, Bytes({1, 0}));

        stub.clear();
        reply.clear();
        sleerpc::MarshalReopenAllTraceBuffers(0x7eadbeef, stub, little);
        ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kReopenAllTraceBuffers, stub.data(), stub.size(), little,
                                    reply),
                  0u);
        // The value is handed on as it came, and its four different octets would show a wrong byte
        // order.
        EXPECT_EQ(manager.lastReopenValue, 0x7eadbeef);
        ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kReleaseAllTraceBuffers, nullptr, 0, little, reply), 0u);
    }
    // One manager serves both rounds, so there is one call for each byte order.
    EXPECT_EQ(manager.releaseCalls, 2);
}

TEST(SleeRpcStubs, EmptyEventDataArrivesAsAValidAddress) {
    RecordingManager manager;
    // Left at its defaults, so the event has length 0. The manager must still be given an address
    // that is not null, as a routine may test the pointer before the length.
    sleerpc::PostEventArgs none;
    Bytes stub, reply;
    sleerpc::MarshalPostEvent(none, stub);
    ASSERT_EQ(sleerpc::Dispatch(manager, sleerpc::kPostEvent, stub.data(), stub.size(), true, reply), 0u);
    EXPECT_EQ(manager.lastArgs.length, 0u);
    EXPECT_FALSE(manager.lastDataWasNull);
}

TEST(ClientReply, ReassemblesFragmentsInEitherByteOrder) {
    Bytes stub(300);
    for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = uint8_t(i);
    for (bool little : {true, false}) {
        Bytes stream;
        AppendResponse(stream, 5, 0, stub.data(), stub.size(), 64, {little, 0});
        // The first argument is the call id that the reply must carry, the same 5 as in the
        // response. The second is the largest stub the caller accepts, here far more than the 300
        // octets sent.
        CCallReply reply(5, 1 << 20);
        auto frags = Split(stream);
        // Makes sure that the response really was split; in one fragment, the loop below would not
        // test the joining.
        ASSERT_GT(frags.size(), 3u);
        for (std::size_t i = 0; i < frags.size(); ++i) {
            auto step = reply.OnFragment(frags[i].header, frags[i].bytes.data());
            // Fragments are fed in order, and the flag of the last one, not the number of octets
            // received, ends the call.
            EXPECT_EQ(step, i + 1 == frags.size() ? CCallReply::Step::kDone : CCallReply::Step::kMore);
        }
        EXPECT_EQ(reply.stub(), stub);
        EXPECT_EQ(reply.littleEndian(), little);
        int16_t value;
        ASSERT_TRUE(sleerpc::UnmarshalShortReply(reply.stub().data(), 2, little, value));
        // The stub is kept as it arrived, so its byte order must be passed on to the decoder. The
        // first two octets are 0 and 1, which is 0x0100 in little-endian order and 0x0001 in
        // big-endian order.
        EXPECT_EQ(value, little ? 0x0100 : 0x0001);
    }
}

TEST(ClientReply, FaultsAndProtocolBreachesBecomeStatuses) {
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t expected;
    };
    auto fault = [](uint32_t status, bool little) {
        Bytes b;
        AppendFault(b, 5, 0, status, true, {little, 0});
        return b;
    };
    auto response = [](uint32_t callId, bool dropFirstFlag) {
        Bytes b;
        const uint8_t stub[2] = {1, 0};
        AppendResponse(b, callId, 0, stub, 2, 4280);
        // Octet 3 holds the flags. Without the first-fragment flag, the reply begins in the middle
        // of a message whose start was not received.
        if (dropFirstFlag) b[3] &= ~kFirstFrag;
        return b;
    };
    // The known fault codes are turned into the client's statuses, and a code with no entry, such
    // as 5, is passed on unchanged. A fault with status 0 must not be passed on like that, because
    // the caller would take it for success, so it becomes kStatusCallFailed.
    const Case cases[] = {
        {"op range", fault(kNcaOpRangeError, true), kStatusProcnumOutOfRange},
        {"unknown interface", fault(kNcaUnknownInterface, true), kStatusUnknownIf},
        {"bad stub data", fault(kFaultBadStubData, true), kStatusBadStubData},
        {"bad stub data, big-endian", fault(kFaultBadStubData, false), kStatusBadStubData},
        {"unspecified", fault(kNcaFaultUnspecified, true), kStatusCallFailed},
        {"remote no memory", fault(kNcaFaultRemoteNoMemory, true), kStatusServerOutOfMemory},
        {"plain status", fault(5, true), 5u},
        {"zero status", fault(0, true), kStatusCallFailed},
        {"other call", response(6, false), kStatusProtocolError},
        {"no first fragment", response(5, true), kStatusProtocolError},
    };
    for (const auto& c : cases) {
        CCallReply reply(5, 1 << 20);
        auto frags = Split(c.stream);
        // Each stream here is a single fragment, so the failure has to come from that one step.
        ASSERT_EQ(frags.size(), 1u);
        EXPECT_EQ(reply.OnFragment(frags[0].header, frags[0].bytes.data()), CCallReply::Step::kFailed) << c.name;
        EXPECT_EQ(reply.status(), c.expected) << c.name;
    }
    // A reply larger than the caller allows is a breach, not an allocation.
    Bytes big(100);
    Bytes stream;
    AppendResponse(stream, 5, 0, big.data(), big.size(), 4280);
    // The limit is 50 octets and the reply carries 100, so the first fragment already goes past
    // it.
    CCallReply small(5, 50);
    auto frags = Split(stream);
    EXPECT_EQ(small.OnFragment(frags[0].header, frags[0].bytes.data()), CCallReply::Step::kFailed);
}

TEST(ClientReply, BindOutcomes) {
    auto ack = [](uint16_t result, uint16_t reason, SyntaxId ts) {
        BindAckPdu a;
        // Different from the default of 4280, so the check at the end shows that the size comes
        // from the server's answer.
        a.maxRecvFrag = 2000;
        a.results.push_back({result, reason, ts});
        Bytes b;
        AppendBindAck(b, kPduBindAck, 1, a);
        return b;
    };
    auto nak = [](uint16_t reason) {
        Bytes b;
        AppendBindNak(b, 1, reason);
        return b;
    };
    struct Case {
        const char* name;
        Bytes pdu;
        uint32_t expected;
    };
    // An acceptance is not enough by itself: if it names a syntax other than NDR, the client could
    // not read the replies, so it counts as unsupported. Of the two refusals of the whole bind,
    // the one for a reached limit has its own status, since trying again later can help there.
    const Case cases[] = {
        {"accepted", ack(kAcceptance, 0, kNdrSyntax), kStatusOk},
        {"interface unknown", ack(kProviderRejection, kAbstractSyntaxNotSupported, {}), kStatusUnknownIf},
        {"no common syntax", ack(kProviderRejection, kTransferSyntaxesNotSupported, {}),
         kStatusUnsupportedTransferSyntax},
        {"accepted with another syntax", ack(kAcceptance, 0, {}), kStatusUnsupportedTransferSyntax},
        {"nak, too busy", nak(kRejectLocalLimitExceeded), kStatusServerTooBusy},
        {"nak", nak(kRejectNotSpecified), kStatusServerUnavailable},
    };
    for (const auto& c : cases) {
        PduHeader h;
        ASSERT_EQ(ParseHeader(c.pdu.data(), c.pdu.size(), h), HeaderStatus::kComplete);
        uint16_t maxRecv = 0;
        EXPECT_EQ(EvaluateBindReply(h, c.pdu.data(), 1, maxRecv), c.expected) << c.name;
        // The fragment size is checked only for an accepted bind; the other outcomes leave no
        // connection to use it on.
        if (c.expected == kStatusOk) {
            EXPECT_EQ(maxRecv, 2000);
        }
    }
}

TEST(Endpoint, PipeNamesMapIntoThePipeDirectory) {
    const std::string pipeDir = platform::GetSettings().runDir + "/pipe/";
    struct Case {
        const char* endpoint;
        std::string expected;
    };
    // The prefix is accepted in lower and upper case. What follows becomes one file name in the
    // pipe directory, so it may not be empty, be ".." or contain a slash or backslash; otherwise
    // the path could lead elsewhere. A refused name gives an empty string.
    const Case cases[] = {
        {"\\pipe\\SLEE_RPC_Pipe", pipeDir + "SLEE_RPC_Pipe"},
        {"\\PIPE\\x", pipeDir + "x"},
        {"\\pipe\\", ""},
        {"\\pipe\\..", ""},
        {"\\pipe\\a/b", ""},
        {"\\pipe\\a\\b", ""},
        {"pipe\\x", ""},
        {"\\pipes\\x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sleerpc::EndpointSocketPath(c.endpoint), c.expected) << c.endpoint;
}

}  // namespace
