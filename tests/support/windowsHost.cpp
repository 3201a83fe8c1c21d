// Stands in for the host application in the watchdog tests of the Windows
// program: prints its own Windows process id on one line, then stays alive
// until its standard input closes or, when it is given a number of
// milliseconds, until that time has passed, whichever comes first.
//   windows_host.exe [milliseconds]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Reads standard input until it ends; its end is the signal to exit.
DWORD WINAPI ReadUntilEnd(void*) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[256];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(stdout);
  const DWORD limit = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : INFINITE;
  HANDLE reader = CreateThread(nullptr, 0, ReadUntilEnd, nullptr, 0, nullptr);
  if (reader == nullptr) return 1;
  WaitForSingleObject(reader, limit);
  // The reader may still be blocked on standard input: end the process
  // without waiting for it.
  ExitProcess(0);
}
