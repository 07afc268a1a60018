#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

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

// One end of a child's output: a pipe read with overlapped reads, so the
// parent takes what the child writes as it is written, waiting on the
// child and both its pipes at once and never on a clock. The child's end
// has a large buffer, so a child writing faster than the parent takes it
// seldom waits.
constexpr DWORD PIPE_BUFFER = 16 << 20;

class PipeReader {
 public:
  // The pipe, and the child's end of it, inheritable.
  explicit PipeReader(std::string& out) : out_(out) {
    static std::atomic<unsigned> serial{0};
    const std::string name = "\\\\.\\pipe\\panelhost-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(serial++);
    read_.h = CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        PIPE_BUFFER, 0, nullptr);
    if (read_.h == INVALID_HANDLE_VALUE)
      throw CommandError("cannot create a pipe (error " + std::to_string(GetLastError()) + ")");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    write_.h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    event_.h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (write_.h == INVALID_HANDLE_VALUE || !event_.h)
      throw CommandError("cannot create a pipe (error " + std::to_string(GetLastError()) + ")");
  }

  HANDLE child_end() const { return write_.h; }
  // Once the child has its own copy: the parent's closed, so the pipe ends
  // when the child's does.
  void close_child_end() {
    CloseHandle(write_.h);
    write_.h = nullptr;
  }
  HANDLE event() const { return event_.h; }
  bool pending() const { return pending_; }

  // Reads until one read is left waiting for the child; what is there
  // already is taken at once.
  void start() {
    while (!closed_ && !pending_) {
      ResetEvent(event_.h);
      overlapped_ = {};
      overlapped_.hEvent = event_.h;
      DWORD got = 0;
      if (ReadFile(read_.h, buffer_.data(), DWORD(buffer_.size()), &got, &overlapped_)) {
        out_.append(buffer_.data(), got);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        closed_ = true;  // the child's end is closed: nothing more comes
      }
    }
  }

  // The waiting read, if it is done (or, with `wait`, once it is): what it
  // read, and the next read started.
  void take(bool wait) {
    if (!pending_) return;
    DWORD got = 0;
    if (GetOverlappedResult(read_.h, &overlapped_, &got, wait)) {
      pending_ = false;
      out_.append(buffer_.data(), got);
      start();
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending_ = false;
      closed_ = true;
    }
  }

  // After the child has ended: what is left in the pipe, then the waiting
  // read given up (a process the child started may still hold its end).
  void finish() {
    take(false);
    DWORD available = 0;
    while (pending_ && PeekNamedPipe(read_.h, nullptr, 0, nullptr, &available, nullptr) &&
           available)
      take(true);
    if (pending_) {
      CancelIo(read_.h);
      take(true);
    }
  }

 private:
  std::string& out_;
  Handle read_, write_, event_;
  OVERLAPPED overlapped_{};
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  bool pending_ = false, closed_ = false;
};

LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS* info) {
  ChildOutput::drain_at_crash();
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

// The child's output thread, once woken by a first piece, waits this long
// for more before it writes, unless a block's worth has gathered: a few
// dozen short steps' lines in one write.
constexpr auto GATHER = std::chrono::milliseconds(1);
constexpr size_t BLOCK = 256 << 10;

}  // namespace

std::atomic<ChildOutput*> ChildOutput::current_{nullptr};

ChildOutput::ChildOutput(void* handle) : handle_(handle) {
  current_.store(this, std::memory_order_release);
  // Nothing waits for the thread to run: until it does, what is handed
  // waits for the next drain.
  thread_ = CreateThread(nullptr, 64 * 1024, run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

ChildOutput::~ChildOutput() {
  sync();
  drain();
  {
    std::lock_guard<Lock> held(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_) {
    // A thread still running when the process ends can take it down under
    // Wine. One that has not started after all that while (the loader held
    // for good) is ended before it can.
    if (WaitForSingleObject(thread_, 10000) != WAIT_OBJECT_0) TerminateThread(thread_, 0);
    CloseHandle(thread_);
  }
  current_.store(nullptr, std::memory_order_release);
}

std::streamsize ChildOutput::xsputn(const char* s, std::streamsize n) {
  piece_.append(s, size_t(n));
  return n;
}

ChildOutput::int_type ChildOutput::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) piece_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

int ChildOutput::sync() {
  if (piece_.empty()) return 0;
  bool wake;
  {
    std::lock_guard<Lock> held(lock_);
    const bool first = handed_.empty();
    handed_ += piece_;
    // The thread is woken for the first piece, and again when a block is
    // full; only if it sleeps.
    wake = asleep_ && (first || handed_.size() >= BLOCK);
    if (wake) asleep_ = false;
  }
  piece_.clear();
  if (wake) wake_.notify_one();
  return 0;
}

void ChildOutput::drain() { write_gathered(); }

unsigned long __stdcall ChildOutput::run(void* self) {
  auto* o = static_cast<ChildOutput*>(self);
  for (;;) {
    {
      std::unique_lock<Lock> held(o->lock_);
      o->asleep_ = true;
      o->wake_.wait(held, [o] { return !o->handed_.empty() || o->stop_; });
      if (o->stop_) {
        o->asleep_ = false;
        return 0;
      }
      if (o->handed_.size() < BLOCK) {
        o->asleep_ = true;
        o->wake_.wait_until(held, Signal::Clock::now() + GATHER,
                            [o] { return o->handed_.size() >= BLOCK || o->stop_; });
      }
      o->asleep_ = false;
    }
    o->write_gathered();
  }
}

// In the order handed: what is taken from handed_ is written before the
// next taker takes more.
void ChildOutput::write_gathered() {
  std::lock_guard<Lock> writing(write_lock_);
  {
    std::lock_guard<Lock> held(lock_);
    writing_.swap(handed_);
    handed_.clear();
  }
  write_all(writing_);
  writing_.clear();
}

void ChildOutput::write_all(const std::string& bytes) {
  size_t done = 0;
  DWORD wrote = 0;
  while (done < bytes.size() &&
         WriteFile(handle_, bytes.data() + done,
                   DWORD(std::min<size_t>(bytes.size() - done, 1 << 24)), &wrote, nullptr) &&
         wrote)
    done += wrote;
}

void ChildOutput::drain_at_crash() {
  ChildOutput* o = current_.load(std::memory_order_acquire);
  if (!o) return;
  // The thread that crashed may hold a lock (the output thread, in a
  // write): tried for a while, then given up.
  auto take = [](Lock& lock) {
    for (int i = 0; i < 2000; ++i) {
      if (lock.try_lock()) return true;
      Sleep(1);
    }
    return false;
  };
  if (!take(o->write_lock_)) return;
  if (take(o->lock_)) o->write_all(o->handed_);
}

ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        uint32_t timeout_ms) {
  std::string command = quote(program);
  for (const std::string& a : args) {
    command += ' ';
    command += quote(a);
  }

  HANDLE job = children_job();  // before the first child, which is then born in it
  ChildResult r;
  PipeReader out(r.output), err(r.errors);
  Handle null_dev;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  null_dev.h = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);

  // The child inherits its three standard handles and nothing else, so
  // children started at the same moment from other threads neither wait
  // for each other nor hold each other's pipes.
  HANDLE handles[] = {null_dev.h, out.child_end(), err.child_end()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 sizeof handles, nullptr, nullptr))
    throw CommandError("cannot start a child process (error " + std::to_string(GetLastError()) +
                       ")");
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_dev.h;
  si.StartupInfo.hStdOutput = out.child_end();
  si.StartupInfo.hStdError = err.child_end();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // Wide, so a path outside the ANSI code page reaches the child whole.
  std::wstring wide_line = wide(command), wide_program = wide(program);
  std::vector<wchar_t> line(wide_line.begin(), wide_line.end());
  line.push_back(L'\0');
  BOOL started = CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD error = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started)
    throw CommandError("cannot start a child process (error " + std::to_string(error) + ")");
  Handle process{pi.hProcess}, thread{pi.hThread};
  // Without the job (a system that refuses it), the time limit below still
  // ends the child. A child born in the job is in it already.
  if (job) {
    BOOL in_job = FALSE;
    if (!IsProcessInJob(pi.hProcess, job, &in_job) || !in_job)
      AssignProcessToJobObject(job, pi.hProcess);
  }
  ResumeThread(pi.hThread);
  out.close_child_end();
  err.close_child_end();

  // Wakes for whichever comes first: the child's end, or output on either
  // pipe; the child's end comes first when both are there.
  out.start();
  err.start();
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    HANDLE waits[3] = {pi.hProcess};
    PipeReader* readers[3] = {};
    DWORD n = 1;
    for (PipeReader* p : {&out, &err}) {
      if (!p->pending()) continue;
      readers[n] = p;
      waits[n++] = p->event();
    }
    const ULONGLONG now = GetTickCount64();
    DWORD wait =
        WaitForMultipleObjects(n, waits, FALSE, DWORD(deadline > now ? deadline - now : 0));
    if (wait == WAIT_OBJECT_0) break;
    if (wait > WAIT_OBJECT_0 && wait < WAIT_OBJECT_0 + n) {
      readers[wait - WAIT_OBJECT_0]->take(false);
      continue;
    }
    // The time limit (or a wait that failed, which nothing would end).
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    r.timed_out = true;
    break;
  }
  out.finish();
  err.finish();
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
