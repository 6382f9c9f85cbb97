#pragma once
// File paths written in the Windows form ("d:\velmor\temp\1.txt") mapped to
// this machine.
//
// A drive "X:" is a directory of its own: $KXSLEE_DRIVE_X when set, else
// "<stateDir>/drives/x". Backslashes become slashes; "." and ".." in a
// drive path are resolved as Windows resolves them, never climbing above the
// drive's root. A path already in Linux form ("/...") is used as it is, and a
// relative path stays relative (only its separators change).
#include "platform/api.h"
#include <string>
#include <string_view>

namespace platform {

// The directory standing for drive `letter` (a-z, either case); empty for
// anything that is not a drive letter.
KXPLATFORM_API std::string DriveRoot(char letter);

// The Linux path for `path`, by the rules above.
KXPLATFORM_API std::string MapPath(std::string_view path);

}  // namespace platform
