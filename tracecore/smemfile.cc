// CMemoryFile: one named shared section in one process.
#include <cerrno>

#include "platform/shm.h"
#include "platform/text.h"
#include "tracecore.h"

namespace {

platform::SharedSection* Section(void* mapping) { return static_cast<platform::SharedSection*>(mapping); }

std::string NameOf(const char16_t* name) {
    return name ? platform::ToUtf8(std::u16string_view(name, platform::Utf16Length(name))) : std::string();
}

}  // namespace

CMemoryFile::CMemoryFile() : mapping(nullptr), view(nullptr) {}

CMemoryFile::~CMemoryFile() { Destroy(); }

// Assignment gives this object its own hold on the other's section (the
// same bytes), so that each object still releases only what it holds.
CMemoryFile& CMemoryFile::operator=(const CMemoryFile& other) {
    if (this == &other) return *this;
    Destroy();
    if (other.mapping) {
        int error = 0;
        auto s = platform::SharedSection::Attach(Section(other.mapping)->name(), error);
        if (s) {
            view = s->data();
            mapping = s.release();
        }
    }
    return *this;
}

// `secured` has one meaning here: every section is created for the owner
// and the admitted group only (mode 0660); nothing is ever open to all.
uint32_t CMemoryFile::Create(const char16_t* name, uint32_t size, int secured) {
    Destroy();
    if (!name || !*name) return EINVAL;
    int error = 0;
    auto s = platform::SharedSection::CreateOrAttach(NameOf(name), size, error);
    if (!s) return static_cast<uint32_t>(error ? error : EINVAL);
    view = s->data();
    mapping = s.release();
    return 0;
}

int CMemoryFile::Open(const char16_t* name) {
    Destroy();
    if (!name || !*name) return 0;
    int error = 0;
    auto s = platform::SharedSection::Attach(NameOf(name), error);
    if (!s) return 0;
    view = s->data();
    mapping = s.release();
    return 1;
}

void CMemoryFile::Destroy() {
    if (mapping) delete Section(mapping);
    mapping = nullptr;
    view = nullptr;
}

void* CMemoryFile::Get_Memory() { return view; }

std::size_t CMemoryFile::Get_Size() const { return mapping ? Section(mapping)->size() : 0; }

bool CMemoryFile::Lost() const { return mapping && Section(mapping)->lost(); }
