// What the package does while the system loads it, under the loader lock: nothing that loads
// a library, starts a thread or waits. Loading it loads no other module (the security
// authority already has every module it imports) and writes no event; its first export call,
// InitializeChangeNotify, does the work: the start event and the policy's load.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/package/dll_harness.h"

using namespace dll_testing;

namespace {

// The loader's notification of a module loaded: its full and its base name.
struct LoadedData {
    ULONG flags;
    const UNICODE_STRING *full_name;
    const UNICODE_STRING *base_name;
    void *base;
    ULONG size;
};
constexpr ULONG module_loaded = 1;
using NotificationFn = VOID(CALLBACK *)(ULONG reason, const LoadedData *data, void *context);
using RegisterFn = NTSTATUS(NTAPI *)(ULONG flags, NotificationFn function, void *context,
                                     void **cookie);
using UnregisterFn = NTSTATUS(NTAPI *)(void *cookie);

// Filled under the loader lock: no allocation there, a fixed table of names.
struct LoadRecord {
    wchar_t names[16][64];
    LONG count;
};

VOID CALLBACK on_load(ULONG reason, const LoadedData *data, void *context) {
    auto *record = static_cast<LoadRecord *>(context);
    if (reason != module_loaded || data->base_name == nullptr)
        return;
    const LONG slot = InterlockedIncrement(&record->count) - 1;
    if (slot >= 16)
        return;
    const std::size_t length = std::min<std::size_t>(data->base_name->Length / sizeof(wchar_t), 63);
    for (std::size_t i = 0; i < length; ++i)
        record->names[slot][i] = static_cast<wchar_t>(std::towlower(data->base_name->Buffer[i]));
    record->names[slot][length] = L'\0';
}

std::vector<std::wstring> loads_of(const LoadRecord &record) {
    std::vector<std::wstring> names;
    for (LONG i = 0; i < std::min<LONG>(record.count, 16); ++i)
        names.emplace_back(record.names[i]);
    return names;
}

TEST(FilterDllAttach, LoadingLoadsNoOtherModuleAndInitializeDoesTheWork) {
    SavedPolicy saved;
    const bool had_event_source = key_exists(event_source_key);
    place_policy("min=disabled,24,11,8,7\nmax=127\n");
    EventTrace trace;
    ASSERT_TRUE(trace.available());
    trace.take();

    // The modules the security authority always has, which the package imports.
    for (const char *present : {"kernel32.dll", "advapi32.dll", "msvcrt.dll"})
        ASSERT_NE(LoadLibraryA(present), nullptr) << present;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto register_notification = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    auto unregister_notification = reinterpret_cast<UnregisterFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    ASSERT_NE(register_notification, nullptr);
    ASSERT_NE(unregister_notification, nullptr);

    static LoadRecord at_load, at_initialize;
    void *cookie = nullptr;
    ASSERT_EQ(register_notification(0, on_load, &at_load, &cookie), 0);
    FilterDll dll;
    dll.load(TOLVANIC_FILTER_DLL);
    unregister_notification(cookie);
    EXPECT_EQ(loads_of(at_load), std::vector<std::wstring>{L"tolvanic_win.dll"});
    EXPECT_TRUE(trace.take().empty()) << "an event written at load";

    ASSERT_EQ(register_notification(0, on_load, &at_initialize, &cookie), 0);
    EXPECT_NE(dll.initialize(), FALSE);
    unregister_notification(cookie);
    const std::vector<TracedEvent> events = trace.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().id, 3u) << events.front().text;  // started
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const TracedEvent &e) { return e.id == 4; }));  // loaded
    EXPECT_TRUE(dll.judge(L"x9$Qv!2mZr#T"));
    EXPECT_FALSE(dll.judge(L"x"));

    dll.unload();
    saved.restore();
    if (!had_event_source)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, event_source_key);
}

}  // namespace
