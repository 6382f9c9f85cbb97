#pragma once
// Writing a buffer to a .trc file, and the disk-space rule of continuous
// save. Used by the library and by utlogctl, which saves a running
// component's buffer the same way.
#include <cstdint>
#include <string>
#include <vector>

namespace utlog {

// The file's bytes: the 512-byte header text field, then the buffer's slots
// in time order (from the write offset to the end and from 0 to the write
// offset when the buffer has wrapped, else from 0 to the write offset).
// `size` is the usable buffer size; a write offset beyond it or off a slot
// boundary is taken as 0. Empty on allocation failure.
std::vector<uint8_t> SnapshotBuffer(const char16_t* headerField, const uint8_t* data, uint32_t size,
                                    uint32_t writeOffset, uint32_t wrapped);

enum class SaveStatus { kOk, kNoSeparator, kCreateFailed, kWriteFailed };
// Writes `block` to `path` + ".trc". The path is in Windows form (mapped by
// the drive rule) or Linux form and needs a directory separator; missing
// directories are created. The file is replaced whole: written under a
// temporary name and renamed, so a failed write leaves no half file.
// `errnoOut` receives the failing call's errno.
SaveStatus WriteTraceFile(const std::u16string& path, const std::vector<uint8_t>& block, int& errnoOut);
// The Linux file name of a save to `path` (with ".trc").
std::string TraceFilePath(const std::u16string& path);

// Continuous save goes ahead when the space available to the caller is
// greater than the threshold: on a fixed drive a tenth of its size minus the
// buffer size (computed in floating point, a negative value counting as
// larger than any free space), on any other kind the buffer size.
bool DiskAllowsSave(uint64_t available, uint64_t total, bool fixedDrive, uint32_t bufferSize);
// Asks the file system of `path`'s folder (its deepest existing ancestor):
// false when the path has no drive letter and is not an absolute Linux path,
// or the request fails. A network or removable file system is not fixed.
bool QueryDisk(const std::u16string& path, uint64_t& available, uint64_t& total, bool& fixedDrive);

}  // namespace utlog
