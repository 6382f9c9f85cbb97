/*
 * Turns a circular buffer into a file image in time order, writes such an image to disk, and
 * decides whether a disk has room for an automatic save. The steps are separate so that the caller
 * can copy the buffer under its lock and then pass the finished block to the file writer.
 * QueryDisk supplies the figures that DiskAllowsSave weighs. Nothing here keeps state between
 * calls; failures come back as a status, false or an empty block.
 */
#include "trcsave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "utlog_layout.h"

namespace utlog {
namespace {

std::size_t LastSeparator(const std::u16string& path) {
    const std::size_t back = path.rfind(u'\\');
    const std::size_t slash = path.rfind(u'/');
    // These two tests have to come first: npos is the largest size_t, so the comparison below
    // would prefer a missing separator. For C:\logs/app the positions are 2 and 7, and 7 is
    // returned.
    if (back == std::u16string::npos) return slash;
    if (slash == std::u16string::npos) return back;
    return back > slash ? back : slash;
}

bool HasDriveLetter(const std::u16string& path) {
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

// File systems whose space belongs to another machine.
bool IsNetworkFileSystem(long type) {
    // Where long has 32 bits, a type with its top bit set arrives negative; the cast makes it
    // equal to the constants again.
    switch (static_cast<unsigned long>(type)) {
        case 0x6969UL:       // NFS
        case 0x517BUL:       // SMB
        case 0xFF534D42UL:   // CIFS
        case 0xFE534D42UL:   // SMB2
        case 0x00C36400UL:   // Ceph
        case 0x01021997UL:   // 9P
        case 0x5346414FUL:   // AFS
        case 0x65735546UL:   // FUSE
            return true;
        default:
            return false;
    }
}

bool IsRemovable(dev_t dev) {
    const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    // A whole disk has the file in its own directory, a partition only in its parent's. A device
    // with neither, such as a memory file system, counts as not removable.
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream in(base + rel);
        int v = 0;
        if (in >> v) return v != 0;
    }
    return false;
}

}  // namespace

std::vector<uint8_t> SnapshotBuffer(const char16_t* headerField, const uint8_t* data, uint32_t size,
                                    uint32_t writeOffset, uint32_t wrapped) {
    size -= size % UTLOG_SLOT_SIZE;
    // After this correction an unwrapped buffer gives the header alone, and a wrapped one is
    // copied whole starting at 0.
    if (writeOffset > size || writeOffset % UTLOG_SLOT_SIZE != 0) writeOffset = 0;
    const std::size_t body = wrapped ? size : writeOffset;
    std::vector<uint8_t> block;
    try {
        block.resize(UTLOG_FILE_HEADER_SIZE + body);
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::memcpy(block.data(), headerField, UTLOG_FILE_HEADER_SIZE);
    uint8_t* out = block.data() + UTLOG_FILE_HEADER_SIZE;
    if (wrapped) {
        // The oldest slot lies at the write offset. For slots A B C D with the offset at B the
        // file gets B C D A. When the offset equals size, as during the wrap hook, the first copy
        // is empty and the second takes the whole buffer.
        std::memcpy(out, data + writeOffset, size - writeOffset);
        std::memcpy(out + (size - writeOffset), data, writeOffset);
    } else {
        std::memcpy(out, data, writeOffset);
    }
    return block;
}

std::string TraceFilePath(const std::u16string& path) { return platform::MapPath(platform::ToUtf8(path + u".trc")); }

SaveStatus WriteTraceFile(const std::u16string& path, const std::vector<uint8_t>& block, int& errnoOut) {
    errnoOut = 0;
    const std::size_t sep = LastSeparator(path);
    if (sep == std::u16string::npos) return SaveStatus::kNoSeparator;
    // Directories up to the separator; a failure shows when the file is created.
    const std::u16string dir = path.substr(0, sep);
    // A bare drive such as C: and an empty directory, as in /name, need no creating. A short Linux
    // directory such as /a has no drive letter and is still created.
    if (dir.size() > 3 || (!dir.empty() && !HasDriveLetter(dir))) {
        const std::string mapped = platform::MapPath(platform::ToUtf8(dir.substr(0, 259)));
        if (!mapped.empty()) platform::MakeDirs(mapped, 0770);
    }
    const std::string file = TraceFilePath(path);
    // The process id keeps two processes that save to the same name from writing into one
    // temporary file. It lies in the target's directory, so the rename stays within one file
    // system.
    const std::string temp = file + ".part" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
        errnoOut = errno;
        return SaveStatus::kCreateFailed;
    }
    platform::ApplyAccess(fd, 0660);
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t n = write(fd, block.data() + done, block.size() - done);
        // A signal before any byte was written is no failure, and a short write just continues
        // from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported. The value is taken
            // before close and unlink, which may change errno.
            errnoOut = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temp.c_str());
            return SaveStatus::kWriteFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the old file is replaced only
    // after close has succeeded.
    if (close(fd) != 0 || rename(temp.c_str(), file.c_str()) != 0) {
        errnoOut = errno;
        unlink(temp.c_str());
        return SaveStatus::kWriteFailed;
    }
    return SaveStatus::kOk;
}

bool DiskAllowsSave(uint64_t available, uint64_t total, bool fixedDrive, uint32_t bufferSize) {
    uint64_t threshold = bufferSize;
    if (fixedDrive) {
        // Cut to a signed 64-bit number; a negative threshold is, unsigned,
        // larger than any free space.
        const double t = static_cast<double>(total) / 10.0 - static_cast<double>(bufferSize);
        threshold = static_cast<uint64_t>(static_cast<int64_t>(t));
    }
    return available > threshold;
}

bool QueryDisk(const std::u16string& path, uint64_t& available, uint64_t& total, bool& fixedDrive) {
    if (!HasDriveLetter(path) && (path.empty() || path[0] != u'/')) return false;
    std::string dir = platform::MapPath(platform::ToUtf8(path));
    // The deepest folder that exists already.
    struct stat st {};
    while (!dir.empty() && stat(dir.c_str(), &st) != 0) {
        // The search starts before a trailing slash, so each round drops one name: /var/a/b/
        // becomes /var/a, then /var, then /.
        const std::size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);
    }
    if (dir.empty()) return false;
    struct statvfs vfs {};
    struct statfs fs {};
    if (statvfs(dir.c_str(), &vfs) != 0 || statfs(dir.c_str(), &fs) != 0) return false;
    // f_bavail leaves out blocks reserved for privileged users, while the total includes them.
    // Both are counted in units of f_frsize.
    available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // st still holds the folder that ended the loop, so the device belongs to the same folder as
    // the figures above.
    fixedDrive = !IsNetworkFileSystem(fs.f_type) && !IsRemovable(st.st_dev);
    return true;
}

}  // namespace utlog
