// Arbitrary octet streams as a server's answers to the client: the first
// fragment as the answer to our bind, the rest as the reply to one call.
// Whatever arrives ends as a status or a reply stub within the limits, and
// the reply stub of every operation is read without going past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxrpc/pdu.h"
#include "kxrpc/sleerpc.h"
#include "rpc_client.h"

using namespace kxrpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    bool bound = false;
    CCallReply reply(2, 4096);
    while (pos < size) {
        PduHeader h;
        if (ParseHeader(data + pos, size - pos, h) != HeaderStatus::kComplete || h.fragLength > size - pos) break;
        // The client reads each fragment into a buffer of exactly its length.
        std::vector<uint8_t> fragment(data + pos, data + pos + h.fragLength);
        pos += h.fragLength;
        if (!bound) {
            uint16_t maxRecv = 0;
            if (EvaluateBindReply(h, fragment.data(), 1, maxRecv) != 0) break;
            bound = true;
            continue;
        }
        CCallReply::Step step = reply.OnFragment(h, fragment.data());
        if (step == CCallReply::Step::kMore) continue;
        if (step == CCallReply::Step::kDone) {
            if (reply.stub().size() > 4096) __builtin_trap();
            int16_t a, b;
            sleerpc::UnmarshalPostEventReply(reply.stub().data(), reply.stub().size(), reply.littleEndian(), a, b);
            sleerpc::UnmarshalShortReply(reply.stub().data(), reply.stub().size(), reply.littleEndian(), a);
        }
        break;
    }
    return 0;
}
