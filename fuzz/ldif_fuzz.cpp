// The LDIF reader of tolvanic audit on fuzzed exports, cut into lines as the audit cuts them.
// A record that ends is an account with a name, skipped, or bad with a reason that never
// quotes the export; nothing is read past a line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/ldif_accounts.h"

namespace {

void check(LdifAccounts &reader, LdifAccounts::Step step, std::uint64_t line) {
    switch (step) {
    case LdifAccounts::Step::more:
    case LdifAccounts::Step::skipped:
        return;
    case LdifAccounts::Step::account: {
        const LdifAccount &record = reader.record();
        if (record.account.name == nullptr || record.account.name_length == 0)
            fuzz::fail("an account without a name");
        // Read through, so that the sanitizer sees a name that points at nothing.
        volatile unsigned sum = 0;
        for (std::size_t i = 0; i < record.account.name_length; ++i)
            sum = sum + static_cast<unsigned char>(record.account.name[i]);
        break;
    }
    case LdifAccounts::Step::bad:
        if (reader.why().empty())
            fuzz::fail("a bad record without a reason");
        for (unsigned char c : reader.why())
            if (c < 0x20 || c >= 0x7F)
                fuzz::fail("a reason with a byte of the export in it");
        break;
    }
    if (reader.first_line() == 0 || reader.first_line() > line)
        fuzz::fail("a record's first line %llu after line %llu",
                   static_cast<unsigned long long>(reader.first_line()),
                   static_cast<unsigned long long>(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    LdifAccounts reader;
    const char *text = reinterpret_cast<const char *>(data);
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start < size) {
        const void *feed = std::memchr(text + start, '\n', size - start);
        const std::size_t end = feed != nullptr ? std::size_t(static_cast<const char *>(feed) - text) : size;
        // Each line in a buffer of its own size, so that a read past it is caught.
        std::vector<char> line(text + start, text + end);
        ++number;
        if (line.size() > 300)
            reader.unreadable_line(number, "longer than 64 KiB");
        else
            check(reader, reader.line(line.data(), line.size(), number), number);
        start = end + 1;
    }
    check(reader, reader.finish(), number == 0 ? 1 : number);
    return 0;
}
