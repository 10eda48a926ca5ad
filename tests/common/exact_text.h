// A heap copy of exactly a text's size, so that AddressSanitizer sees any read past its end.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

class Exact {
public:
    explicit Exact(const std::string &text)
        : text_(static_cast<char *>(std::malloc(text.size() + 1))) {
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    ~Exact() { std::free(text_); }
    const char *get() const { return text_; }
    char *get() { return text_; }

private:
    char *text_;
};
