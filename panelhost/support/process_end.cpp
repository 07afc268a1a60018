#include "process_end.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace panelhost {

namespace {

// The threads of this process that have finished starting, by id: each
// enters itself as the system tells the program's TLS callback it has
// attached, and leaves as it detaches on its way out.
constexpr int MAX_LISTED = 1024;
std::atomic<DWORD> g_started[MAX_LISTED];

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
  DWORD self = GetCurrentThreadId();
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) {
    for (std::atomic<DWORD>& slot : g_started) {
      DWORD free = 0;
      if (slot.compare_exchange_strong(free, self)) return;
    }
  } else if (reason == DLL_THREAD_DETACH) {
    for (std::atomic<DWORD>& slot : g_started) {
      DWORD mine = self;
      if (slot.compare_exchange_strong(mine, 0)) return;
    }
  }
}

bool listed(DWORD id) {
  for (const std::atomic<DWORD>& slot : g_started) {
    if (slot.load() == id) return true;
  }
  return false;
}

// Whether any other thread of this process is still starting (it has not
// attached yet) or ending (it has detached and is not gone).
bool some_thread_in_passage() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Thread32First(snapshot, &entry); more && !found;
       more = Thread32Next(snapshot, &entry)) {
    found = entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
            !listed(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return found;
}

constexpr DWORD PASSAGE_WAIT_MS = 5000;

}  // namespace

// Called by the system for every thread that starts or ends, as it is for a
// library's entry.
extern "C" __attribute__((section(".CRT$XLP"), used))
const PIMAGE_TLS_CALLBACK panelhost_note_thread = on_thread;

void end_process(int code) {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A thread ended while it is still starting (GoogleTest starts one, and
  // does not wait for it, the first time a thread uses its thread-locals)
  // makes Wine fault in its own signal handler: those are let finish first.
  // Waited for a while only: a thread cannot attach while a library entry
  // that never returns holds the loader's lock.
  for (ULONGLONG until = GetTickCount64() + PASSAGE_WAIT_MS;
       some_thread_in_passage() && GetTickCount64() < until;)
    Sleep(1);
  // Ending this process by its handle, not ExitProcess: no library's detach
  // and no exit handler runs.
  TerminateProcess(GetCurrentProcess(), UINT(code));
  for (;;) Sleep(INFINITE);
}

}  // namespace panelhost
