#pragma once
// A named, process-shared, robust mutex in its own small shared section.
// A mutex whose owner died counts as obtained, as an abandoned mutex does on
// Windows. Waits can be bounded.
#include "platform/api.h"
#include <memory>
#include <string>

namespace platform {

class SharedSection;

class KXPLATFORM_API NamedMutex {
public:
    // Opens (creating when absent) the mutex of that name; null on failure.
    static std::unique_ptr<NamedMutex> Open(const std::string& name);
    ~NamedMutex();

    // timeoutMs < 0 waits for ever. True when the mutex is held afterwards.
    bool Lock(int timeoutMs = -1);
    void Unlock();

private:
    NamedMutex() = default;
    std::unique_ptr<SharedSection> m_section;
};

// Holds a NamedMutex for a scope; `held()` says whether the lock was obtained.
class NamedMutexLock {
public:
    explicit NamedMutexLock(NamedMutex* m, int timeoutMs = -1) : m_mutex(m) {
        m_held = m_mutex && m_mutex->Lock(timeoutMs);
    }
    ~NamedMutexLock() {
        if (m_held) m_mutex->Unlock();
    }
    bool held() const { return m_held; }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

private:
    NamedMutex* m_mutex;
    bool m_held = false;
};

}  // namespace platform
