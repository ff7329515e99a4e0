// The entry point on Windows: the platform, the command line, then the run.
// No options yet: they come with the host interface of the hosted program.
#include <windows.h>

#include "hosted/windows/arguments.h"
#include "platform/windows/dos_path.h"
#include "platform/windows/windows_platform.h"
#include "run/run.h"

int main() {
  // Static: the file service keeps its 128 KB path buffer inside.
  static pellum::windows::WindowsPlatform platform;
  pellum::InstallMachine(platform.AsMachine());
  platform.Start();
  static pellum::windows::CommandLine line;
  pellum::windows::ReadCommandLine(GetCommandLineW(), pellum::windows::PathCodePage(), &line);
  // A command line the program cannot use gets the usage screen, as an empty one does.
  if (!line.usable) pellum::RunProgram("");
  pellum::RunProgramWithRoot(line.root, line.afterRoot);
}
