// The real enlister.exe against the real registry, under Wine or Windows. Each case sets up the
// package list with the registry calls, runs the program with an exact command line, and reads
// the value back byte for byte. The value that was there before is put back at the end.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/start_process.h"
#include "tests/common/windows_path.h"
#include "tests/enlister/lsa_value.h"

namespace {

// The program's path as Windows sees it.
std::string enlister_path() { return windows_path(TOLVANIC_ENLISTER); }

// What a run of the program gave: its exit code and what it wrote to standard error.
struct Outcome {
    DWORD code = 0xFFFFFFFF;
    std::string errors;
};

// Runs the program with exactly `command_line`, its standard error a pipe; a program that does
// not end in time is ended and fails the test.
Outcome run_program(const std::string &command_line, DWORD timeout_ms = 60000) {
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        ADD_FAILURE() << "no pipe: error " << GetLastError();
        return {};
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    const std::string path = enlister_path();
    Outcome outcome;
    if (!start_process(path.c_str(), line.data(), true, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << path << ": error " << GetLastError();
        CloseHandle(read_end);
        CloseHandle(write_end);
        return outcome;
    }
    CloseHandle(write_end);
    if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "enlister did not end: " << command_line.substr(0, 80);
    } else {
        GetExitCodeProcess(process.hProcess, &outcome.code);
    }
    char chunk[512];
    DWORD got = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
        outcome.errors.append(chunk, got);
    CloseHandle(read_end);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return outcome;
}

DWORD run(const std::string &command_line) { return run_program(command_line).code; }

// enlister's exit codes (README, "enlister").
constexpr DWORD done = 0, unknown_word = 1, not_read = 3, not_a_list = 4, no_room = 5;

std::string command(const std::string &word) {
    std::string line = "\"";
    line.append(enlister_path()).append("\" ").append(word);
    return line;
}

// Every case changes the one value the security authority reads; whatever stood there before
// the suite is put back after it.
class Enlister : public testing::Test {
protected:
    static void SetUpTestSuite() { saved_ = read_value(); }
    static void TearDownTestSuite() { write_value(saved_); }

    // Sets up `before`, checks that the registry holds it exactly, runs `word`, checks its exit
    // code, and returns the value afterwards.
    std::optional<Value> run_on(const std::optional<Value> &before, const std::string &word,
                                DWORD code = done) {
        write_value(before);
        EXPECT_EQ(read_value(), before) << "the set-up itself did not hold";
        EXPECT_EQ(run(command(word)), code) << word.substr(0, 80);
        return read_value();
    }

    static std::optional<Value> saved_;
};

std::optional<Value> Enlister::saved_;

struct Row {
    const char *what;
    std::optional<Value> before;
    const char *word;
    std::optional<Value> after;
    DWORD code = done;
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.what; }

class EnlisterTable : public Enlister, public testing::WithParamInterface<Row> {};

TEST_P(EnlisterTable, LeavesTheExpectedValue) {
    const Row &row = GetParam();
    EXPECT_EQ(run_on(row.before, row.word, row.code), row.after);
}

const Value entry_alone = multi("tolvanic_win\0\0"s);
const Value other = multi("other\0\0"s);
const Value other_and_entry = multi("other\0tolvanic_win\0\0"s);
const Value non_latin{REG_MULTI_SZ, utf16(u"scecli\0пакет\0\0"s)};
const Value non_latin_and_entry{REG_MULTI_SZ, utf16(u"scecli\0пакет\0tolvanic_win\0\0"s)};
const Value text_value{REG_SZ, wide("scecli\0"s)};
const Value expandable_value{REG_EXPAND_SZ, wide("%SystemRoot%\0"s)};
const Value binary_value{REG_BINARY, wide("tolvanic_win\0other\0\0"s)};
const Value odd_binary_value{REG_BINARY, wide("other\0\0"s) + "\x01"s};

INSTANTIATE_TEST_SUITE_P(
    Rows, EnlisterTable,
    testing::Values(
        Row{"install_absent", std::nullopt, "/Install", entry_alone},
        Row{"install_other", other, "/Install", other_and_entry},
        Row{"install_present", other_and_entry, "/Install", other_and_entry},
        Row{"uninstall", other_and_entry, "/Uninstall", other},
        Row{"rollback", other_and_entry, "/Rollback", other},
        Row{"uninstall_alone", entry_alone, "/Uninstall", multi("\0"s)},
        Row{"uninstall_other", other, "/Uninstall", other},
        Row{"uninstall_absent", std::nullopt, "/Uninstall", std::nullopt},
        Row{"rollback_absent", std::nullopt, "/Rollback", std::nullopt},
        // The name in any case is the package (the security authority matches it so): kept by
        // an installation, and every entry of it taken out by a removal.
        Row{"install_capitals", multi("TOLVANIC_WIN\0\0"s), "/Install", multi("TOLVANIC_WIN\0\0"s)},
        Row{"uninstall_capitals", multi("scecli\0TOLVANIC_WIN\0\0"s), "/Uninstall", multi("scecli\0\0"s)},
        Row{"uninstall_every_one_of_three",
            multi("tolvanic_win\0a\0Tolvanic_Win\0tolvanic_win\0\0"s), "/Uninstall", multi("a\0\0"s)},
        Row{"rollback_both_cases", multi("TOLVANIC_WIN\0tolvanic_win\0\0"s), "/Rollback", multi("\0"s)},
        // Empty and malformed lists: the other entries keep every byte.
        Row{"install_empty", multi(""s), "/Install", entry_alone},
        Row{"install_no_closing_nul", multi("other\0"s), "/Install", other_and_entry},
        Row{"install_open_text", multi("other"s), "/Install", other_and_entry},
        Row{"uninstall_open_entry", multi("other\0tolvanic_win"s), "/Uninstall", multi("other\0"s)},
        // A list whose last text stays open gets no NUL counted in by the registry.
        Row{"uninstall_before_open_text", multi("tolvanic_win\0other"s), "/Uninstall", multi("other"s)},
        Row{"uninstall_before_open_text_odd", Value{REG_MULTI_SZ, wide("tolvanic_win\0other"s) + "\0"s},
            "/Uninstall", Value{REG_MULTI_SZ, wide("other"s) + "\0"s}},
        // Names in any script, and an odd last byte, are kept exactly.
        Row{"install_non_latin", non_latin, "/Install", non_latin_and_entry},
        Row{"uninstall_non_latin", non_latin_and_entry, "/Uninstall", non_latin},
        Row{"install_odd_byte", Value{REG_MULTI_SZ, wide("other\0\0"s) + "\x5A"s}, "/Install",
            Value{REG_MULTI_SZ, wide("other\0tolvanic_win\0\0"s) + "\x5A"s}},
        Row{"uninstall_odd_byte", Value{REG_MULTI_SZ, wide("tolvanic_win\0other\0\0"s) + "\0"s},
            "/Uninstall", Value{REG_MULTI_SZ, wide("other\0\0"s) + "\0"s}},
        // A value that is not a list is left exactly as it is, and the run fails.
        Row{"install_text", text_value, "/Install", text_value, not_a_list},
        Row{"uninstall_text", text_value, "/Uninstall", text_value, not_a_list},
        Row{"install_expandable", expandable_value, "/Install", expandable_value, not_a_list},
        Row{"install_binary", binary_value, "/Install", binary_value, not_a_list},
        Row{"uninstall_binary", binary_value, "/Uninstall", binary_value, not_a_list},
        Row{"install_binary_odd", odd_binary_value, "/Install", odd_binary_value, not_a_list},
        Row{"install_dword", Value{REG_DWORD, "\x01\x00\x00\x00"s}, "/Install",
            Value{REG_DWORD, "\x01\x00\x00\x00"s}, not_a_list},
        Row{"install_qword", Value{REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s}, "/Install",
            Value{REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s}, not_a_list},
        Row{"install_none", Value{REG_NONE, wide("other\0\0"s)}, "/Install",
            Value{REG_NONE, wide("other\0\0"s)}, not_a_list},
        Row{"rollback_none", Value{REG_NONE, wide("tolvanic_win\0\0"s)}, "/Rollback",
            Value{REG_NONE, wide("tolvanic_win\0\0"s)}, not_a_list},
        // Only the four words, exactly, do anything; any other fails.
        Row{"lower_case", other, "/install", other, unknown_word},
        Row{"lower_case_absent", std::nullopt, "/install", std::nullopt, unknown_word},
        Row{"capitals", other_and_entry, "/UNINSTALL", other_and_entry, unknown_word},
        Row{"trailing_blank", other, "/Install ", other, unknown_word},
        Row{"second_word", other, "/Install /Commit", other, unknown_word},
        Row{"quoted_word", other, "\"/Install\"", other, unknown_word},
        Row{"no_word", other_and_entry, "", other_and_entry, unknown_word},
        Row{"non_ascii", other, "/Install\xE9\xFC", other, unknown_word},
        Row{"blanks_before", other, "   /Install", other_and_entry}),
    [](const testing::TestParamInfo<Row> &row) { return std::string(row.param.what); });

TEST_F(Enlister, InstallTwiceLeavesOneEntry) {
    write_value(other);
    EXPECT_EQ(run(command("/Install")), 0u);
    EXPECT_EQ(run(command("/Install")), 0u);
    EXPECT_EQ(read_value(), other_and_entry);
}

TEST_F(Enlister, ProgramNameWithoutQuotesOrWordAtAll) {
    const std::string path = enlister_path();
    if (path.find(' ') == std::string::npos) {
        write_value(other);
        EXPECT_EQ(run(path + " /Install"), done);
        EXPECT_EQ(read_value(), other_and_entry);
    }
    write_value(other_and_entry);
    EXPECT_EQ(run(""), unknown_word);
    EXPECT_EQ(run(path), unknown_word);
    EXPECT_EQ(read_value(), other_and_entry);
}

TEST_F(Enlister, VeryLongCommandLineChangesNothing) {
    write_value(other);
    EXPECT_EQ(run(command("/Install" + std::string(30000, 'x'))), unknown_word);
    EXPECT_EQ(run(command(std::string(30000, ' ') + "x")), unknown_word);
    EXPECT_EQ(read_value(), other);
}

// A failure is told on standard error, when the program has one, without echoing the word.
TEST_F(Enlister, TellsWhatFailedOnStandardError) {
    write_value(text_value);
    Outcome outcome = run_program(command("/Install"));
    EXPECT_EQ(outcome.code, not_a_list);
    EXPECT_NE(outcome.errors.find("\"Notification Packages\" is not a multi-string"), std::string::npos)
        << outcome.errors;
    EXPECT_EQ(read_value(), text_value);

    outcome = run_program(command("/Install secret"));
    EXPECT_EQ(outcome.code, unknown_word);
    EXPECT_NE(outcome.errors.find("unknown command word"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("secret"), std::string::npos) << outcome.errors;

    write_value(other);
    outcome = run_program(command("/Install"));
    EXPECT_EQ(outcome.code, done);
    EXPECT_EQ(outcome.errors, "");
}

// The buffer holds 256 characters (512 bytes): a list that leaves no room for the entry is left
// as it is, and one too long to read is never changed; either way the run fails.
TEST_F(Enlister, ValuesNearAndBeyondTheBuffer) {
    const auto padded = [](std::size_t units) {
        return multi(std::string(units - 2, 'p') + "\0\0"s);
    };
    EXPECT_EQ(run_on(padded(243), "/Install"),
              multi(std::string(241, 'p') + "\0tolvanic_win\0\0"s));
    for (std::size_t units : {244u, 256u})
        EXPECT_EQ(run_on(padded(units), "/Install", no_room), padded(units)) << units;
    for (std::size_t units : {257u, 10000u})
        EXPECT_EQ(run_on(padded(units), "/Install", not_read), padded(units)) << units;

    const Value full = multi(std::string(241, 'p') + "\0tolvanic_win\0\0"s);
    EXPECT_EQ(run_on(full, "/Install"), full);
    EXPECT_EQ(run_on(full, "/Uninstall"), multi(std::string(241, 'p') + "\0\0"s));
    for (std::size_t units : {257u, 10000u}) {
        const Value long_value = multi("tolvanic_win\0"s + std::string(units - 15, 'p') + "\0\0"s);
        for (const char *word : {"/Uninstall", "/Rollback"})
            EXPECT_EQ(run_on(long_value, word, not_read), long_value) << units << ' ' << word;
    }
}

// The restart question, found among the windows of the running program and answered No.
struct Box {
    HWND window = nullptr;
    DWORD process_id = 0;
};

BOOL CALLBACK find_box(HWND window, LPARAM parameter) {
    Box &box = *reinterpret_cast<Box *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char class_name[64] = {};
    GetClassNameA(window, class_name, sizeof class_name);
    if (owner == box.process_id && std::string(class_name) == "#32770" && IsWindowVisible(window)) {
        box.window = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collect_texts(HWND window, LPARAM parameter) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    reinterpret_cast<std::vector<std::string> *>(parameter)->push_back(text);
    return TRUE;
}

TEST_F(Enlister, CommitAnsweredNoChangesNothing) {
    write_value(other_and_entry);
    std::string line = command("/Commit");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(start_process(enlister_path().c_str(), line.data(), false, &startup, &process))
        << GetLastError();
    Box box;
    box.process_id = process.dwProcessId;
    for (int i = 0; i < 600 && box.window == nullptr; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&box));
    }
    if (box.window != nullptr) {
        char caption[128] = {};
        GetWindowTextA(box.window, caption, sizeof caption);
        EXPECT_STREQ(caption, "Restart is required");
        std::vector<std::string> texts;
        EnumChildWindows(box.window, collect_texts, reinterpret_cast<LPARAM>(&texts));
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "To complete the configuration a restart is required.\n"
                            "Do you want to restart now?"),
                  texts.end());
        // Yes and No, nothing else to press.
        EXPECT_NE(GetDlgItem(box.window, IDYES), nullptr);
        EXPECT_NE(GetDlgItem(box.window, IDNO), nullptr);
        EXPECT_EQ(GetDlgItem(box.window, IDOK), nullptr);
        EXPECT_EQ(GetDlgItem(box.window, IDCANCEL), nullptr);
        EXPECT_NE(GetWindowLongPtrA(box.window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "not system-modal";
        EXPECT_EQ(GetWindow(box.window, GW_OWNER), nullptr);
        PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDNO)));
    } else {
        ADD_FAILURE() << "no restart question appeared";
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "enlister did not end after No";
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(read_value(), other_and_entry);
}

// The executable itself: graphical subsystem, a manifest that asks for administrator rights,
// its version, and no other resources.
BOOL CALLBACK collect_types(HMODULE, LPSTR type, LONG_PTR parameter) {
    reinterpret_cast<std::vector<ULONG_PTR> *>(parameter)->push_back(
        IS_INTRESOURCE(type) ? reinterpret_cast<ULONG_PTR>(type) : 0);
    return TRUE;
}

TEST(EnlisterExecutable, IsWindowlessAndAsksForAdministratorRights) {
    HMODULE image = LoadLibraryExA(enlister_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    std::vector<ULONG_PTR> types;
    EnumResourceTypesA(image, collect_types, reinterpret_cast<LONG_PTR>(&types));
    EXPECT_EQ(types, (std::vector<ULONG_PTR>{16, 24}));  // the version and the manifest
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr);
    const char *manifest = static_cast<const char *>(LockResource(LoadResource(image, found)));
    const std::string text(manifest, SizeofResource(image, found));
    EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
    FreeLibrary(image);

    HANDLE file = CreateFileA(enlister_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<char> header(4096);
    DWORD got = 0;
    ReadFile(file, header.data(), static_cast<DWORD>(header.size()), &got, nullptr);
    CloseHandle(file);
    ASSERT_GE(got, sizeof(IMAGE_DOS_HEADER));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(header.data());
    ASSERT_LT(static_cast<DWORD>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), got);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(header.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
