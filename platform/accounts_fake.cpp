#include "platform/accounts_fake.h"

#include <algorithm>
#include <cstring>

#include "engine/ascii_case.h"

namespace platform {

namespace {

// Windows-1252 from 0x80 to 0x9F; the other bytes are their own code points.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t from_cp1252(unsigned char byte) {
    // Byte 0x80 gives cp1252_high[0], 0x20AC; byte 0xE9 lies outside the table and stays 0xE9.
    return byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : char16_t(byte);
}

// The byte for a code unit, or -1 when the code page lacks it.
int to_cp1252(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
    // Searches the table backwards: 0x20AC is found at index 0 and gives 0x80. Units from 0x80 to
    // 0x9F succeed only if the table lists them, as it does 0x81.
    for (int i = 0; i < 32; ++i)
        if (cp1252_high[i] == unit) return 0x80 + i;
    return -1;
}

// Takes a copy, so a recorded call stays readable after the caller's text is gone, and keeps a
// null pointer distinct from an empty text.
std::optional<WideString> text_or_none(const WideChar *text) {
    if (text == nullptr) return std::nullopt;
    return WideString(text);
}

WideString ascii_folded(WideString text) {
    for (WideChar &c : text) c = ascii_lower(c);
    return text;
}

// The lower-case letter of Latin-1 and Latin Extended-A, as the system folds them.
char16_t lower_of(char16_t c) {
    // Capitals lie 32 below their small letters here, so 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign and has no lower case.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    // The one capital in Latin Extended-A whose small letter lies in Latin-1, so the pair rule
    // below cannot serve it.
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Pairs: upper even and lower odd, but from 0x139 to 0x148 and from 0x179 upper odd.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        // 0x100 is even and becomes 0x101; 0x139 is odd in the shifted range and becomes 0x13A;
        // 0x13A is already lower case and stays.
        const bool upper = odd_upper ? (c % 2 == 1) : (c % 2 == 0);
        if (upper) return static_cast<char16_t>(c + 1);
    }
    return c;
}

// *size changes meaning with the result. For "PC01" and a size of 4 the call fails and sets 5,
// terminator included; with a size of 16 it succeeds and sets 4, without it. A name that is not
// set fails and leaves *size alone.
bool copy_name(const std::optional<std::string> &name, char *buffer, std::uint32_t *size) {
    if (!name) return false;
    if (name->size() + 1 > *size) {
        *size = static_cast<std::uint32_t>(name->size() + 1);
        return false;
    }
    std::memcpy(buffer, name->c_str(), name->size() + 1);
    *size = static_cast<std::uint32_t>(name->size());
    return true;
}

}  // namespace

// Expects well-formed UTF-8 and does not validate it.
WideString utf8_to_wide(std::string_view text) {
    WideString out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes. For C3 A9 it leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        if (extra > 0) cp = c & (0x3F >> extra);
        // The bound on i + k keeps a sequence cut off at the end from being read past the text.
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WideChar>(cp));
        }
    }
    return out;
}

// One buffer handed out by net_user_enum: the records and the names they point at.
struct FakeAccounts::Block {
    std::vector<UserInfo1> records;
    // Owns the characters that the usri1_name pointers refer to, so it must not be changed once
    // the records are filled.
    std::vector<WideString> names;
};

FakeAccounts::FakeAccounts() = default;
// Defined after Block, so that its full definition is known where the buffers still held are
// destroyed.
FakeAccounts::~FakeAccounts() = default;

bool FakeAccounts::get_computer_name_ex(int format, char *buffer, std::uint32_t *size) {
    // Noted before copy_name overwrites *size with its answer.
    computer_name_ex_sizes.push_back(*size);
    computer_name_ex_formats.push_back(format);
    return format == computer_name_dns_domain && copy_name(dns_domain, buffer, size);
}

bool FakeAccounts::get_computer_name(char *buffer, std::uint32_t *size) {
    computer_name_sizes.push_back(*size);
    return copy_name(computer_name, buffer, size);
}

NetStatus FakeAccounts::net_user_enum(const WideChar *server, std::uint32_t level,
                                      std::uint32_t filter, unsigned char **buffer,
                                      std::uint32_t preferred_length,
                                      std::uint32_t *entries_read, std::uint32_t *total_entries,
                                      std::uint32_t *resume_handle) {
    // The number of this call, counted from 0, which is handed to on_enum.
    std::size_t call;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        call = enum_calls.size();
        enum_calls.push_back(
            {text_or_none(server), level, filter, preferred_length, *resume_handle});
    }
    // Runs without the lock, so the hook may wait for another thread that is using this object.
    // The answers are read only afterwards, so changes the hook makes to them count for this call.
    if (on_enum) on_enum(call);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    *buffer = nullptr;
    *entries_read = 0;
    // A server with an entry in portions_of gets its own answers; a null or unlisted server gets
    // the common ones.
    const std::vector<Portion> *answers = &portions;
    if (server != nullptr)
        if (auto found = portions_of.find(server); found != portions_of.end())
            answers = &found->second;
    const std::vector<Portion> &served = *answers;
    std::size_t total = 0;
    for (const Portion &p : served) total += p.accounts.size();
    *total_entries = static_cast<std::uint32_t>(total);
    // The resume handle is simply the index of the next portion, so a caller starts with 0.
    std::size_t index = *resume_handle;
    if (level != 1 || index >= served.size()) {
        *resume_handle = 0;
        return level != 1 ? 124 /* ERROR_INVALID_LEVEL */ : nerr_success;
    }
    const Portion &portion = served[index];
    // With status error_more_data at index 0 the handle becomes 1, and any other status ends the
    // walk with 0. A stuck portion leaves the handle as it was, so a caller that goes on asking
    // gets the same portion again.
    if (!portion.stuck)
        *resume_handle =
            portion.status == error_more_data ? static_cast<std::uint32_t>(index + 1) : 0;
    // Without a buffer the caller still gets the portion's status, with a null pointer and no
    // entries.
    if (portion.buffer) {
        auto block = std::make_unique<Block>();
        // Reserved up front because the records point into these strings. If the vector grew,
        // short names stored inside the string objects would move and the earlier pointers would
        // dangle.
        block->names.reserve(portion.accounts.size());
        // At least one record, so that even an empty answer has a buffer of its own.
        block->records.resize(portion.accounts.empty() ? 1 : portion.accounts.size());
        for (std::size_t i = 0; i < portion.accounts.size(); ++i) {
            block->names.push_back(portion.accounts[i].name);
            UserInfo1 &r = block->records[i];
            r = UserInfo1{};
            r.usri1_name = block->names.back().data();
            r.usri1_priv = 1;  // USER_PRIV_USER
            r.usri1_flags = portion.accounts[i].flags;
        }
        *buffer = reinterpret_cast<unsigned char *>(block->records.data());
        *entries_read = static_cast<std::uint32_t>(portion.accounts.size());
        // Filed under the address given to the caller, which is how net_api_buffer_free finds it.
        // Moving the owner does not move the records.
        m_buffers[*buffer] = std::move(block);
        ++m_given;
    }
    return portion.status;
}

NetStatus FakeAccounts::net_api_buffer_free(void *buffer) {
    if (buffer == nullptr) return nerr_success;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Erasing the entry releases the records and names together. An address that is unknown or
    // already released is noted in bad_frees, and the call still reports success.
    if (m_buffers.erase(buffer) == 0) bad_frees.push_back(buffer);
    return nerr_success;
}

NetStatus FakeAccounts::net_user_set_info(const WideChar *server, const WideChar *user,
                                          std::uint32_t level, const unsigned char *buffer,
                                          std::uint32_t *parameter_error) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    SetInfoCall call{text_or_none(server), text_or_none(user), level, {}, nullptr,
                     parameter_error != nullptr};
    if (level == 1003 && buffer != nullptr) {
        const auto *info = reinterpret_cast<const UserInfo1003 *>(buffer);
        // Keeps the caller's pointer beside a copy of the text. The pointer is for comparing only,
        // as the caller may reuse or release that memory.
        call.password_buffer = info->usri1003_password;
        if (info->usri1003_password != nullptr) call.password = info->usri1003_password;
    }
    std::size_t n = set_info_calls.size();
    set_info_calls.push_back(std::move(call));
    // Results are matched by position: the first call gets set_info_results[0], and calls beyond
    // the list succeed.
    return n < set_info_results.size() ? set_info_results[n] : nerr_success;
}

NetStatus FakeAccounts::ds_get_dc_name(const WideChar *domain, std::uint32_t flags,
                                       WideChar *controller, std::size_t capacity) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    locator_calls.push_back({text_or_none(domain), flags});
    // Emptied first, so that each failure leaves a terminated empty name.
    if (capacity > 0) controller[0] = 0;
    if (domain == nullptr) return error_no_such_domain;
    for (const auto &[name, answer] : domains) {
        // Domain names match without regard to ASCII case; other letters must be identical.
        if (ascii_folded(name) != ascii_folded(domain)) continue;
        if (answer.status == nerr_success && capacity > 0) {
            // Leaves room for the terminator: the 6 characters of "\\DC01" in a capacity of 4 are
            // cut to "\\D".
            std::size_t n = std::min(answer.controller.size(), capacity - 1);
            std::copy_n(answer.controller.begin(), n, controller);
            controller[n] = 0;
        }
        return answer.status;
    }
    return error_no_such_domain;
}

bool FakeAccounts::ansi_to_wide(const char *text, std::size_t length, WideChar *out,
                                std::size_t capacity) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    ansi_conversions.push_back({text, length});
    if (capacity == 0) return false;
    out[0] = 0;
    // Checks the whole input, including bytes that the cut below would drop, so whether a text is
    // valid does not depend on the capacity.
    for (std::size_t i = 0; i < length; ++i)
        if (invalid_ansi_bytes.count(static_cast<unsigned char>(text[i])) != 0) return false;
    std::size_t n = length < capacity - 1 ? length : capacity - 1;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<WideChar>(from_cp1252(static_cast<unsigned char>(text[i])));
    out[n] = 0;
    return true;
}

bool FakeAccounts::wide_to_ansi(const WideChar *text, char *out, std::size_t capacity,
                                bool *lossy) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        wide_conversions.push_back({text, out, capacity});
    }
    if (on_wide_conversion) on_wide_conversion({text, out, capacity});
    if (lossy != nullptr) *lossy = false;
    if (capacity == 0) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; text[i] != 0 && n + 1 < capacity; ++i) {
        auto unit = static_cast<char16_t>(text[i]);
        int byte = to_cp1252(unit);
        if (byte < 0) {  // one mark per code unit, as the system's single-byte pages do
            byte = unrepresentable_mark;
            if (lossy != nullptr) *lossy = true;
        }
        out[n++] = static_cast<char>(byte);
    }
    out[n] = '\0';
    return true;
}

void FakeAccounts::lower_case(WideChar *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<WideChar>(lower_of(static_cast<char16_t>(text[i])));
}

bool FakeAccounts::status_text(NetStatus status, char *out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    const auto found = status_texts.find(status);
    if (found == status_texts.end()) return false;
    const std::size_t length = std::min(found->second.size(), capacity - 1);
    std::memcpy(out, found->second.data(), length);
    out[length] = '\0';
    return true;
}

// Remembers the implementation in use before replacing it. Nested scopes must end in reverse
// order, or an object already destroyed could be put back in use.
ScopedFakeAccounts::ScopedFakeAccounts() : m_previous(&accounts()) { set_accounts(this); }
ScopedFakeAccounts::~ScopedFakeAccounts() { set_accounts(m_previous); }

#ifndef _WIN32
Accounts &default_accounts() {
    // Built on first use and shared by all callers, so calls recorded in it add up for the life of
    // the program.
    static FakeAccounts none;
    return none;
}
#endif

}  // namespace platform
