// The driver from the command line, for scripts and for a look by hand:
//   wine_driver list                         visible windows: process, class, caption
//   wine_driver texts CAPTION [TIMEOUT_MS]   the window's controls: id, class, enabled, text
//   wine_driver press CAPTION ID             presses button ID of the window
//   wine_driver key CAPTION VK               posts a key press (decimal virtual key) to it
//   wine_driver shot CAPTION FILE.png [TIMEOUT_MS]
//   wine_driver close CAPTION                closes the window (its close box)
// Exit code 0 on success, 1 when the window is not found or the step fails, 2 on usage.
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND wait_for(const char *caption, int argc, char **argv, int timeout_index) {
    DWORD timeout = argc > timeout_index ? static_cast<DWORD>(std::strtoul(argv[timeout_index], nullptr, 10)) : 10000;
    HWND w = driver::find_window(0, nullptr, caption, timeout);
    if (w == nullptr) std::fprintf(stderr, "no window \"%s\"\n", caption);
    return w;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wine_driver list|texts|press|key|shot|close ...\n");
        return 2;
    }
    std::string command = argv[1];
    if (command == "list") {
        for (HWND w : driver::windows_of(0)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            std::printf("%lu\t%s\t%s\n", static_cast<unsigned long>(pid), driver::class_of(w).c_str(),
                        driver::text_of(w).c_str());
        }
        return 0;
    }
    if (argc < 3) return 2;
    if (command == "texts") {
        HWND w = wait_for(argv[2], argc, argv, 3);
        if (w == nullptr) return 1;
        for (const auto &c : driver::controls_of(w))
            std::printf("%d\t%s\t%s\t%s\n", c.id, c.class_name.c_str(), c.enabled ? "enabled" : "disabled",
                        c.text.c_str());
        return 0;
    }
    if ((command == "press" || command == "key") && argc >= 4) {
        HWND w = wait_for(argv[2], argc, argv, 4);
        if (w == nullptr) return 1;
        int value = std::atoi(argv[3]);
        if (command == "press")
            driver::press_button(w, value);
        else
            driver::press_key(w, static_cast<UINT>(value));
        return 0;
    }
    if (command == "shot" && argc >= 4) {
        HWND w = wait_for(argv[2], argc, argv, 4);
        return w != nullptr && driver::screenshot(w, argv[3]) ? 0 : 1;
    }
    if (command == "close") {
        HWND w = wait_for(argv[2], argc, argv, 3);
        if (w == nullptr) return 1;
        PostMessageA(w, WM_CLOSE, 0, 0);
        return 0;
    }
    return 2;
}
