#pragma once
// Named shared sections: POSIX shared memory objects "/<instance>.<name>".
//
// Create-or-attach: the first creator gets a zero-filled object of the asked
// size; later callers attach to it as it is (its real size from fstat, the
// size argument ignored). Creating reserves the object's pages, so a section
// the machine cannot back fails to be created (ENOSPC) instead of killing its
// first writer. A section lives while some process holds it: every holder
// keeps a shared flock on the object itself; the holder that can take it
// exclusively when it lets go removes the object. Objects are created mode
// 0660 with the installation's admitted group; an existing object is attached
// to only when its owner is admitted, its group is the admitted group and it
// gives others no access (otherwise EACCES, and a message on stderr).
// Access is bounded by size(), the object's size when mapped. An object cut
// short afterwards by someone else does not kill the process: the mapping
// turns into private zero pages and lost() says so; stop using it.
#include "platform/api.h"
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class KXPLATFORM_API SharedSection {
public:
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    // Creates the section (zero-filled, `size` bytes) or attaches to an
    // existing one. On failure returns null and sets `error` to errno.
    static std::unique_ptr<SharedSection> CreateOrAttach(const std::string& name, std::size_t size,
                                                         int& error);
    // Attaches to an existing section; null when there is none.
    static std::unique_ptr<SharedSection> Attach(const std::string& name, int& error);

    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    const std::string& name() const { return m_name; }
    // True once the object was found cut short under this mapping.
    bool lost() const;

    // The object name as seen in /dev/shm, e.g. "kxslee.Kxsle_TRACE_CONTROL".
    static std::string ObjectName(const std::string& name);

private:
    SharedSection() = default;
    static std::unique_ptr<SharedSection> Open(const std::string& name, std::size_t size, bool create,
                                               int& error);
    std::string m_name;
    void* m_data = nullptr;
    std::size_t m_size = 0;
    int m_lockFd = -1;
    int m_pid = 0;  // a forked child never removes its parent's objects
    void* m_guard = nullptr;  // this mapping's entry in the SIGBUS guard
};

}  // namespace platform
