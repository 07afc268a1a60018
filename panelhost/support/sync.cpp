/*
 * Lays the system's slim lock and condition variable over the pointer-sized fields of Lock and
 * Signal, whose null start is the system's own initial state.
 */
#include "sync.h"

#include <windows.h>

#include <algorithm>

namespace panelhost {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and condition variable are one pointer each");

namespace {
PSRWLOCK slim(void*& p) { return reinterpret_cast<PSRWLOCK>(&p); }
}  // namespace

void Lock::lock() { AcquireSRWLockExclusive(slim(slim_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(slim(slim_)); }
bool Lock::try_lock() { return TryAcquireSRWLockExclusive(slim(slim_)) != 0; }

void Signal::notify_one() {
  WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_));
}
void Signal::notify_all() {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_));
}

void Signal::sleep(std::unique_lock<Lock>& held, Clock::duration at_most) {
  // Rounded up, so that a wait for less than a millisecond waits at all.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(at_most).count();
  // A wait of 0.2 ms becomes 1, and one beyond a day is cut to 86,400,000 ms; the header's loops
  // then sleep again.
  DWORD wait = DWORD(std::clamp<long long>(ms, 1, 24 * 3600 * 1000));
  // Frees the lock while asleep and retakes it before returning, so `held` must own it.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_),
                            slim(held.mutex()->slim_), wait, 0);
}

}  // namespace panelhost
