// Registry values as byte strings in tests, embedded NULs and all.
#pragma once

#include <string>

using namespace std::string_literals;

// A value with every NUL shown as "\0", for readable failure messages.
inline std::string shown(const std::string &bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text;
}
