// Running a piece of work in a child process, so that whatever the module
// does there (a crash the guard cannot catch, a corrupted stack or heap, a
// routine that never returns) ends that child and not the caller.
//
// Every child belongs to a job of this process's that ends them all when
// the process ends: a parent cut off from outside (a time limit, Ctrl-C, a
// kill) leaves no child running.
#pragma once

#include <atomic>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "support/sync.h"

namespace panelhost {

struct ChildResult {
  bool timed_out = false;  // killed after the time limit
  uint32_t exit_code = 0;
  std::string output;  // what it wrote to stdout
  std::string errors;  // and to stderr
};

// Runs `program` with `args`, for at most `timeout_ms`. Throws HostError
// when it cannot be started. Safe to call from several threads at once.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        uint32_t timeout_ms);
// Runs this program again with `args`.
ChildResult run_self(const std::vector<std::string>& args, uint32_t timeout_ms);

// In the child: an exception nobody handles ends the process at once, with
// the exception's code as its exit code, instead of starting a debugger or
// showing a dialog; what a ChildOutput was handed is written first.
void exit_on_unhandled_exception();

// In the child: its standard output to the parent, a stream buffer that
// hands each flushed piece (a line or lines, whole) to a thread of its own,
// which writes what has gathered in one write. A write into a pipe is a
// round trip to the system's pipe server, and one for the parent's read
// and wake: a line each is most of what a short step costs. What was
// handed is written within a millisecond or so; at once by drain() (the
// last word before the watchdog ends the process), by the destructor and
// before an exception nobody handles ends the process. One at a time.
class ChildOutput : public std::streambuf {
 public:
  explicit ChildOutput(void* handle);
  ~ChildOutput() override;  // everything written, the thread ended
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // Everything flushed so far written, on the calling thread, before it
  // returns. Any thread, while none writes to the stream.
  void drain();
  // What the process's one ChildOutput was handed, written without
  // allocating, where its locks can be had: for a crash handler.
  static void drain_at_crash();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  static unsigned long __stdcall run(void* self);
  void write_gathered();
  void write_all(const std::string& bytes);

  void* handle_;
  void* thread_ = nullptr;
  std::string piece_;    // written to the stream since its last flush
  std::string handed_;   // flushed, not yet written (under lock_)
  std::string writing_;  // being written (under write_lock_)
  Lock lock_;            // over handed_, asleep_ and stop_
  Lock write_lock_;      // over writing_, and the order of the writes
  Signal wake_;          // the thread's: a first piece, a full block, the end
  bool asleep_ = false, stop_ = false;
  static std::atomic<ChildOutput*> current_;
};

// In a command: an exception nobody handles (one beyond the host's guard,
// such as a fault inside the system's loader) ends the process at once with
// exit code 1 and one line on stderr naming the call into the module then
// running, instead of starting a debugger.
void report_crashes_in_one_line();

// "access violation (exception 0xc0000005)" for an exit code that is an
// exception's, else "exit code N".
std::string describe_exit(uint32_t code);

// The last line a child wrote on stderr (ChildResult::errors), without the
// program's name: the one line a command ends with, "MODULE: gauge_draw
// crashed: ...". Empty when it wrote none.
std::string last_error_line(const std::string& errors);

}  // namespace panelhost
