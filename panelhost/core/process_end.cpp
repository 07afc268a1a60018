#include "process_end.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace panelhost {

void end_process(int code) {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Ending this process by its handle, not ExitProcess: Wine then ends the
  // Unix process at once, where ExitProcess would first detach every library
  // and run the Unix side's own exit.
  TerminateProcess(GetCurrentProcess(), UINT(code));
  for (;;) Sleep(INFINITE);
}

}  // namespace panelhost
