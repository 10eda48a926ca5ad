// A small driver for Windows programs under test: starts a program, finds its windows, reads
// their texts and controls, presses buttons and keys, and takes screenshots as PNG files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace driver {

struct Process {
    HANDLE handle = nullptr;
    DWORD id = 0;
};

// Starts `program` with `arguments`; handle nullptr when it could not be started.
Process launch(const std::string &program, const std::string &arguments = "");
// Waits for the process to end; false on timeout. The exit code in *code.
bool wait_exit(const Process &process, DWORD timeout_ms, DWORD *code = nullptr);
void close(Process &process);
// Ends a process that is still running (after a failed test).
void kill(Process &process);

// Visible top-level windows of a process (of every process when pid is 0).
std::vector<HWND> windows_of(DWORD pid);
// The first visible top-level window of the process with this class and caption (either may
// be nullptr for any), waiting up to timeout_ms.
HWND find_window(DWORD pid, const char *class_name, const char *caption, DWORD timeout_ms);

std::string class_of(HWND window);
std::string text_of(HWND window);

struct ControlInfo {
    int id;
    std::string class_name;
    std::string text;
    LONG style;
    bool enabled;
    bool visible;
};
std::vector<ControlInfo> controls_of(HWND dialog);

// The message of a message box.
std::string message_box_text(HWND box);

// Presses a dialog's button (as its click reaches the dialog).
void press_button(HWND dialog, int id);
// Sends a key press to the window, as the keyboard would through the message queue.
void press_key(HWND window, UINT virtual_key);

// The manifest a program carries (resource 1 of type 24), empty when it has none.
std::string manifest_of(const std::string &program);

// Has Wine draw window frames and captions itself in programs started from now on: without a
// window manager in the virtual display, screenshots would show windows without them.
void prefer_unmanaged_windows();

// Brings the window to the top, lets it paint, and writes its image as a PNG file.
bool screenshot(HWND window, const std::string &png_path);

// Writes 32-bit BGRA pixels (top row first) as an RGB PNG file.
bool write_png(const std::string &path, const unsigned char *bgra, int width, int height);

// Waits until `done` holds, looking every 50 ms: `tries` times (five seconds by default), then
// once more.
template <class F>
bool eventually(F done, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

}  // namespace driver
