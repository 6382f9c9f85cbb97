// Reaching other registrations through the directory: global trigger
// actions and utlogctl. Everything read from their blocks is checked before
// it names an object.
#include <cerrno>

#include "internal.h"
#include "platform/text.h"
#include "trcsave.h"

namespace utlog {
namespace {

// Opens the shared objects of other registrations by the names found in shared memory, and saves
// their buffers. ReadDirectory copies out the main section's entries; an entry's ctrlName leads
// OpenForeign to a control block, whose status block name yields the key for the status, data and
// mutex names. A name part that is empty or holds a slash or backslash is refused before it is
// used to attach anything. The data buffer is mapped later by OpenData, and until then UsableSize
// is 0.
bool Usable(const std::u16string& name) {
    return !name.empty() && name.find_first_of(u"/\\") == std::u16string::npos;
}

std::u16string After(const std::u16string& text, std::u16string_view prefix) {
    // A text equal to the prefix gives the same empty result as a wrong prefix, and Usable refuses
    // both. "Utlog_BufferStatus_App" without its prefix is "App".
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return {};
    return text.substr(prefix.size());
}

}  // namespace

std::vector<DirectoryEntry> ReadDirectory() {
    std::vector<DirectoryEntry> out;
    int error = 0;
    auto section = platform::SharedSection::Attach("Utlog_MainCtrl", error);
    if (!section || section->size() < sizeof(Utlog_MainCtrl)) return out;
    const auto* main = static_cast<const Utlog_MainCtrl*>(section->data());
    platform::NamedMutexLock lock(MainMutex(), 5000);
    uint32_t count = main->count;
    // The count is read from shared memory, so it is capped to keep i within the table.
    if (count > UTLOG_MAX_COMPONENTS) count = UTLOG_MAX_COMPONENTS;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({GetField(main->ctrlBlockName[i], UTLOG_NAME_CHARS),
                       GetField(main->instanceName[i], UTLOG_NAME_CHARS),
                       GetField(main->baseName[i], UTLOG_NAME_CHARS),
                       GetField(main->headerText[i], UTLOG_NAME_CHARS)});
    return out;
}

std::unique_ptr<CForeign> OpenForeign(const std::u16string& ctrlName) {
    if (!Usable(After(ctrlName, u"CUtlog_BUF_CTRL_"))) return nullptr;
    auto f = std::make_unique<CForeign>();
    int error = 0;
    f->ctrlSection = platform::SharedSection::Attach(Utf8(ctrlName), error);
    // A section smaller than the structure is refused, since reading its fields would run past the
    // mapping.
    if (!f->ctrlSection || f->ctrlSection->size() < sizeof(Utlog_ComponentCtrl)) return nullptr;
    f->ctrl = static_cast<Utlog_ComponentCtrl*>(f->ctrlSection->data());
    // The key comes from the status block's name and not from the instance, because a buffer
    // shared by name is keyed by the base name.
    f->key = After(GetField(f->ctrl->statusBlockName, UTLOG_NAME_CHARS), u"Utlog_BufferStatus_");
    if (!Usable(f->key)) return nullptr;
    f->instance = GetField(f->ctrl->instanceName, UTLOG_NAME_CHARS);
    f->base = GetField(f->ctrl->baseName, UTLOG_NAME_CHARS);
    f->sharingMode = f->ctrl->sharingMode;
    f->statusSection = platform::SharedSection::Attach("Utlog_BufferStatus_" + Utf8(f->key), error);
    if (!f->statusSection || f->statusSection->size() < sizeof(Utlog_BufferStatus)) return nullptr;
    f->status = static_cast<Utlog_BufferStatus*>(f->statusSection->data());
    f->mutex = platform::NamedMutex::Open("Utlog_BufferMutex_" + Utf8(f->key));
    // SaveForeign locks this mutex without testing it, so a CForeign is never handed out without
    // one.
    if (!f->mutex) return nullptr;
    return f;
}

bool CForeign::OpenData() {
    if (data) return true;
    int error = 0;
    dataSection = platform::SharedSection::Attach("Utlog_BUF_" + Utf8(key), error);
    if (!dataSection) return false;
    // dataMapped has 32 bits; a larger mapping is counted as UINT32_MAX instead of wrapping to a
    // small number.
    dataMapped = dataSection->size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dataSection->size());
    data = static_cast<uint8_t*>(dataSection->data());
    return true;
}

uint32_t CForeign::UsableSize() const {
    uint32_t size = status ? status->bufferSize : 0;
    if (size > dataMapped) size = dataMapped;
    return size - size % UTLOG_SLOT_SIZE;
}

uint32_t SaveForeign(CForeign& f, const std::u16string& path) {
    if (!f.OpenData()) {
        SetLastError(u"No Buffer to Save");
        return 0;
    }
    // The lock lasts until the function returns, so the offset, the wrap flag and the slots are
    // copied under it, and the file is also written with it held.
    platform::NamedMutexLock lock(f.mutex.get(), kMutexWaitMs);
    if (!lock.held()) return 0;
    std::vector<uint8_t> block =
        SnapshotBuffer(f.ctrl->headerText, f.data, f.UsableSize(), f.status->writeOffset, f.status->wrapped);
    if (block.empty()) {
        SetLastError(u"Could not allocate memory to copy buffer.");
        return 0;
    }
    return SaveBlockTo(path, block);
}

}  // namespace utlog
