#pragma once
// The machine's service manager: does a service exist, and stopping it.
//
// Where systemd runs (and no service directory is set), services are systemd
// units named "<name>.service", asked through `systemctl`. Elsewhere (a
// container, a test) the manager is a directory of service states:
// $KXSLEE_SERVICE_DIR, default "<stateDir>/services". A file named like the
// service holds its state as its first word:
//   "running"   stopping it writes "stopped"
//   "stopped"   stopping it succeeds at once
//   "stuck"     running and never stops: a stop fails with 1053, as a
//               service that does not stop within the wait does
// A missing directory is a manager without services; a path that is not a
// directory (or cannot be read) is a manager that cannot be opened.
// Results are Windows error numbers (platform/winerror.h); 0 is success.
#include <cstdint>

#include "platform/api.h"
#include <string>

namespace platform::svc {

// 0 when the service manager can be used, else why not.
KXPLATFORM_API uint32_t OpenManager();
// 0 when service `name` is installed; 1060 when it is not; 123 for a name
// that cannot be a service's.
KXPLATFORM_API uint32_t Exists(const std::string& name);
// Stops `name` and waits at most `timeoutSeconds` for it to stop. 0 when it
// is stopped (also when it was not running), 1060 when it is not installed,
// 1053 when it did not stop in time.
KXPLATFORM_API uint32_t Stop(const std::string& name, unsigned timeoutSeconds);

// True when the states directory answers (no systemd, or a directory set).
KXPLATFORM_API bool UsesStateDirectory();
KXPLATFORM_API std::string StateDirectory();

}  // namespace platform::svc
