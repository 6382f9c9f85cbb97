#pragma once
// Files the toolkit writes (saved traces, dumps): created with the
// installation's access rule, written through the platform's system calls.
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/api.h"

namespace platform {

// Opens `path` for writing with `flags` (O_WRONLY plus O_TRUNC or O_APPEND
// and the like; O_CREAT is implied). A file made now gets mode `mode` (never
// world-accessible) and the admitted group; a file that exists keeps its
// own. Close-on-exec. Returns the descriptor, or -1 with errno set.
KXPLATFORM_API int CreateFile(const std::string& path, int flags, unsigned mode = 0660);

// Writes all `size` bytes; false with errno set (ENOSPC, ...) when not all
// could be written.
KXPLATFORM_API bool WriteAll(int fd, const void* data, std::size_t size);

// A write-only stdio stream on `fd` (which it then owns) whose writes go
// through WriteAll; a failed write sets the stream's error flag and fclose
// returns EOF when any write failed. Null (fd closed) on failure.
KXPLATFORM_API FILE* WriteStream(int fd);

KXPLATFORM_API int CloseFile(int fd);
KXPLATFORM_API bool RemoveFile(const std::string& path);
// Cuts the file back to `size` bytes.
KXPLATFORM_API bool TruncateFile(int fd, long long size);

}  // namespace platform
