/*
 * Each operation passes straight through to the mutex_ member.
 */
#include "package/lock.h"

namespace package {

void Lock::lock() noexcept { mutex_.lock(); }

bool Lock::try_lock() noexcept { return mutex_.try_lock(); }

void Lock::unlock() noexcept { mutex_.unlock(); }

}  // namespace package
