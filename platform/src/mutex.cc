#include "platform/mutex.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

#include "platform/shm.h"

namespace platform {
namespace {

// The mutex section: the pthread mutex and a flag saying it was initialised.
// A fresh section is zero-filled; the first opener initialises the mutex
// under a spin on the flag (0 = new, 1 = initialising, 2 = ready).
struct MutexBlock {
    volatile int state;
    pthread_mutex_t mutex;
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
    int error = 0;
    auto section = SharedSection::CreateOrAttach(name + ".mutex", sizeof(MutexBlock), error);
    if (!section || section->size() < sizeof(MutexBlock)) return nullptr;
    auto* block = static_cast<MutexBlock*>(section->data());
    int expected = 0;
    if (__atomic_compare_exchange_n(&block->state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&block->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        __atomic_store_n(&block->state, 2, __ATOMIC_RELEASE);
    } else {
        for (int i = 0; __atomic_load_n(&block->state, __ATOMIC_ACQUIRE) != 2; ++i) {
            if (i > 100000) return nullptr;  // an opener died while initialising
            struct timespec ts {0, 10000};
            nanosleep(&ts, nullptr);
        }
    }
    std::unique_ptr<NamedMutex> m(new NamedMutex);
    m->m_section = std::move(section);
    return m;
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::Lock(int timeoutMs) {
    auto* block = static_cast<MutexBlock*>(m_section->data());
    // A free mutex (or one whose owner died) is taken without reading the
    // clock for a deadline.
    int rc = pthread_mutex_trylock(&block->mutex);
    if (rc != EBUSY) {
        // taken, abandoned, or unusable: decided below
    } else if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&block->mutex);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += timeoutMs / 1000;
        ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(&block->mutex, CLOCK_MONOTONIC, &ts);
    }
    if (rc == EOWNERDEAD) {
        // The owner died holding it: the mutex is ours, as an abandoned one is.
        pthread_mutex_consistent(&block->mutex);
        return true;
    }
    return rc == 0;
}

void NamedMutex::Unlock() {
    auto* block = static_cast<MutexBlock*>(m_section->data());
    pthread_mutex_unlock(&block->mutex);
}

}  // namespace platform
