#include "tools/account_export.h"

#include <cstring>

#include "engine/wipe.h"
#include "builder/hex_digest.h"

const unsigned char empty_nt_hash[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31,
                                         0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};
const unsigned char empty_lm_hash[16] = {0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee,
                                         0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee};

namespace {

enum class HashField { hash, absent, bad };

// A hash field: 32 hexadecimal digits, or one of the forms exports give for no hash (nothing,
// all asterisks, "NO PASSWORD" filled up with asterisks).
HashField read_hash(const char *field, std::size_t length, unsigned char hash[16]) {
    if (length == 0)
        return HashField::absent;
    if (length != 32)
        return HashField::bad;
    if (decode_hex32(field, hash))
        return HashField::hash;
    std::size_t stars = 0;
    if (std::memcmp(field, "NO PASSWORD", 11) == 0)
        stars = 11;
    while (stars < 32 && field[stars] == '*')
        ++stars;
    return stars == 32 ? HashField::absent : HashField::bad;
}

}  // namespace

ExportLine parse_export_line(const char *line, std::size_t length, ExportAccount &account,
                             std::string &why) {
    account = ExportAccount{};
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length == 0)
        return ExportLine::blank;
    // The fields, up to the fifth; what follows the NT hash is not read.
    const char *fields[5];
    std::size_t lengths[5], count = 0;
    for (std::size_t start = 0; count < 5;) {
        const void *colon = std::memchr(line + start, ':', length - start);
        const std::size_t end = colon != nullptr ? std::size_t(static_cast<const char *>(colon) - line) : length;
        fields[count] = line + start;
        lengths[count++] = end - start;
        if (colon == nullptr)
            break;
        start = end + 1;
    }
    if (lengths[0] == 0) {
        why = "no account name before the first \":\"";
        return ExportLine::bad;
    }
    unsigned char lm[16];
    if (count == 2 && lengths[0] == 32 && decode_hex32(fields[0], lm)) {
        // "LM:NT" names no account: its first field, a hash, is never shown as a name.
        secure_wipe(lm, sizeof lm);
        why = "field 1 is 32 hexadecimal digits, a hash rather than an account name (an LM:NT "
              "line names no account)";
        return ExportLine::bad;
    }
    account.name = fields[0];
    account.name_length = lengths[0];
    HashField lm_field = HashField::absent, nt_field;
    if (count == 2) {
        nt_field = read_hash(fields[1], lengths[1], account.nt);
        if (nt_field != HashField::hash) {
            why = "the NT hash (field 2) is not 32 hexadecimal digits";
            return ExportLine::bad;
        }
    } else if (count >= 4) {
        for (std::size_t i = 0; i < lengths[1]; ++i)
            if (fields[1][i] < '0' || fields[1][i] > '9' || lengths[1] > 10) {
                why = "the RID (field 2) is not a decimal number";
                return ExportLine::bad;
            }
        if (lengths[1] == 0) {
            why = "the RID (field 2) is empty";
            return ExportLine::bad;
        }
        lm_field = read_hash(fields[2], lengths[2], lm);
        nt_field = read_hash(fields[3], lengths[3], account.nt);
        if (lm_field == HashField::bad) {
            secure_wipe(lm, sizeof lm);
            why = "the LM hash (field 3) is not 32 hexadecimal digits";
            return ExportLine::bad;
        }
        if (nt_field == HashField::bad) {
            secure_wipe(lm, sizeof lm);
            why = "the NT hash (field 4) is not 32 hexadecimal digits";
            return ExportLine::bad;
        }
    } else {
        why = (count == 1 ? std::string("one field") : std::to_string(count) + " fields") +
              " where user:rid:LM:NT::: or user:NT is expected";
        return ExportLine::bad;
    }
    account.has_nt = nt_field == HashField::hash;
    account.stores_lm =
        lm_field == HashField::hash && std::memcmp(lm, empty_lm_hash, sizeof lm) != 0;
    secure_wipe(lm, sizeof lm);
    return ExportLine::account;
}
