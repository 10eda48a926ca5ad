// The real filter package, loaded as the security authority loads it and called through its
// exports, under Wine or Windows; the System directory's policy file; and the package's events
// as Wine traces them.
#pragma once

#include <gtest/gtest.h>

#include "package/events.h"

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace dll_testing {

using InitializeChangeNotifyFn = BOOLEAN(NTAPI *)(void);
using PasswordFilterFn = BOOLEAN(NTAPI *)(PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING, BOOLEAN);
using PasswordChangeNotifyFn = NTSTATUS(NTAPI *)(PUNICODE_STRING, ULONG, PUNICODE_STRING);
using TestFaultFn = void(WINAPI *)(int, DWORD, int);

inline constexpr char event_source_key[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";

inline std::string policy_path() {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    return std::string(directory) + "\\tolvanic.conf";
}

inline std::optional<std::string> read_whole_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How long the package waits for a changed policy file to hold still, and a margin.
inline constexpr DWORD hold_still_ms = 500;
inline constexpr DWORD held_still_wait_ms = hold_still_ms + 100;

// Written beside it and moved into place, as the configuration program replaces a file; then
// left alone until the package believes it (a file that already holds `content` is left as
// it is).
inline bool replace_file(const std::string &path, const std::string &content) {
    if (read_whole_file(path) == content)
        return true;
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            Sleep(held_still_wait_ms);
            return true;
        }
        Sleep(1);  // a load holds the file for that moment
    }
    return false;
}

inline void place_policy(const std::string &content) {
    ASSERT_TRUE(replace_file(policy_path(), content)) << GetLastError();
}

// The System directory's policy file as it was: put back (or removed again) by restore().
class SavedPolicy {
  public:
    SavedPolicy() : saved_(read_whole_file(policy_path())) {}
    void restore() const {
        const std::string path = policy_path();
        if (saved_)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << *saved_;
        else
            DeleteFileA(path.c_str());
    }

  private:
    std::optional<std::string> saved_;
};

inline bool key_exists(const char *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A text as the security authority passes it: Length in bytes, no terminator after it. Behind
// the text the buffer goes on with `beyond`, which a reader that ignores Length would take in.
struct Text {
    explicit Text(const std::wstring &text, const std::wstring &beyond = L"") : chars(text + beyond) {
        value.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
        value.MaximumLength = static_cast<USHORT>(chars.size() * sizeof(wchar_t));
        value.Buffer = chars.data();
    }
    Text(const Text &) = delete;
    std::wstring chars;
    UNICODE_STRING value;
    PUNICODE_STRING get() { return &value; }
};

// One loaded copy of a package DLL and its exports.
struct FilterDll {
    HMODULE module = nullptr;
    InitializeChangeNotifyFn initialize = nullptr;
    PasswordFilterFn filter = nullptr;
    PasswordChangeNotifyFn notify = nullptr;
    TestFaultFn fault = nullptr;  // test builds only

    void load(const char *path) {
        module = LoadLibraryA(path);
        ASSERT_NE(module, nullptr) << path << ": " << GetLastError();
        initialize = reinterpret_cast<InitializeChangeNotifyFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "InitializeChangeNotify")));
        filter = reinterpret_cast<PasswordFilterFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "PasswordFilter")));
        notify = reinterpret_cast<PasswordChangeNotifyFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "PasswordChangeNotify")));
        fault = reinterpret_cast<TestFaultFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "TolvanicTestFault")));
        ASSERT_NE(initialize, nullptr);
        ASSERT_NE(filter, nullptr);
        ASSERT_NE(notify, nullptr);
    }
    void unload() {
        if (module != nullptr)
            FreeLibrary(module);
        module = nullptr;
    }
    bool judge(const std::wstring &password, const std::wstring &account = L"alice",
               const std::wstring &full_name = L"Alice Liddell") const {
        Text a(account), f(full_name), p(password);
        return filter(a.get(), f.get(), p.get(), TRUE) != FALSE;
    }
};

// An event as Wine's event log traces it: with WINEDEBUG=+eventlog,fixme+advapi on standard
// error, a call of ReportEventA shows its type, identifier and count of insertion strings, then
// each string on a line of its own.
struct TracedEvent {
    unsigned type = 0;  // EVENTLOG_ERROR_TYPE, ...
    unsigned id = 0;
    std::vector<std::string> strings;  // Wine shows the first 300 characters or so of each
    std::string text;  // the message as the log shows it, the strings in their places
};

// The trace of this run, in the file that TOLVANIC_EVENT_TRACE names.
class EventTrace {
  public:
    EventTrace() {
        if (const char *path = std::getenv("TOLVANIC_EVENT_TRACE"))
            path_ = path;
    }
    bool available() const { return !path_.empty(); }

    // The events traced since the last take.
    std::vector<TracedEvent> take() {
        std::vector<TracedEvent> events;
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return events;
        in.seekg(static_cast<std::streamoff>(consumed_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof())
                break;  // a line still being written
            consumed_ += line.size() + 1;
            read_line(line, events);
        }
        return events;
    }

  private:
    static std::string unescape(const std::string &text, std::size_t begin) {
        std::string out;
        for (std::size_t i = begin; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                out += text[i];
                continue;
            }
            const char c = text[++i];
            if (c == 'n')
                out += '\n';
            else if (c == 'r')
                out += '\r';
            else if (c == 't')
                out += '\t';
            else if (c == 'x' || c == 'u') {
                const std::size_t digits = c == 'x' ? 2 : 4;
                out += static_cast<char>(std::strtoul(text.substr(i + 1, digits).c_str(), nullptr, 16));
                i += digits;
            } else {
                out += c;
            }
        }
        return out;
    }

    void read_line(const std::string &line, std::vector<TracedEvent> &events) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string thread = line.substr(0, colon);
        const std::size_t call = line.find(":advapi:ReportEventA (");
        if (call != std::string::npos) {
            unsigned long handle = 0, type = 0, category = 0, id = 0, sid = 0, count = 0;
            if (std::sscanf(line.c_str() + call + 22, "%lx,0x%lx,0x%lx,0x%lx,%lx,0x%lx", &handle,
                            &type, &category, &id, &sid, &count) == 6)
                pending_.push_back({thread, static_cast<unsigned>(type), static_cast<unsigned>(id),
                                    count, {}});
            return;
        }
        const std::size_t text = line.find(":eventlog:ReportEventW L\"");
        if (text == std::string::npos)
            return;
        for (auto p = pending_.begin(); p != pending_.end(); ++p)
            if (p->thread == thread) {
                p->strings.push_back(unescape(line, text + 25));
                if (p->strings.size() < p->count)
                    return;
                std::vector<const char *> pointers;
                for (const std::string &s : p->strings)
                    pointers.push_back(s.c_str());
                char rendered[16384];
                package::render_event(static_cast<package::EventKind>(p->id), pointers.data(),
                                      pointers.size(), rendered, sizeof rendered);
                events.push_back({p->type, p->id, p->strings, rendered});
                pending_.erase(p);
                return;
            }
    }

    struct Pending {
        std::string thread;
        unsigned type, id;
        unsigned long count;
        std::vector<std::string> strings;
    };
    std::string path_;
    std::size_t consumed_ = 0;
    std::vector<Pending> pending_;
};

}  // namespace dll_testing
