// SPDX-License-Identifier: GPL-3.0-or-later
#include "entry.hpp"

#include <pthread.h>

namespace {

// Robust, so that a run thread that dies holding it does not block every
// other run for good: the next waiter gets EOWNERDEAD and carries on.
struct RobustMutex {
    pthread_mutex_t mutex;
    bool ok = false;
    RobustMutex() {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0) return;
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        ok = pthread_mutex_init(&mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    // Never destroyed: a handle given out stays valid as long as the module
    // is loaded.
};

}  // namespace

extern "C" KANTELOR_API void *MathLock(void) {
    static RobustMutex lock;
    return lock.ok ? &lock.mutex : nullptr;
}
