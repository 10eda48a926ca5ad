// Writes the built-in policy, in the form Configuration saves, to the file named on the command
// line: the policy file that the installer puts in place where there is none. Run at build
// time (under Wine), so the file has Windows line ends as Configuration would write them.
#include <cstdio>
#include <string>

#include "engine/params.h"

#ifdef TOLVANIC_CONFIG_WRITER
#include "config/writer.h"
#endif

namespace {

#ifdef TOLVANIC_CONFIG_WRITER
// Configuration's own writer, through the same temporary file and replacement as a save.
bool write_policy(const char *path, const PolicyParams &params) {
    // The writer replaces an existing policy file: start from an empty one.
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr || std::fclose(file) != 0)
        return false;
    const std::string temp = std::string(path) + ".tmp";
    return write_params(path, temp.c_str(), &params);
}
#else
// Until Configuration is built here: its form of the built-in values, which name no files.
std::string length_word(int value, int max, bool four_classes) {
    if (value != disabled_length)
        return std::to_string(value);
    return four_classes ? std::to_string(max) : "disabled";
}

bool write_policy(const char *path, const PolicyParams &params) {
    const QualityParams &q = params.quality;
    if (q.wordlist != nullptr || q.denylist != nullptr || q.filter != nullptr)
        return false;
    std::string text = "min=";
    for (int i = 0; i < 5; ++i)
        text += length_word(q.min[i], q.max, i == 4) + (i < 4 ? "," : "\n");
    text += "max=" + std::to_string(q.max) + "\n";
    text += "passphrase=" + std::to_string(q.passphrase_words) + "\n";
    text += "match=" + std::to_string(q.match_length) + "\n";
    text += std::string("similar=") + (q.similar_deny != 0 ? "deny" : "permit") + "\n";
    text += "random=" + std::to_string(q.random_bits) + "\n";
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: default_policy FILE\n");
        return 2;
    }
    PolicyParams params;
    reset_params(&params);
    const bool written = write_policy(argv[1], params);
    free_params(&params);
    if (!written) {
        std::fprintf(stderr, "default_policy: could not write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
