// The option parser, one word at a time, over a record at the defaults or one that already owns
// texts. A failed word must leave the defaults and no texts; a successful one a valid record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/params.h"
#include "fuzz/fuzz_support.h"

namespace {

const char *const details[] = {"Invalid parameter", "Invalid parameter value", "Out of memory"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::enter_scratch_directory();
    // Files that "config=" may name: relative names only reach this directory.
    fuzz::write_file("good", "max=20\nwordlist=w\n");
    fuzz::write_file("bad", "max=20\nmax=7\n");
    fuzz::write_file("loop", "config=loop\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the record the word is applied to.
    const unsigned char setup = data[0];
    std::string word = fuzz::c_text(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    if (word.rfind("config=", 0) == 0)
        for (char &c : word)
            if (c == '/')
                c = '_';

    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    if ((setup & 1) != 0) {
        for (const char *earlier : {"wordlist=/w", "denylist=/d", "filter=/f", "max=20",
                                    "min=30,20,10,9,8", "non-unix", "ask_oldauthtok"})
            if (parse_params(&params, &reason, earlier) != 0)
                fuzz::fail("a valid word failed: %s", earlier);
    }
    if ((setup & 3) == 2 && parse_params(&params, &reason, "use_first_pass") != 0)
        fuzz::fail("use_first_pass failed");
    PolicyParams before = params;

    fuzz::Exact option(word);
    reason = reinterpret_cast<char *>(&params);  // parse_params must set it to none on entry
    const int result = parse_params(&params, &reason, option.get());
    if (result == 0) {
        if (reason != nullptr)
            fuzz::fail("success with a reason");
        fuzz::check_record_valid(params);
        // A word that changes no path keeps the texts the record owned, by the same pointers.
        if (word.rfind("wordlist=", 0) != 0 && word.rfind("config=", 0) != 0 &&
            params.quality.wordlist != before.quality.wordlist)
            fuzz::fail("the word list text changed");
    } else {
        if (result != -1)
            fuzz::fail("result %d", result);
        if (!fuzz::at_defaults(params))
            fuzz::fail("a failed word left the record changed");
        if (reason == reinterpret_cast<char *>(&params))
            fuzz::fail("the reason output was not set");
        if (reason != nullptr) {
            const std::string text = reason;
            const std::string head = "Error parsing parameter \"" + word + "\": ";
            bool known = false;
            if (word.rfind("config=", 0) == 0)  // the loader's own text, or none from it
                known = text == head + "Out of memory" || text.rfind(head + "Error ", 0) == 0;
            else
                for (const char *detail : details)
                    known = known || text == head + detail;
            if (!known)
                fuzz::fail("reason \"%s\"", reason);
        }
    }
    std::free(reason);
    free_params(&params);
    return 0;
}
