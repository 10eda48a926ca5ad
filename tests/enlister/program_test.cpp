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
constexpr unsigned long not_all_assigned = 1300;

constexpr unsigned long type_none = 0, type_text = 1, type_expandable = 2, type_binary = 3,
                        type_dword = 4, type_qword = 11;

// A registry of one value and a restart that only records what was asked of it.
class FakeSystem final : public System {
public:
    std::optional<std::string> value;  // its bytes; nullopt: the value does not exist
    unsigned long type = type_multi_string;
    long open_result = result_success;
    std::optional<long> query_result;  // overrides the result a real read would give
    std::optional<unsigned long> query_length;
    long write_result = result_success;
    // What a write that reports success leaves: nullopt its bytes, or these (another writer,
    // a registry that changed them).
    std::optional<std::string> written_instead;
    unsigned long written_type = type_multi_string;
    bool answer_yes = true;
    bool token_opens = true;
    bool privilege_found = true;
    unsigned long privilege_error = 0;
    unsigned long restart_error = 0;
    std::vector<std::string> calls;
    std::vector<std::string> reports;
    std::string key_path, value_name, question, caption, privilege;
    unsigned long timeout = 0, reason = 0;
    int writes = 0;

    long open_key(const char *path) override {
        calls.push_back("open_key");
        key_path = path;
        return open_result;
    }
    long query_value(const char *name, unsigned char *buffer, unsigned long *length,
                     unsigned long *value_type) override {
        calls.push_back("query_value");
        value_name = name;
        long result = result_file_not_found;
        if (value) {
            // As the registry does: copies the value only when it fits.
            result = value->size() <= *length ? result_success : result_more_data;
            if (result == result_success)
                std::memcpy(buffer, value->data(), value->size());
            *length = static_cast<unsigned long>(value->size());
            *value_type = type;
        }
        if (query_length)
            *length = *query_length;
        return query_result.value_or(result);
    }
    long set_multi_string(const char *name, const unsigned char *data,
                          unsigned long length) override {
        calls.push_back("set_multi_string");
        EXPECT_STREQ(name, packages_value_name);
        if (write_result == result_success) {
            value = written_instead.value_or(std::string(reinterpret_cast<const char *>(data), length));
            type = written_type;
            ++writes;
        }
        return write_result;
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
    unsigned long initiate_restart(unsigned long timeout_seconds, unsigned long restart_reason) override {
        calls.push_back("initiate_restart");
        timeout = timeout_seconds;
        reason = restart_reason;
        return restart_error;
    }
    void report(const char *line) override { reports.push_back(line); }
};

using Calls = std::vector<std::string>;
const Calls read_only = {"open_key", "query_value", "close_key"};
const Calls read_and_write = {"open_key", "query_value", "set_multi_string", "query_value", "close_key"};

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

// Every row is a change made or one not needed: exit code 0, nothing reported.
TEST_P(ExampleTable, EditsTheValue) {
    const TableRow &row = GetParam();
    FakeSystem system;
    system.value = row.before;
    EXPECT_EQ(run_enlister(system, row.command), exit_done);
    ASSERT_EQ(system.value.has_value(), row.after.has_value());
    if (row.after) {
        EXPECT_EQ(shown(*system.value), shown(*row.after));
    }
    EXPECT_EQ(system.calls, system.value == row.before ? read_only : read_and_write);
    EXPECT_EQ(system.key_path, "SYSTEM\\CurrentControlSet\\Control\\Lsa");
    EXPECT_EQ(system.value_name, "Notification Packages");
    EXPECT_TRUE(system.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExampleTable,
    testing::Values(
        TableRow{"install_absent", std::nullopt, "/Install", wide("tolvanic_win\0\0"s)},
        TableRow{"install_other", wide("other\0\0"s), "/Install", wide("other\0tolvanic_win\0\0"s)},
        TableRow{"install_present", wide("other\0tolvanic_win\0\0"s), "/Install",
                 wide("other\0tolvanic_win\0\0"s)},
        TableRow{"uninstall", wide("other\0tolvanic_win\0\0"s), "/Uninstall", wide("other\0\0"s)},
        TableRow{"rollback", wide("other\0tolvanic_win\0\0"s), "/Rollback", wide("other\0\0"s)},
        TableRow{"uninstall_alone", wide("tolvanic_win\0\0"s), "/Uninstall", wide("\0"s)},
        TableRow{"uninstall_missing", wide("other\0\0"s), "/Uninstall", wide("other\0\0"s)},
        TableRow{"uninstall_absent", std::nullopt, "/Uninstall", std::nullopt},
        TableRow{"rollback_absent", std::nullopt, "/Rollback", std::nullopt},
        // An existing empty value gets the entry and the closing NUL, as a missing one does.
        TableRow{"install_empty", ""s, "/Install", wide("tolvanic_win\0\0"s)},
        TableRow{"uninstall_empty", ""s, "/Uninstall", ""s},
        // Every entry goes, whatever the case of its letters (the security authority's match).
        TableRow{"uninstall_every_entry", wide("tolvanic_win\0other\0tolvanic_win\0\0"s), "/Uninstall",
                 wide("other\0\0"s)},
        TableRow{"rollback_every_entry", wide("TOLVANIC_WIN\0tolvanic_win\0\0"s), "/Rollback", wide("\0"s)},
        // Other packages' names keep their exact bytes, whatever their characters.
        TableRow{"install_non_latin", utf16(u"scecli\0пакет\0\0"s), "/Install",
                 utf16(u"scecli\0пакет\0tolvanic_win\0\0"s)},
        TableRow{"uninstall_non_latin", utf16(u"пакет\0tolvanic_win\0scecli\0\0"s), "/Uninstall",
                 utf16(u"пакет\0scecli\0\0"s)},
        TableRow{"install_odd_byte", wide("other\0\0"s) + "\x7F"s, "/Install",
                 wide("other\0tolvanic_win\0\0"s) + "\x7F"s},
        TableRow{"uninstall_odd_byte", wide("tolvanic_win\0\0"s) + "\x7F"s, "/Uninstall",
                 wide("\0"s) + "\x7F"s},
        TableRow{"uninstall_capitals", wide("scecli\0TOLVANIC_WIN\0\0"s), "/Uninstall", wide("scecli\0\0"s)},
        TableRow{"uninstall_mixed_case", wide("Tolvanic_Win\0scecli\0\0"s), "/Uninstall", wide("scecli\0\0"s)},
        // An entry in other letters is the package registered: kept as it is, no second one.
        TableRow{"install_capitals_present", wide("TOLVANIC_WIN\0\0"s), "/Install", wide("TOLVANIC_WIN\0\0"s)},
        TableRow{"install_mixed_case_present", wide("scecli\0tolvanic_WIN\0\0"s), "/Install",
                 wide("scecli\0tolvanic_WIN\0\0"s)},
        // Names that only look alike are other packages'.
        TableRow{"install_beside_look_alike", wide("tolvanic_win2\0\0"s), "/Install",
                 wide("tolvanic_win2\0tolvanic_win\0\0"s)},
        TableRow{"uninstall_look_alike", utf16(u"tolvan\u0131c_win\0\0"s), "/Uninstall",
                 utf16(u"tolvan\u0131c_win\0\0"s)}),
    [](const testing::TestParamInfo<TableRow> &row) { return std::string(row.param.what); });

TEST(RunEnlister, InstallTwiceWritesOnce) {
    FakeSystem system;
    system.value = wide("other\0\0"s);
    EXPECT_EQ(run_enlister(system, "/Install"), exit_done);
    EXPECT_EQ(run_enlister(system, "/Install"), exit_done);
    EXPECT_EQ(system.writes, 1);
    EXPECT_EQ(shown(*system.value), shown(wide("other\0tolvanic_win\0\0"s)));
}

// A word that is none of the four touches nothing and says so.
TEST(RunEnlister, UnknownWordsFail) {
    for (const char *word : {"/install", "/Install ", "", "/UNINSTALL", "/Commit /Install"}) {
        FakeSystem system;
        system.value = wide("other\0\0"s);
        EXPECT_EQ(run_enlister(system, word), exit_unknown_word) << '"' << word << '"';
        EXPECT_TRUE(system.calls.empty()) << word;
        ASSERT_EQ(system.reports.size(), 1u);
        EXPECT_NE(system.reports[0].find("unknown command word"), std::string::npos);
    }
}

// Values that cannot be read whole, or not at all, or that are not a list, are never written,
// and the run fails with the code that says why.
TEST(RunEnlister, ValuesThatCannotBeChangedStayAsTheyAre) {
    struct Case {
        const char *what;
        std::size_t size;
        unsigned long type;
        std::optional<long> result;
        std::optional<unsigned long> length;
        int code;
    };
    const Case cases[] = {
        {"longer than the buffer", 514, type_multi_string, std::nullopt, std::nullopt, exit_not_read},
        {"one byte too long", 513, type_multi_string, std::nullopt, std::nullopt, exit_not_read},
        {"10,000 bytes", 10000, type_multi_string, std::nullopt, std::nullopt, exit_not_read},
        {"access denied", 40, type_multi_string, result_access_denied, std::nullopt, exit_not_read},
        {"length beyond the buffer", 40, type_multi_string, result_success, 4096, exit_not_read},
        {"text", 40, type_text, std::nullopt, std::nullopt, exit_not_a_list},
        {"expandable text", 40, type_expandable, std::nullopt, std::nullopt, exit_not_a_list},
        {"binary", 40, type_binary, std::nullopt, std::nullopt, exit_not_a_list},
        {"binary, odd", 41, type_binary, std::nullopt, std::nullopt, exit_not_a_list},
        {"dword", 4, type_dword, std::nullopt, std::nullopt, exit_not_a_list},
        {"qword", 8, type_qword, std::nullopt, std::nullopt, exit_not_a_list},
        {"none", 40, type_none, std::nullopt, std::nullopt, exit_not_a_list},
    };
    for (const Case &c : cases) {
        for (const char *command : {"/Install", "/Uninstall", "/Rollback"}) {
            FakeSystem system;
            // The entry stands first, so that a removal would be possible if it were read.
            std::string before = wide("tolvanic_win\0"s);
            before += std::string(c.size > before.size() + 2 ? c.size - before.size() - 2 : 0, 'p');
            before += "\0\0"s;
            before.resize(c.size);
            system.value = before;
            system.type = c.type;
            system.query_result = c.result;
            system.query_length = c.length;
            EXPECT_EQ(run_enlister(system, command), c.code) << c.what << ' ' << command;
            EXPECT_EQ(system.writes, 0) << c.what << ' ' << command;
            EXPECT_EQ(*system.value, before) << c.what << ' ' << command;
            EXPECT_EQ(system.type, c.type) << c.what << ' ' << command;
            EXPECT_EQ(system.calls, read_only) << c.what << ' ' << command;
            EXPECT_EQ(system.reports.size(), 1u) << c.what << ' ' << command;
        }
    }
}

// A list of 244 to 256 units has no room for the entry in the buffer: it stays as it is and
// the installation fails; a removal from a full list still works.
TEST(RunEnlister, InstallIntoAFullBufferFails) {
    for (std::size_t units : {243u, 244u, 250u, 256u}) {
        FakeSystem system;
        const std::string before = wide(std::string(units - 2, 'p') + "\0\0"s);
        system.value = before;
        const int code = run_enlister(system, "/Install");
        if (units == 243) {
            EXPECT_EQ(code, exit_done);
            ASSERT_EQ(system.writes, 1);
            EXPECT_EQ(system.value->size(), 512u);
        } else {
            EXPECT_EQ(code, exit_no_room) << units;
            EXPECT_EQ(system.writes, 0) << units;
            EXPECT_EQ(*system.value, before) << units;
        }
    }
    // A full list that names the package already needs nothing.
    FakeSystem full;
    full.value = wide(std::string(241, 'p') + "\0tolvanic_win\0\0"s);
    ASSERT_EQ(full.value->size(), 512u);
    EXPECT_EQ(run_enlister(full, "/Install"), exit_done);
    EXPECT_EQ(full.writes, 0);
    EXPECT_EQ(run_enlister(full, "/Uninstall"), exit_done);
    EXPECT_EQ(shown(*full.value), shown(wide(std::string(241, 'p') + "\0\0"s)));
}

// A write that reports success is read back: done only when the value says what was asked.
TEST(RunEnlister, WriteThatDoesNotHoldFails) {
    const struct {
        const char *command;
        std::string before;
        std::string left;  // what the value holds after the write
        unsigned long left_type;
        int code;
    } cases[] = {
        {"/Install", wide("other\0\0"s), wide("other\0\0"s), type_multi_string, exit_not_confirmed},
        {"/Install", wide("other\0\0"s), wide("other\0tolvanic_wi\0\0"s), type_multi_string, exit_not_confirmed},
        {"/Install", wide("other\0\0"s), wide("other\0tolvanic_win\0\0"s), type_text, exit_not_confirmed},
        {"/Install", wide("other\0\0"s), wide("x\0TOLVANIC_WIN\0\0"s), type_multi_string, exit_done},
        {"/Uninstall", wide("other\0tolvanic_win\0\0"s), wide("other\0tolvanic_win\0\0"s), type_multi_string,
         exit_not_confirmed},
        {"/Uninstall", wide("other\0tolvanic_win\0\0"s), wide("Tolvanic_win\0\0"s), type_multi_string,
         exit_not_confirmed},
        {"/Rollback", wide("tolvanic_win\0\0"s), std::string(600, 'p'), type_multi_string, exit_not_confirmed},
        {"/Uninstall", wide("other\0tolvanic_win\0\0"s), wide("other\0\0"s), type_multi_string, exit_done},
    };
    for (const auto &c : cases) {
        FakeSystem system;
        system.value = c.before;
        system.written_instead = c.left;
        system.written_type = c.left_type;
        EXPECT_EQ(run_enlister(system, c.command), c.code) << c.command << ' ' << shown(c.left);
        EXPECT_EQ(system.calls, read_and_write) << c.command;
        EXPECT_EQ(system.reports.size(), c.code == exit_done ? 0u : 1u) << c.command << ' ' << shown(c.left);
    }
}

TEST(RunEnlister, FailedWriteFails) {
    for (const char *command : {"/Install", "/Uninstall"}) {
        FakeSystem system;
        system.value = wide("other\0tolvanic_win\0\0"s);
        if (std::string(command) == "/Install")
            system.value = wide("other\0\0"s);
        const std::string before = *system.value;
        system.write_result = result_access_denied;
        EXPECT_EQ(run_enlister(system, command), exit_not_written) << command;
        EXPECT_EQ(*system.value, before);
        EXPECT_EQ(system.calls, (Calls{"open_key", "query_value", "set_multi_string", "close_key"}));
        ASSERT_EQ(system.reports.size(), 1u);
        EXPECT_NE(system.reports[0].find("error 5"), std::string::npos) << system.reports[0];
    }
}

TEST(RunEnlister, KeyThatCannotBeOpenedFails) {
    for (const char *command : {"/Install", "/Uninstall", "/Rollback"}) {
        FakeSystem system;
        system.open_result = result_access_denied;
        EXPECT_EQ(run_enlister(system, command), exit_key_not_opened) << command;
        EXPECT_EQ(system.calls, Calls{"open_key"}) << command;
        EXPECT_FALSE(system.value);
        ASSERT_EQ(system.reports.size(), 1u);
        EXPECT_NE(system.reports[0].find("administrator"), std::string::npos);
    }
}

TEST(RunEnlister, CommitYesRestartsAfterEnablingThePrivilege) {
    FakeSystem system;
    system.value = wide("other\0\0"s);
    EXPECT_EQ(run_enlister(system, "/Commit"), exit_done);
    EXPECT_EQ(system.calls, (Calls{"ask_yes_no", "open_process_token", "lookup_privilege",
                                   "enable_privilege", "initiate_restart"}));
    EXPECT_EQ(system.question,
              "To complete the configuration a restart is required.\nDo you want to restart now?");
    EXPECT_EQ(system.caption, "Restart is required");
    EXPECT_EQ(system.privilege, "SeShutdownPrivilege");
    EXPECT_EQ(system.timeout, 3u);
    EXPECT_EQ(system.reason, 0x80040002u);
    EXPECT_EQ(*system.value, wide("other\0\0"s));
}

// No is the administrator's choice: done. A restart that was wanted and not started fails.
TEST(RunEnlister, CommitStopsAtTheFirstRefusal) {
    struct Case {
        const char *what;
        void (*set_up)(FakeSystem &);
        Calls calls;
        int code;
    };
    const Case cases[] = {
        {"no", [](FakeSystem &s) { s.answer_yes = false; }, {"ask_yes_no"}, exit_done},
        {"token refused", [](FakeSystem &s) { s.token_opens = false; },
         {"ask_yes_no", "open_process_token"}, exit_no_restart},
        {"privilege unknown", [](FakeSystem &s) { s.privilege_found = false; },
         {"ask_yes_no", "open_process_token", "lookup_privilege"}, exit_no_restart},
        {"privilege not held", [](FakeSystem &s) { s.privilege_error = not_all_assigned; },
         {"ask_yes_no", "open_process_token", "lookup_privilege", "enable_privilege"}, exit_no_restart},
        {"restart refused", [](FakeSystem &s) { s.restart_error = result_access_denied; },
         {"ask_yes_no", "open_process_token", "lookup_privilege", "enable_privilege", "initiate_restart"},
         exit_no_restart},
    };
    for (const Case &c : cases) {
        FakeSystem system;
        c.set_up(system);
        EXPECT_EQ(run_enlister(system, "/Commit"), c.code) << c.what;
        EXPECT_EQ(system.calls, c.calls) << c.what;
        EXPECT_EQ(system.reports.size(), c.code == exit_done ? 0u : 1u) << c.what;
    }
}

}  // namespace
