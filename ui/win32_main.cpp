// The entry point of a dialog program: the application object was constructed at load;
// its start-up hook does everything, and the program ends when it returns.
#include "ui/ui.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ui::App *app = ui::App::Current();
    if (app == nullptr) return 1;
    if (!app->InitInstance()) return 0;
    // A program that keeps running after start-up gets a message loop until it quits.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
