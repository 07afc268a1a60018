#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/guard.h"
#include "core/watchdog.h"
#include "support/encoding.h"
#include "support/host_error.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// Quotes an argument for the command line as the C run-time splits it.
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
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
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available) {
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buf, available < sizeof buf ? available : sizeof buf, &got, nullptr) ||
        !got)
      return;
    out.append(buf, got);
  }
}

LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI one_line_and_exit(EXCEPTION_POINTERS* info) {
  // No allocation: the heap may be what broke.
  char call[512];
  running_call(call, sizeof call);
  DWORD code = info->ExceptionRecord->ExceptionCode;
  const char* what = code == EXCEPTION_ACCESS_VIOLATION      ? "access violation"
                     : code == EXCEPTION_STACK_OVERFLOW      ? "stack overflow"
                     : code == EXCEPTION_ILLEGAL_INSTRUCTION ? "illegal instruction"
                     : code == EXCEPTION_INT_DIVIDE_BY_ZERO  ? "integer division by zero"
                                                             : "exception";
  char line[768];
  int n = snprintf(line, sizeof line, "panelhost: %s%scrashed: %s (exception 0x%08lx) at 0x%08lx\n",
                   call, call[0] ? " " : "", what, static_cast<unsigned long>(code),
                   static_cast<unsigned long>(uintptr_t(info->ExceptionRecord->ExceptionAddress)));
  DWORD written;
  if (n > 0)
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(std::min<int>(n, sizeof line - 1)),
              &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The job every child joins. Its handle is never closed by hand: the
// system closes it when this process ends, however it ends, and the job
// then ends every child still running. This process joins it too, where it
// can (it is in no job of another's), so that a child is in the job from
// the moment it exists: one started in the instant before this process is
// killed would otherwise be left outside it, suspended, for good.
HANDLE children_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      AssignProcessToJobObject(j, GetCurrentProcess());
    }
    return j;
  }();
  return job;
}

// Children are started one at a time, with their ends of the pipes made
// inheritable only meanwhile, so no child inherits another's pipe.
std::mutex start_mutex;

}  // namespace

ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        uint32_t timeout_ms) {
  std::string command = quote(program);
  for (const std::string& a : args) {
    command += ' ';
    command += quote(a);
  }

  HANDLE job = children_job();  // before the first child, which is then born in it
  Handle out_read, out_write, err_read, err_write, null_dev;
  if (!CreatePipe(&out_read.h, &out_write.h, nullptr, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, nullptr, 0))
    throw CommandError("cannot create a pipe (error " + std::to_string(GetLastError()) + ")");
  null_dev.h = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_dev.h;
  si.hStdOutput = out_write.h;
  si.hStdError = err_write.h;
  PROCESS_INFORMATION pi{};
  // Wide, so a path outside the ANSI code page reaches the child whole.
  std::wstring wide_line = wide(command), wide_program = wide(program);
  std::vector<wchar_t> line(wide_line.begin(), wide_line.end());
  line.push_back(L'\0');
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    for (HANDLE h : {null_dev.h, out_write.h, err_write.h})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    BOOL started = CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    DWORD error = GetLastError();
    for (HANDLE h : {null_dev.h, out_write.h, err_write.h})
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!started)
      throw CommandError("cannot start a child process (error " + std::to_string(error) + ")");
  }
  Handle process{pi.hProcess}, thread{pi.hThread};
  // Without the job (a system that refuses it), the time limit below still
  // ends the child. A child born in the job is in it already.
  if (job) {
    BOOL in_job = FALSE;
    if (!IsProcessInJob(pi.hProcess, job, &in_job) || !in_job)
      AssignProcessToJobObject(job, pi.hProcess);
  }
  ResumeThread(pi.hThread);
  CloseHandle(out_write.h);
  out_write.h = nullptr;
  CloseHandle(err_write.h);
  err_write.h = nullptr;

  ChildResult r;
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    DWORD wait = WaitForSingleObject(pi.hProcess, 20);
    drain(out_read.h, r.output);
    drain(err_read.h, r.errors);
    if (wait == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      r.timed_out = true;
      break;
    }
  }
  drain(out_read.h, r.output);
  drain(err_read.h, r.errors);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exit_code = code;
  return r;
}

ChildResult run_self(const std::vector<std::string>& args, uint32_t timeout_ms) {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (!len || len == MAX_PATH) throw CommandError("cannot find this program's own file");
  return run_program(utf8(self), args, timeout_ms);
}

void exit_on_unhandled_exception() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_with_the_exception);
}

void report_crashes_in_one_line() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(one_line_and_exit);
}

std::string describe_exit(uint32_t code) {
  if ((code & 0xF0000000) != 0xC0000000 && code != 0x80000003)
    return "exit code " + std::to_string(code);
  std::string what = code == 0xC00000FD ? "stack overflow" : describe_fault(code);
  if (what.rfind("exception", 0) == 0) return what;
  return what + " (exception " + hex(code, 8) + ")";
}

std::string last_error_line(const std::string& errors) {
  size_t end = errors.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = errors.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = errors.substr(start, end + 1 - start);
  const std::string prefix = "panelhost: ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  return line;
}

}  // namespace panelhost
