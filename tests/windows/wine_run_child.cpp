// The program tools/wine/run is tested with: each argument one action.
//   out:TEXT  err:TEXT  echo (standard input to standard output)
//   exit:N  console (prints whether it has a console)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  // Bytes as they are: the wrapper is tested for copying them faithfully.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  for (int i = 1; i < argc; ++i) {
    const char* action = argv[i];
    if (std::strncmp(action, "out:", 4) == 0) {
      std::fputs(action + 4, stdout);
    } else if (std::strncmp(action, "err:", 4) == 0) {
      std::fputs(action + 4, stderr);
    } else if (std::strcmp(action, "echo") == 0) {
      int c = 0;
      while ((c = std::getchar()) != EOF) std::putchar(c);
    } else if (std::strncmp(action, "exit:", 5) == 0) {
      std::fflush(stdout);
      std::fflush(stderr);
      return std::atoi(action + 5);
    } else if (std::strcmp(action, "console") == 0) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      HANDLE out =
          CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      bool console = out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info);
      std::fputs(console ? "console" : "no console", stdout);
    } else {
      std::fprintf(stderr, "unknown action %s\n", action);
      return 99;
    }
  }
  return 0;
}
