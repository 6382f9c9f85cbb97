#pragma once
// Windows system error numbers for failures of Linux calls.
//
// Programs written for the Windows design pass system error numbers on to
// their callers and into messages ("... due to 5"); file and service calls of
// this platform report the same numbers. ENOENT is told apart the way Windows
// does: "file not found" (2) when the parent directory exists, "path not
// found" (3) when it does not.
#include <cstdint>

#include "platform/api.h"
#include <string>

namespace platform {

constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrNotSameDevice = 17;
constexpr uint32_t kErrGenFailure = 31;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrInvalidName = 123;
constexpr uint32_t kErrBadPathname = 161;
constexpr uint32_t kErrAlreadyExists = 183;
constexpr uint32_t kErrFilenameTooLong = 206;
constexpr uint32_t kErrServiceRequestTimeout = 1053;
constexpr uint32_t kErrServiceDoesNotExist = 1060;

// The number for `err` (an errno value); `path`, when given, decides 2 or 3.
KXPLATFORM_API uint32_t WinError(int err, const std::string& path = {});

}  // namespace platform
