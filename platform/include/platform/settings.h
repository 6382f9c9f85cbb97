#pragma once
// Where this installation keeps its named objects and files.
//
// One machine may run several installations side by side; every named
// object (shared memory, mutexes, sockets) carries the instance name, and
// every file lives below the state or run directory. Values come from the
// environment once per process:
//   KXSLEE_INSTANCE   name of the installation            (default "kxslee")
//   KXSLEE_STATE_DIR  persistent state                    (/var/lib/<instance>)
//   KXSLEE_RUN_DIR    run-time objects                    (/run/<instance>)
//   KXSLEE_GROUP      admitted group, by name or number   (the process's group)
// When a default directory cannot be created (not root), the defaults move to
// $XDG_STATE_HOME/<instance> (~/.local/state/<instance>) and
// $XDG_RUNTIME_DIR/<instance> (/tmp/<instance>-<uid>).
#include "platform/api.h"
#include <string>
#include <sys/types.h>

namespace platform {

struct Settings {
    std::string instance;
    std::string stateDir;
    std::string runDir;
    gid_t group = 0;
};

// The process's settings, read on first use. Directories are created then
// (mode 0770 for the run directory, group = admitted group where possible).
KXPLATFORM_API const Settings& GetSettings();

// "<runDir>/<sub>" and "<stateDir>/<sub>", creating the parent directories.
KXPLATFORM_API std::string RunPath(const std::string& sub);
KXPLATFORM_API std::string StatePath(const std::string& sub);

// Creates a directory and its parents; true when it exists afterwards.
KXPLATFORM_API bool MakeDirs(const std::string& path, unsigned mode = 0770);

// True when an account may use this installation's named objects: root, the
// installation's own user, or a member of the admitted group.
KXPLATFORM_API bool IsAdmitted(uid_t uid, gid_t gid);

// Gives a freshly created file or object the installation's access rule:
// mode `mode` (never world-accessible) and the admitted group.
KXPLATFORM_API void ApplyAccess(int fd, unsigned mode = 0660);

// A one-line description of the instance and directories, for messages that
// say where something was looked for.
KXPLATFORM_API std::string DescribeSettings();

}  // namespace platform
