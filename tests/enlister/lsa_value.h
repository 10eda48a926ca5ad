// The security authority's "Notification Packages" value, read and written byte for byte by
// the Wine tests of enlister and of the installer. The wide registry calls move a value's
// bytes unchanged, whatever its type; the ANSI ones would convert its text.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/enlister/bytes.h"

inline const char lsa_key[] = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
inline const char value_name[] = "Notification Packages";
inline const wchar_t wide_value_name[] = L"Notification Packages";

// The registry value, its type and bytes.
struct Value {
    DWORD type;
    std::string bytes;
    bool operator==(const Value &) const = default;
};

inline void PrintTo(const Value &value, std::ostream *out) {
    *out << "type " << value.type << ", " << value.bytes.size() << " bytes: " << shown(value.bytes);
}

// A multi-string of ASCII texts, as the registry holds it (UTF-16).
inline Value multi(const std::string &ascii) { return Value{REG_MULTI_SZ, wide(ascii)}; }

inline HKEY open_lsa() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, lsa_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The value, or none when it does not exist.
inline std::optional<Value> read_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, lsa_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<unsigned char> buffer(1 << 16);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    const LSTATUS result = RegQueryValueExW(key, wide_value_name, nullptr, &type, buffer.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return std::nullopt;
    return Value{type, std::string(reinterpret_cast<char *>(buffer.data()), size)};
}

// Sets the value to exactly these bytes, or removes it for none.
inline void write_value(const std::optional<Value> &value) {
    HKEY key = open_lsa();
    ASSERT_NE(key, nullptr);
    if (!value) {
        const LSTATUS result = RegDeleteValueW(key, wide_value_name);
        EXPECT_TRUE(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) << result;
    } else {
        // Bytes that are not NUL behind the data: the registry counts a NUL that follows a
        // text value into it.
        std::vector<unsigned char> data(value->bytes.begin(), value->bytes.end());
        data.insert(data.end(), {'X', 'X'});
        EXPECT_EQ(RegSetValueExW(key, wide_value_name, 0, value->type, data.data(),
                                 static_cast<DWORD>(value->bytes.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}
