#pragma once
// The remote control server that the SLEE service loads into its own
// process: it publishes the SleeRpc interface on the endpoint
// "\pipe\SLEE_RPC_Pipe" (the socket <runDir>/pipe/SLEE_RPC_Pipe), so that
// the viewer and other local programs can read and switch the service's
// tracing, make it release or reopen its trace buffer mappings, and post
// events into the SLEE's event system.
//
// Only the owner and the installation's admitted accounts may connect; the
// server checks every peer's credentials and closes refused peers unserved.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_TRACERPCSRV)
#define KXSLEE_TRACERPCSRV_API __attribute__((visibility("default")))
#else
#define KXSLEE_TRACERPCSRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens the endpoint, registers the interface and starts the listening
// thread (described as "TRACERPCSRV - RPC Server Listen" in the thread
// table), which serves up to 20 calls at once for the rest of the process's
// life. Returns 0, or an RPC status: 1740 when another process already
// serves the endpoint, 1706/1720 when the endpoint cannot be created, 1711
// when this process already started the server, 164 when the listening
// thread could not be created.
KXSLEE_TRACERPCSRV_API uint32_t Kxsle_Start_RPC_Server(void);

#ifdef __cplusplus
}
#endif
