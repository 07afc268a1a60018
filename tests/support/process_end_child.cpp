// A program that ends the way ours do, at a moment chosen to be hard: its
// output still unflushed, and other threads of its own just started or
// never started.
//
//   process_end_child starting N CODE   ends with CODE as N new threads start
//   process_end_child suspended CODE    ends with CODE beside a thread that
//                                       was made suspended and never runs
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "support/process_end.h"

namespace {

DWORD WINAPI sleep_forever(void*) {
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "starting") == 0) {
    for (int i = std::atoi(argv[2]); i > 0; --i)
      CreateThread(nullptr, 0, sleep_forever, nullptr, 0, nullptr);
  } else if (argc == 3 && std::strcmp(argv[1], "suspended") == 0) {
    CreateThread(nullptr, 0, sleep_forever, nullptr, CREATE_SUSPENDED, nullptr);
  } else {
    std::fprintf(stderr, "usage: process_end_child starting N CODE | suspended CODE\n");
    return 2;
  }
  std::printf("C stdio, ");
  std::cout << "C++ stream";
  panelhost::end_process(std::atoi(argv[argc - 1]));
}
