#pragma once
// The SleeRpc interface as the server's call target: the server stubs of
// sleerpc.h in front of a manager.
#include "association.h"
#include "kxrpc/sleerpc.h"
#include "kxrpc/status.h"

namespace kxrpc {

class CSleeRpcTarget final : public CallTarget {
public:
    explicit CSleeRpcTarget(sleerpc::Manager& manager) : m_manager(manager) {}
    const SyntaxId& Interface() const override { return m_interface; }
    uint32_t Serve(uint16_t opnum, const uint8_t* stub, std::size_t size, bool littleEndian,
                   std::vector<uint8_t>& reply) override {
        return sleerpc::Dispatch(m_manager, opnum, stub, size, littleEndian, reply);
    }
    bool DidNotExecute(uint32_t status) const override {
        return status == kNcaOpRangeError || status == kFaultBadStubData;
    }

private:
    sleerpc::Manager& m_manager;
    SyntaxId m_interface = sleerpc::kInterface;
};

}  // namespace kxrpc
