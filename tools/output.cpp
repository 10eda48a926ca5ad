#include "tools/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

namespace {

int first_error = 0;  // errno of the first failed write, 0 while none failed

bool noted(bool ok) {
    if (!ok && first_error == 0)
        first_error = errno != 0 ? errno : EIO;
    return ok && first_error == 0;
}

}  // namespace

bool write_output(const char *text, std::size_t length) {
    // Cleared so that an old errno is not taken for this write's; if it stays 0, noted() records
    // EIO.
    errno = 0;
    return noted(std::fwrite(text, 1, length, stdout) == length);
}

bool write_output(const char *text) { return write_output(text, std::strlen(text)); }

bool print_output(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const int wrote = std::vprintf(format, arguments);
    va_end(arguments);
    return noted(wrote >= 0);
}

bool flush_output() {
    errno = 0;
    return noted(std::fflush(stdout) == 0);
}

bool output_failed() { return first_error != 0 || std::ferror(stdout) != 0; }

int finish_output(int status) {
    errno = 0;
    bool ok = noted(std::fflush(stdout) == 0) && std::ferror(stdout) == 0;
    errno = 0;
    // The close stands before `&& ok` so that it runs even when the flush failed.
    ok = noted(std::fclose(stdout) == 0) && ok;
    if (ok)
        return status;
    std::fprintf(stderr, "tolvanic: writing standard output failed: %s\n",
                 std::strerror(first_error != 0 ? first_error : EIO));
    return exit_usage;
}
