// enlister: registers the password filter package with the security authority, removes it, or
// restarts the computer so that the change takes effect. It has no window; its exit code says
// whether the change asked for was made (README, "enlister").
#include <windows.h>

#include "enlister/command.h"
#include "enlister/program.h"
#include "enlister/system_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Win32System system;
    return run_enlister(system, command_word(GetCommandLineA()));
}
