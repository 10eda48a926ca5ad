#include "tools/ldif_accounts.h"

#include <cstring>

#include "engine/ascii_case.h"
#include "engine/wipe.h"

namespace {

constexpr std::size_t longest_logical_line = std::size_t(1) << 16;

// Attribute names and keywords compare without regard to ASCII case.
bool starts_with_word(const char *text, std::size_t length, const char *word) {
    return ascii_starts_folded({text, length}, word);
}

bool same_word(const std::string &text, const char *word) { return ascii_equal_folded(text, word); }

int base64_digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict base64 (padding required, nothing else between the digits); false when it is not.
bool decode_base64(const char *text, std::size_t length, std::string &out) {
    out.clear();
    if (length % 4 != 0)
        return false;
    for (std::size_t i = 0; i < length; i += 4) {
        int digits[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if (c == '=' && i + 4 == length && k >= 2) {
                digits[k] = 0;
                ++padding;
            } else if (padding > 0 || (digits[k] = base64_digit(c)) < 0) {
                return false;
            }
        }
        const unsigned value = unsigned(digits[0]) << 18 | unsigned(digits[1]) << 12 |
                               unsigned(digits[2]) << 6 | unsigned(digits[3]);
        out += char(value >> 16);
        if (padding < 2)
            out += char(value >> 8 & 0xFF);
        if (padding < 1)
            out += char(value & 0xFF);
    }
    return true;
}

void wipe_string(std::string &text) {
    if (!text.empty())
        secure_wipe(&text[0], text.size());
    text.clear();
}

}  // namespace

bool looks_like_ldif(const char *line, std::size_t length) {
    return (length > 0 && line[0] == '#') || starts_with_word(line, length, "dn:") ||
           starts_with_word(line, length, "version:");
}

LdifAccounts::~LdifAccounts() { clear_record(); }

void LdifAccounts::clear_record() {
    wipe_string(logical_);
    wipe_string(record_name_);
    name_.clear();
    has_name_ = has_dn_ = referral_ = has_hash_ = has_flags_ = false;
    secure_wipe(hash_, sizeof hash_);
    secure_wipe(&record_, sizeof record_);
    record_ = LdifAccount{};
    flags_ = 0;
    problem_.clear();
    in_record_ = false;
}

LdifAccounts::Step LdifAccounts::line(const char *text, std::size_t length, std::uint64_t number) {
    if (length > 0 && text[length - 1] == '\r')
        --length;
    if (length > 0 && text[0] == ' ') {
        if (in_comment_ || !in_record_)
            return Step::more;
        if (logical_.size() + length > longest_logical_line) {
            if (problem_.empty())
                problem_ = "a line longer than 64 KiB";
            return Step::more;
        }
        logical_.append(text + 1, length - 1);
        return Step::more;
    }
    take_logical_line();
    if (length == 0) {
        in_comment_ = false;
        return in_record_ ? end_record() : Step::more;
    }
    if (text[0] == '#') {
        in_comment_ = true;
        return Step::more;
    }
    in_comment_ = false;
    if (!in_record_) {
        in_record_ = true;
        record_start_ = number;
    }
    logical_.assign(text, length);
    return Step::more;
}

void LdifAccounts::unreadable_line(std::uint64_t number, const char *why) {
    take_logical_line();
    in_comment_ = false;
    if (!in_record_) {
        in_record_ = true;
        record_start_ = number;
    }
    if (problem_.empty())
        problem_ = "line " + std::to_string(number) + ": " + why;
}

LdifAccounts::Step LdifAccounts::finish() {
    take_logical_line();
    in_comment_ = false;
    return in_record_ ? end_record() : Step::more;
}

void LdifAccounts::take_logical_line() {
    if (logical_.empty())
        return;
    const std::size_t colon = logical_.find(':');
    if (colon == std::string::npos || colon == 0) {
        if (problem_.empty())
            problem_ = "a line that is not \"attribute: value\"";
        wipe_string(logical_);
        return;
    }
    const std::string attribute = logical_.substr(0, colon);
    std::size_t start = colon + 1;
    const bool base64 = start < logical_.size() && logical_[start] == ':';
    const bool url = start < logical_.size() && logical_[start] == '<';
    if (base64 || url)
        ++start;
    while (start < logical_.size() && logical_[start] == ' ')
        ++start;
    std::size_t end = logical_.size();
    if (base64)
        while (end > start && logical_[end - 1] == ' ')
            --end;
    std::string value;
    auto read_value = [&](const char *what) {
        if (url) {
            if (problem_.empty())
                problem_ = std::string(what) + " given by URL, which is not read";
            return false;
        }
        if (!base64) {
            value.assign(logical_, start, end - start);
            return true;
        }
        if (decode_base64(logical_.data() + start, end - start, value))
            return true;
        if (problem_.empty())
            problem_ = std::string(what) + " is not valid base64";
        return false;
    };
    if (same_word(attribute, "dn")) {
        if (has_dn_ && problem_.empty())
            problem_ = "two dn: lines in one record (a blank line missing?)";
        has_dn_ = true;
    } else if (same_word(attribute, "ref")) {
        referral_ = true;
    } else if (same_word(attribute, "samaccountname")) {
        if (read_value("sAMAccountName")) {
            if (has_name_ && problem_.empty())
                problem_ = "two sAMAccountName values";
            else if (value.empty() && problem_.empty())
                problem_ = "an empty sAMAccountName";
            name_ = value;
            has_name_ = true;
        }
    } else if (same_word(attribute, "unicodepwd")) {
        if (read_value("unicodePwd")) {
            if (value.size() != sizeof hash_) {
                if (problem_.empty())
                    problem_ = "unicodePwd is not an NT hash (16 bytes)";
            } else if (has_hash_) {
                if (problem_.empty())
                    problem_ = "two unicodePwd values";
            } else {
                std::memcpy(hash_, value.data(), sizeof hash_);
                has_hash_ = true;
            }
        }
    } else if (same_word(attribute, "useraccountcontrol")) {
        if (read_value("userAccountControl")) {
            // A 32-bit field; some writers print it signed.
            const bool negative = !value.empty() && value[0] == '-';
            const std::string digits = value.substr(negative ? 1 : 0);
            std::uint64_t number = 0;
            bool valid = !digits.empty() && digits.size() <= 10;
            for (char c : digits) {
                valid = valid && c >= '0' && c <= '9';
                number = number * 10 + std::uint64_t(c - '0');
            }
            valid = valid && (negative ? number <= 0x80000000u : number <= 0xFFFFFFFFu);
            if (!valid) {
                if (problem_.empty())
                    problem_ = "userAccountControl is not a 32-bit number";
            } else {
                flags_ = negative ? std::uint32_t(0u - std::uint32_t(number)) : std::uint32_t(number);
                has_flags_ = true;
            }
        }
    }
    wipe_string(value);
    wipe_string(logical_);
}

LdifAccounts::Step LdifAccounts::end_record() {
    first_line_ = record_start_;
    Step step;
    if (!problem_.empty()) {
        why_ = problem_;
        step = Step::bad;
    } else if (!has_name_ && (referral_ || !has_dn_)) {
        step = Step::skipped;  // a referral, or a version line
    } else if (!has_dn_) {
        why_ = "a record without its dn: line";
        step = Step::bad;
    } else if (!has_name_) {
        why_ = "a record without sAMAccountName";
        step = Step::bad;
    } else {
        step = Step::account;
    }
    if (step == Step::account) {
        const bool has_hash = has_hash_;
        const bool has_flags = has_flags_;
        const std::uint32_t flags = flags_;
        unsigned char hash[16];
        std::memcpy(hash, hash_, sizeof hash);
        std::string name = name_;
        clear_record();
        record_name_ = std::move(name);
        record_.account.name = record_name_.data();
        record_.account.name_length = record_name_.size();
        record_.account.has_nt = has_hash;
        std::memcpy(record_.account.nt, hash, sizeof hash);
        secure_wipe(hash, sizeof hash);
        record_.has_flags = has_flags;
        record_.flags = flags;
    } else {
        clear_record();
    }
    return step;
}
