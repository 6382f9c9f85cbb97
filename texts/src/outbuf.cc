/*
 * Writes a whole buffer to a descriptor, looping because write may accept only part.
 */
#include "tracetext/outbuf.h"

#include <cerrno>
#include <unistd.h>

namespace tracetext {

WriteStatus WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal interrupted the call before anything was written, so try again.
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteStatus::BrokenPipe : WriteStatus::Error;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return WriteStatus::Ok;
}

}  // namespace tracetext
