// A path of the build tree as a Windows program sees it: under Wine the Unix file system is
// drive Z:, so "/work/x" is "Z:\work\x". Other paths are left as they are.
#pragma once

#include <string>

inline std::string windows_path(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char &c : path)
            if (c == '/')
                c = '\\';
        path.insert(0, "Z:");
    }
    return path;
}
