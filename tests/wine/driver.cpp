/*
 * Works on windows of other processes purely through Win32 calls: enumeration callbacks gather
 * handles into a list passed through LPARAM, and messages read texts or deliver input. A process
 * handle from launch stays open until close or kill releases it, and waiting leaves it open.
 * Screenshots go from the screen into a 32-bit bitmap, whose pixels write_png encodes with its own
 * CRC, Adler-32 and stored deflate blocks. Failures come back as false, null or empty results
 * rather than exceptions.
 */
#include "driver.h"

#include "tests/common/start_process.h"

#include <cstdio>
#include <cstdint>
#include <vector>

namespace driver {

Process launch(const std::string &program, const std::string &arguments) {
    // The quotes keep a program path with spaces together as one argument: C:\my app\t.exe with -x
    // becomes "C:\my app\t.exe" -x.
    std::string command = "\"" + program + "\"";
    if (!arguments.empty()) command += " " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    Process p;
    if (!start_process(program.c_str(), line.data(), false, &startup, &info))
        return p;
    // The thread handle has no further use here; the process handle passes to the caller, who must
    // release it.
    CloseHandle(info.hThread);
    p.handle = info.hProcess;
    p.id = info.dwProcessId;
    return p;
}

bool wait_exit(const Process &process, DWORD timeout_ms, DWORD *code) {
    if (process.handle == nullptr) return false;
    if (WaitForSingleObject(process.handle, timeout_ms) != WAIT_OBJECT_0) return false;
    // *code is written only once the process has ended, so after a timeout it keeps the caller's
    // value.
    if (code != nullptr) GetExitCodeProcess(process.handle, code);
    return true;
}

void close(Process &process) {
    if (process.handle != nullptr) CloseHandle(process.handle);
    // Clearing the handle makes a second close, or a kill after close, do nothing.
    process.handle = nullptr;
}

void kill(Process &process) {
    // A wait of 0 ms just asks for the state: WAIT_TIMEOUT means still running, so a process that
    // already ended keeps its own exit code.
    if (process.handle != nullptr && WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.handle, 99);
        // TerminateProcess only starts the ending; this gives it up to five seconds to finish.
        WaitForSingleObject(process.handle, 5000);
    }
    close(process);
}

namespace {
struct Search {
    DWORD pid;
    std::vector<HWND> found;
};
BOOL CALLBACK collect(HWND window, LPARAM param) {
    auto *s = reinterpret_cast<Search *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if ((s->pid == 0 || owner == s->pid) && IsWindowVisible(window)) s->found.push_back(window);
    return TRUE;
}
}  // namespace

std::vector<HWND> windows_of(DWORD pid) {
    Search s{pid, {}};
    // EnumWindows returns after the last callback, so passing the address of a local is sound.
    EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::string class_of(HWND window) {
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string text_of(HWND window) {
    // WM_GETTEXT is carried across processes for every window class.
    LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
    // Room for the terminator and a spare byte. The zero fill leaves an empty string if WM_GETTEXT
    // writes nothing.
    std::vector<char> text(static_cast<std::size_t>(length) + 2, '\0');
    SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

HWND find_window(DWORD pid, const char *class_name, const char *caption, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        for (HWND w : windows_of(pid)) {
            if (class_name != nullptr && class_of(w) != class_name) continue;
            if (caption != nullptr && text_of(w) != caption) continue;
            return w;
        }
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The test comes after a search, so a timeout of 0 still looks once.
        if (GetTickCount() - start >= timeout_ms) return nullptr;
        Sleep(100);
    }
}

namespace {
BOOL CALLBACK collect_child(HWND window, LPARAM param) {
    auto *list = reinterpret_cast<std::vector<ControlInfo> *>(param);
    list->push_back({GetDlgCtrlID(window), class_of(window), text_of(window),
                     static_cast<LONG>(GetWindowLongPtrA(window, GWL_STYLE)),
                     IsWindowEnabled(window) != FALSE, IsWindowVisible(window) != FALSE});
    return TRUE;
}
}  // namespace

std::vector<ControlInfo> controls_of(HWND dialog) {
    std::vector<ControlInfo> list;
    // EnumChildWindows also descends into children of children, so nested controls are listed too.
    EnumChildWindows(dialog, collect_child, reinterpret_cast<LPARAM>(&list));
    return list;
}

std::string message_box_text(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);  // the message's static control
    return text != nullptr ? text_of(text) : "";
}

void press_button(HWND dialog, int id) {
    // Posted rather than sent, so the driver does not block when the button's handler opens a
    // modal box.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void press_key(HWND window, UINT virtual_key) {
    UINT scan = MapVirtualKeyA(virtual_key, 0);
    // The low bits hold a repeat count of 1, bits 16 to 23 the scan code. The release adds bits 30
    // and 31, "was down" and "going up": scan code 0x1C gives 0x001C0001, then 0xC01C0001.
    PostMessageA(window, WM_KEYDOWN, virtual_key, 1 | (scan << 16));
    PostMessageA(window, WM_KEYUP, virtual_key, 1 | (scan << 16) | 0xC0000000u);
}

std::string manifest_of(const std::string &program) {
    HMODULE image = LoadLibraryExA(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) return "";
    std::string text;
    // The resource pointer leads into the mapped image, so the text is copied before FreeLibrary.
    if (HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)))
        text.assign(static_cast<const char *>(LockResource(LoadResource(image, found))),
                    SizeofResource(image, found));
    FreeLibrary(image);
    return text;
}

void prefer_unmanaged_windows() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE *>("N"), 2);
    RegCloseKey(key);
}

bool screenshot(HWND window, const std::string &png_path) {
    // The pixels are copied from the screen, so a window lying on top would appear in the picture.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(700);
    RECT r{};
    if (!GetWindowRect(window, &r)) return false;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    // Four bytes per pixel leave no padding between rows, as write_png expects.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != FALSE;
        // GDI may batch drawing; the flush completes the copy before the bits are read directly.
        GdiFlush();
        if (ok) ok = write_png(png_path, static_cast<unsigned char *>(bits), width, height);
        // A bitmap must be out of its device context before it can be deleted.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return ok;
}

namespace {

std::uint32_t crc_table[256];
void init_crc() {
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // One step per bit, lowest first. For n = 128, seven shifts bring c to 1 and the eighth
        // step gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}
std::uint32_t crc(const unsigned char *data, std::size_t n, std::uint32_t c = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < n; ++i) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c;
}
void put32(std::vector<unsigned char> &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}
void chunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and data but not the length; crc leaves the final inversion to
    // this line.
    put32(out, crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

}  // namespace

bool write_png(const std::string &path, const unsigned char *bgra, int width, int height) {
    init_crc();
    // Raw scanlines (filter 0), stored in uncompressed deflate blocks: simple and exact.
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const unsigned char *row = bgra + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            // Reorders blue, green, red into red, green, blue and drops the fourth byte.
            raw.push_back(row[4 * x + 2]);
            raw.push_back(row[4 * x + 1]);
            raw.push_back(row[4 * x + 0]);
        }
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        // Adler-32 runs over the uncompressed bytes, filter bytes included; reducing at each step
        // keeps both sums far from overflow.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t pos = 0;
    do {
        // A stored block's length has 16 bits. 100000 bytes become blocks of 65535 and 34465, and
        // just the second carries the final flag. The length is followed by its complement, both
        // low byte first.
        std::size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n & 0xFF));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xFF));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    put32(z, (b << 16) | a);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace driver
