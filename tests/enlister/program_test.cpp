#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "enlister/program.h"
#include "enlister/system.h"
#include "tests/enlister/bytes.h"

namespace {

constexpr long result_access_denied = 5;
constexpr long result_more_data = 234;
constexpr unsigned long not_all_assigned = 1300;

// A registry of one value and a restart that only records what was asked of it.
class FakeSystem final : public System {
public:
    std::optional<std::string> value;  // nullopt: the value does not exist
    bool key_opens = true;
    std::optional<long> query_result;  // overrides the result a real read would give
    std::optional<unsigned long> query_length;
    bool answer_yes = true;
    bool token_opens = true;
    bool privilege_found = true;
    unsigned long privilege_error = 0;
    std::vector<std::string> calls;
    std::string key_path, value_name, question, caption, privilege;
    unsigned long timeout = 0, reason = 0;
    int writes = 0;

    bool open_key(const char *path) override {
        calls.push_back("open_key");
        key_path = path;
        return key_opens;
    }
    long query_value(const char *name, unsigned char *buffer, unsigned long *length) override {
        calls.push_back("query_value");
        value_name = name;
        long result = result_file_not_found;
        if (value) {
            // As the registry does: copies the value only when it fits.
            result = value->size() <= *length ? result_success : result_more_data;
            if (result == result_success)
                std::memcpy(buffer, value->data(), value->size());
            *length = static_cast<unsigned long>(value->size());
        }
        if (query_length)
            *length = *query_length;
        return query_result.value_or(result);
    }
    void set_multi_string(const char *name, const unsigned char *data,
                          unsigned long length) override {
        calls.push_back("set_multi_string");
        EXPECT_STREQ(name, packages_value_name);
        value = std::string(reinterpret_cast<const char *>(data), length);
        ++writes;
    }
    void close_key() override { calls.push_back("close_key"); }

    bool ask_yes_no(const char *text, const char *box_caption) override {
        calls.push_back("ask_yes_no");
        question = text;
        caption = box_caption;
        return answer_yes;
    }
    bool open_process_token() override {
        calls.push_back("open_process_token");
        return token_opens;
    }
    bool lookup_privilege(const char *name) override {
        calls.push_back("lookup_privilege");
        privilege = name;
        return privilege_found;
    }
    unsigned long enable_privilege() override {
        calls.push_back("enable_privilege");
        return privilege_error;
    }
    void initiate_restart(unsigned long timeout_seconds, unsigned long restart_reason) override {
        calls.push_back("initiate_restart");
        timeout = timeout_seconds;
        reason = restart_reason;
    }
};

using Calls = std::vector<std::string>;
const Calls read_only = {"open_key", "query_value", "close_key"};
const Calls read_and_write = {"open_key", "query_value", "set_multi_string", "close_key"};

struct TableRow {
    const char *what;
    std::optional<std::string> before;
    const char *command;
    std::optional<std::string> after;
};

void PrintTo(const TableRow &row, std::ostream *out) {
    *out << (row.before ? shown(*row.before) : "absent") << ' ' << row.command;
}

class ExampleTable : public testing::TestWithParam<TableRow> {};

TEST_P(ExampleTable, EditsTheValue) {
    const TableRow &row = GetParam();
    FakeSystem system;
    system.value = row.before;
    run_enlister(system, row.command);
    ASSERT_EQ(system.value.has_value(), row.after.has_value());
    if (row.after) {
        EXPECT_EQ(shown(*system.value), shown(*row.after));
    }
    EXPECT_EQ(system.calls, system.value == row.before ? read_only : read_and_write);
    EXPECT_EQ(system.key_path, "SYSTEM\\CurrentControlSet\\Control\\Lsa");
    EXPECT_EQ(system.value_name, "Notification Packages");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExampleTable,
    testing::Values(
        TableRow{"install_absent", std::nullopt, "/Install", "tolvanic_win\0\0"s},
        TableRow{"install_other", "other\0\0"s, "/Install", "other\0tolvanic_win\0\0"s},
        TableRow{"install_present", "other\0tolvanic_win\0\0"s, "/Install",
                 "other\0tolvanic_win\0\0"s},
        TableRow{"uninstall", "other\0tolvanic_win\0\0"s, "/Uninstall", "other\0\0"s},
        TableRow{"rollback", "other\0tolvanic_win\0\0"s, "/Rollback", "other\0\0"s},
        TableRow{"uninstall_alone", "tolvanic_win\0\0"s, "/Uninstall", "\0"s},
        TableRow{"uninstall_missing", "other\0\0"s, "/Uninstall", "other\0\0"s},
        TableRow{"uninstall_absent", std::nullopt, "/Uninstall", std::nullopt},
        TableRow{"rollback_absent", std::nullopt, "/Rollback", std::nullopt},
        // An existing empty value gets the entry and the closing NUL, as a missing one does.
        TableRow{"install_empty", ""s, "/Install", "tolvanic_win\0\0"s},
        TableRow{"uninstall_empty", ""s, "/Uninstall", ""s},
        TableRow{"uninstall_first_only", "tolvanic_win\0tolvanic_win\0\0"s, "/Uninstall",
                 "tolvanic_win\0\0"s},
        // Any other word reads the value and changes nothing.
        TableRow{"lower_case", "other\0\0"s, "/install", "other\0\0"s},
        TableRow{"trailing_blank", std::nullopt, "/Install ", std::nullopt},
        TableRow{"empty_word", "tolvanic_win\0\0"s, "", "tolvanic_win\0\0"s},
        TableRow{"capitals_left_alone", "TOLVANIC_WIN\0\0"s, "/Uninstall", "TOLVANIC_WIN\0\0"s},
        TableRow{"capitals_beside", "TOLVANIC_WIN\0\0"s, "/Install",
                 "TOLVANIC_WIN\0tolvanic_win\0\0"s}),
    [](const testing::TestParamInfo<TableRow> &row) { return std::string(row.param.what); });

TEST(RunEnlister, InstallTwiceWritesOnce) {
    FakeSystem system;
    system.value = "other\0\0"s;
    run_enlister(system, "/Install");
    run_enlister(system, "/Install");
    EXPECT_EQ(system.writes, 1);
    EXPECT_EQ(shown(*system.value), shown("other\0tolvanic_win\0\0"s));
}

// Values that cannot be read whole, or not at all, are never written.
TEST(RunEnlister, UnreadableValuesStayAsTheyAre) {
    struct Case {
        const char *what;
        std::size_t size;
        std::optional<long> result;
        std::optional<unsigned long> length;
    };
    const Case cases[] = {
        {"longer than the buffer", 257, std::nullopt, std::nullopt},
        {"10,000 bytes", 10000, std::nullopt, std::nullopt},
        {"access denied", 20, result_access_denied, std::nullopt},
        {"length beyond the buffer", 20, result_success, 4096},
    };
    for (const Case &c : cases) {
        for (const char *command : {"/Install", "/Uninstall", "/Rollback"}) {
            FakeSystem system;
            // The entry stands first, so that a removal would be possible if it were read.
            const std::string before = "tolvanic_win\0"s + std::string(c.size - 14, 'p') + "\0"s;
            system.value = before;
            system.query_result = c.result;
            system.query_length = c.length;
            run_enlister(system, command);
            EXPECT_EQ(system.writes, 0) << c.what << ' ' << command;
            EXPECT_EQ(*system.value, before) << c.what << ' ' << command;
            EXPECT_EQ(system.calls, read_only) << c.what << ' ' << command;
        }
    }
}

// A value of 244 to 256 bytes has no room for the entry in the buffer: it stays as it is.
TEST(RunEnlister, InstallIntoAFullBufferChangesNothing) {
    for (std::size_t size : {243u, 244u, 250u, 256u}) {
        FakeSystem system;
        const std::string before = std::string(size - 2, 'p') + "\0\0"s;
        system.value = before;
        run_enlister(system, "/Install");
        if (size == 243) {
            ASSERT_EQ(system.writes, 1);
            EXPECT_EQ(system.value->size(), 256u);
        } else {
            EXPECT_EQ(system.writes, 0) << size;
            EXPECT_EQ(*system.value, before) << size;
        }
    }
    // A full value can still lose the entry.
    FakeSystem system;
    system.value = std::string(241, 'p') + "\0tolvanic_win\0\0"s;
    ASSERT_EQ(system.value->size(), 256u);
    run_enlister(system, "/Uninstall");
    EXPECT_EQ(shown(*system.value), shown(std::string(241, 'p') + "\0\0"s));
}

TEST(RunEnlister, KeyThatCannotBeOpenedIsLeftAlone) {
    for (const char *command : {"/Install", "/Uninstall", "/Rollback", "other"}) {
        FakeSystem system;
        system.key_opens = false;
        run_enlister(system, command);
        EXPECT_EQ(system.calls, Calls{"open_key"}) << command;
        EXPECT_FALSE(system.value);
    }
}

TEST(RunEnlister, CommitYesRestartsAfterEnablingThePrivilege) {
    FakeSystem system;
    system.value = "other\0\0"s;
    run_enlister(system, "/Commit");
    EXPECT_EQ(system.calls, (Calls{"ask_yes_no", "open_process_token", "lookup_privilege",
                                   "enable_privilege", "initiate_restart"}));
    EXPECT_EQ(system.question,
              "To complete the configuration a restart is required.\nDo you want to restart now?");
    EXPECT_EQ(system.caption, "Restart is required");
    EXPECT_EQ(system.privilege, "SeShutdownPrivilege");
    EXPECT_EQ(system.timeout, 3u);
    EXPECT_EQ(system.reason, 0x80040002u);
    EXPECT_EQ(*system.value, "other\0\0"s);
}

TEST(RunEnlister, CommitStopsAtTheFirstRefusal) {
    struct Case {
        const char *what;
        void (*set_up)(FakeSystem &);
        Calls calls;
    };
    const Case cases[] = {
        {"no", [](FakeSystem &s) { s.answer_yes = false; }, {"ask_yes_no"}},
        {"token refused", [](FakeSystem &s) { s.token_opens = false; },
         {"ask_yes_no", "open_process_token"}},
        {"privilege unknown", [](FakeSystem &s) { s.privilege_found = false; },
         {"ask_yes_no", "open_process_token", "lookup_privilege"}},
        {"privilege not held", [](FakeSystem &s) { s.privilege_error = not_all_assigned; },
         {"ask_yes_no", "open_process_token", "lookup_privilege", "enable_privilege"}},
    };
    for (const Case &c : cases) {
        FakeSystem system;
        c.set_up(system);
        run_enlister(system, "/Commit");
        EXPECT_EQ(system.calls, c.calls) << c.what;
    }
}

}  // namespace
