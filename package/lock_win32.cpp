/*
 * Keeps the lock in state_, treated as a slim reader/writer lock and taken in exclusive mode only.
 * Such a lock is not recursive: a thread that already holds it must not call lock() again.
 */
#include "package/lock.h"

#include <windows.h>

namespace package {

static_assert(sizeof(SRWLOCK) == sizeof(void *), "an SRWLOCK is one pointer");

void Lock::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

bool Lock::try_lock() noexcept {
    return TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)) != FALSE;
}

void Lock::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

}  // namespace package
