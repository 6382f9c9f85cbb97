#pragma once
// Files the toolkit writes (saved traces, dumps): created with the
// installation's access rule, written through the platform's system calls.
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/api.h"

namespace platform {

// Opens `path` for writing with `flags` (O_WRONLY plus O_APPEND and the
// like; O_CREAT is implied). A file made now gets mode `mode` (never
// world-accessible) and the admitted group. A symbolic link is never followed
// (ELOOP), and a file that exists is written only when it is a regular file
// of an account the installation admits (else EACCES). Close-on-exec.
// Returns the descriptor, or -1 with errno set.
KXPLATFORM_API int CreateFile(const std::string& path, int flags, unsigned mode = 0660);

// A file that replaces `path` whole: made new beside it under a hidden name
// (returned in `tempPath`) with the access rule, written, then put in place
// by CommitFile (a rename: whatever was at `path`, a symbolic link included,
// is replaced and never written through) or taken back by RemoveFile.
// Returns the descriptor, or -1 with errno set.
KXPLATFORM_API int CreateReplacement(const std::string& path, std::string& tempPath, unsigned mode = 0660);
KXPLATFORM_API bool CommitFile(const std::string& tempPath, const std::string& path);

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
