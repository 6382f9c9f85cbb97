// Kxsle_Start_RPC_Server: the SleeRpc server inside the SLEE service.
#include "tracerpcsrv.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "kxrpc/sleerpc.h"
#include "kxrpc/status.h"
#include "platevent.h"
#include "platform/settings.h"
#include "platos.h"
#include "rpc_server.h"
#include "sleerpc_target.h"
#include "tracecore.h"

namespace {

using namespace kxrpc;

// The manager routines act on the trace core's per-process state of the
// service and on its event system.
class CServiceManager final : public sleerpc::Manager {
public:
    int16_t PostEvent(int16_t* eventStatus, const sleerpc::PostEventArgs& a) override {
        // Looked up on every call: the service may switch between the two
        // event functions while it runs.
        auto post = std::getenv("PLATEVENT_OLD") != nullptr ? TPostEvent : TPostExtEvent;
        return post(eventStatus, 0, a.param1, a.param2, a.param3, reinterpret_cast<const char*>(a.data),
                    static_cast<int32_t>(a.length), a.param4);
    }
    int16_t TracingEnabled() override { return Kxsle_TracingEnabled() != 0 ? 1 : 0; }
    void EnableTracing(int16_t enable) override { Kxsle_EnableTracing(enable); }
    void ReleaseAllTraceBuffers() override { Kxsle_ReleaseAllTraceBuffers(); }
    void ReopenAllTraceBuffers(int32_t) override { Kxsle_ReopenAllTraceBuffers(); }
};

struct CServerInstance {
    CServiceManager manager;
    CSleeRpcTarget target{manager};
    std::unique_ptr<CRpcServer> server;
};

std::mutex g_startLock;
// Created by the first successful start and kept until the process ends:
// call threads may still be serving while the process exits.
CServerInstance* g_instance = nullptr;

constexpr const char* kListenDescription = "TRACERPCSRV - RPC Server Listen";

// A time-out in milliseconds from the environment; `fallback` when unset or
// not a number from 1 to one hour.
int MillisecondsFromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms <= 0 || ms > 3600 * 1000) return fallback;
    return static_cast<int>(ms);
}

}  // namespace

extern "C" KXSLEE_TRACERPCSRV_API uint32_t Kxsle_Start_RPC_Server(void) {
    try {
        std::lock_guard<std::mutex> lock(g_startLock);
        const OsSecurityDescriptor* sd = osGetSecurityDesc();
        // The endpoint and the registration belong to the process: a second
        // start finds both in place.
        if (g_instance) return kStatusAlreadyRegistered;

        ServerOptions options;
        options.socketPath = sleerpc::EndpointSocketPath(sleerpc::kEndpoint);
        options.mode = sd ? (sd->mode & 0770) : 0660;
        options.group = (sd && sd->group >= 0) ? static_cast<gid_t>(sd->group) : platform::GetSettings().group;
        options.maxCalls = 20;
        options.minCallThreads = 1;
        options.limits.secondaryAddress = "\\PIPE\\SLEE_RPC_Pipe";
        // Connections that never bind, or fall silent, are ended so that
        // they cannot keep other clients out.
        options.bindTimeoutMs = MillisecondsFromEnvironment("KXSLEE_RPC_BIND_TIMEOUT_MS", options.bindTimeoutMs);
        options.idleTimeoutMs = MillisecondsFromEnvironment("KXSLEE_RPC_IDLE_TIMEOUT_MS", options.idleTimeoutMs);
        auto instance = std::make_unique<CServerInstance>();
        instance->server = std::make_unique<CRpcServer>(instance->target, options);
        if (uint32_t status = instance->server->OpenEndpoint(); status != kStatusOk) return status;
        g_instance = instance.release();

        // Threads here carry no security attributes; they are asked for and
        // handed on as the platform expects.
        (void)osGetSecurityAttr();
        CRpcServer* server = g_instance->server.get();
        try {
            std::thread([server] {
                Kxsle_SetThreadDescription(kListenDescription);
                server->Listen();
            }).detach();
        } catch (...) {
            return kStatusNoMoreThreads;
        }
        return kStatusOk;
    } catch (...) {
        return kStatusOutOfMemory;
    }
}
