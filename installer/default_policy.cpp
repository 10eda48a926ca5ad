// Writes the built-in policy, in the form Configuration saves, to the file named on the command
// line: the policy file that the installer puts in place where there is none. Run at build
// time (under Wine), so the file has Windows line ends as Configuration would write them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/params.h"
#include "engine/policy_text.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: default_policy FILE\n");
        return 2;
    }
    PolicyParams params;
    reset_params(&params);
    char *text = policy_text(&params, PolicyTextForm::saved, nullptr);
    free_params(&params);
    bool written = false;
    if (text != nullptr) {
        if (std::FILE *file = std::fopen(argv[1], "w")) {
            const std::size_t length = std::strlen(text);
            written = std::fwrite(text, 1, length, file) == length;
            written = std::fclose(file) == 0 && written;
        }
        std::free(text);
    }
    if (!written) {
        std::fprintf(stderr, "default_policy: could not write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
