// Where a command reads its lines: a file named on its command line, or standard input.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class InputSource {
public:
    // `path` empty or "-": standard input, read byte for byte. Otherwise the file, opened for
    // reading; when it cannot be, says why on standard error ("tolvanic: cannot open PATH:
    // reason") and returns false.
    bool open(const std::string &path);
    std::FILE *stream() const { return file_ ? file_.get() : stdin; }
    bool is_stdin() const { return !file_; }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_{nullptr, std::fclose};
};
