#include "tools/input_source.h"

#include <cerrno>
#include <cstring>

#include "tools/console.h"
#include "tools/text_escape.h"

bool InputSource::open(const std::string &path) {
    if (path.empty() || path == "-") {
        binary_stdin();
        return true;
    }
    errno = 0;
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        std::fprintf(stderr, "tolvanic: cannot open %s: %s\n", escape_controls(path).c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}
