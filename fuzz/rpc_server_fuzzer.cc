// Arbitrary octet streams into the server's protocol machine, as a client
// connection would deliver them: every PDU type, fragment and stub, split
// into reads at arbitrary places. What the server sends back must always be
// well-formed PDUs, and the manager sees only requests the stubs accepted.
//
// Input: one control octet, then the stream. Control bit 0 puts a valid bind
// in front (so the fuzzer reaches calls sooner), bit 1 makes that bind
// big-endian, bits 2-7 give the read size minus one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "association.h"
#include "kxrpc/pdu.h"
#include "kxrpc/sleerpc.h"
#include "sleerpc_target.h"

namespace {

using namespace kxrpc;

class FuzzManager final : public sleerpc::Manager {
public:
    int16_t PostEvent(int16_t* eventStatus, const sleerpc::PostEventArgs& a) override {
        // Touch every octet the stubs handed over: the sanitizers check that
        // they all lie inside the request.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < a.length; ++i) sum += a.data[i];
        *eventStatus = int16_t(sum);
        return int16_t(a.param1 ^ a.param4);
    }
    int16_t TracingEnabled() override { return m_on; }
    void EnableTracing(int16_t enable) override { m_on = enable != 0; }
    void ReleaseAllTraceBuffers() override { m_on = 0; }
    void ReopenAllTraceBuffers(int32_t) override {}

private:
    int16_t m_on = 0;
};

void CheckWellFormed(const std::vector<uint8_t>& out) {
    std::size_t pos = 0;
    while (pos < out.size()) {
        PduHeader h;
        if (ParseHeader(out.data() + pos, out.size() - pos, h) != HeaderStatus::kComplete ||
            h.fragLength > out.size() - pos)
            __builtin_trap();
        pos += h.fragLength;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static FuzzManager manager;
    static CSleeRpcTarget target(manager);
    AssociationLimits limits;
    limits.maxStubSize = 1u << 16;
    limits.secondaryAddress = "\\PIPE\\SLEE_RPC_Pipe";
    CAssociation association(target, limits);

    const uint8_t control = data[0];
    ++data;
    --size;
    std::vector<uint8_t> out;
    if (control & 1) {
        BindPdu bind;
        bind.contexts.push_back({0, sleerpc::kInterface, {kNdrSyntax}});
        std::vector<uint8_t> pdu;
        AppendBind(pdu, kPduBind, 1, bind, {(control & 2) == 0, 0});
        if (!association.Receive(pdu.data(), pdu.size(), out)) __builtin_trap();
        CheckWellFormed(out);
    }
    const std::size_t chunk = (control >> 2) + 1;
    for (std::size_t pos = 0; pos < size; pos += chunk) {
        out.clear();
        const std::size_t n = size - pos < chunk ? size - pos : chunk;
        bool keep = association.Receive(data + pos, n, out);
        CheckWellFormed(out);
        if (!keep) break;
    }
    return 0;
}
