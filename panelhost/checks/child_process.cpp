/*
 * Starts this program again as a child process, gathers what the child writes to stdout through a
 * pipe, and ends the child when it outlives its time limit. run_self quotes the arguments into one
 * command line, then takes turns waiting and draining until the child is gone.
 * exit_on_unhandled_exception makes a crashing process end with the exception's code as its exit
 * code, and describe_exit puts such a code into words.
 */
#include "child_process.h"

#include <windows.h>

#include <cstdio>

#include "core/guard.h"
#include "core/host_error.h"
#include "core/numbers.h"

namespace panelhost {
namespace {

// Quotes an argument for the command line as the C run-time splits it.
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  // Backslashes are held back until the next character tells their meaning: before a quote they
  // are doubled and one more escapes the quote, so 1 becomes 3; before other characters they stay
  // as they are.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  // Doubled, so that the closing quote is not taken as escaped.
  q.append(backslashes * 2, '\\');
  return q + "\"";
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

void drain(HANDLE pipe, std::string& out) {
  DWORD available = 0;
  // Peeking first keeps ReadFile from blocking on an empty pipe while the child still runs.
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available) {
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buf, available < sizeof buf ? available : sizeof buf, &got, nullptr) ||
        !got)
      return;
    out.append(buf, got);
  }
}

LONG WINAPI end_process(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

ChildResult run_self(const std::vector<std::string>& args, uint32_t timeout_ms) {
  char self[MAX_PATH];
  DWORD len = GetModuleFileNameA(nullptr, self, sizeof self);
  if (!len || len == sizeof self) throw HostError("cannot find this program's own file");
  std::string command = quote(self);
  for (const std::string& a : args) {
    command += ' ';
    command += quote(a);
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle read_end, write_end, null_dev;
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0))
    throw HostError("cannot create a pipe (error " + std::to_string(GetLastError()) + ")");
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  null_dev.h = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_dev.h;
  si.hStdOutput = write_end.h;
  si.hStdError = null_dev.h;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    throw HostError("cannot start a child process (error " + std::to_string(GetLastError()) + ")");
  Handle process{pi.hProcess}, thread{pi.hThread};
  CloseHandle(write_end.h);
  write_end.h = nullptr;

  ChildResult r;
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    // The short wait lets the pipe be emptied often; a child that fills it would otherwise block
    // in its write and run into the deadline.
    DWORD wait = WaitForSingleObject(pi.hProcess, 20);
    drain(read_end.h, r.output);
    if (wait == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      r.timed_out = true;
      break;
    }
  }
  // After a timeout this picks up what the child wrote between the last drain and its end.
  drain(read_end.h, r.output);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exit_code = code;
  return r;
}

void exit_on_unhandled_exception() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_process);
}

std::string describe_exit(uint32_t code) {
  // A top hex digit of C marks an exception: 0xC0000005 passes, 1 reads "exit code 1".
  if ((code & 0xF0000000) != 0xC0000000 && code != 0x80000003)
    return "exit code " + std::to_string(code);
  std::string what = code == 0xC00000FD ? "stack overflow" : describe_fault(code);
  if (what.rfind("exception", 0) == 0) return what;
  return what + " (exception " + hex(code, 8) + ")";
}

}  // namespace panelhost
