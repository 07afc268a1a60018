// How a program of ours ends once its result is out.
//
// A normal exit runs the static destructors, the C runtime's atexit list and
// every library's detach, and under Wine then tears down its own Unix side
// while the threads it stops are still going down: now and then one of them
// faults in Wine's signal handler, after the result was printed, and the
// process dies of a segmentation fault instead of exiting with its code.
// Ending at once leaves nothing to run after the output is flushed.
#pragma once

namespace panelhost {

// Flushes the C and C++ standard streams, then ends the process with `code`
// there and then: no destructor, atexit handler or library detach runs, and
// no other thread runs on. Whatever must be cleaned up (a module that is to
// be seen unloading, a file to be written) is done before.
[[noreturn]] void end_process(int code);

}  // namespace panelhost
