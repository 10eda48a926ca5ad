// tolvanic.msi installed, upgraded, rolled back and removed by the system's installer (under Wine
// or Windows, in a system of the tests' own). Each case starts from a system without the suite
// and with a package list of its choosing, and reads the files and the registry value back
// byte for byte.
#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/load.h"
#include "engine/params.h"
#include "tests/common/windows_path.h"
#include "tests/enlister/lsa_value.h"

namespace {

const char event_source_key[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";
const char upgrade_code[] = "{7E33DB8E-A471-433F-852A-FDBF882E2A18}";

const std::string package = windows_path(TOLVANIC_MSI);
const std::string old_package = windows_path(TOLVANIC_OLD_MSI);
const std::string failing_package = windows_path(TOLVANIC_FAILING_MSI);
const std::string failing_removal_package = windows_path(TOLVANIC_FAILING_REMOVAL_MSI);
// The files as the package's build took them in.
const std::string staged = windows_path(TOLVANIC_MSI ".files/");

std::string system_dir() {
    char buffer[MAX_PATH] = {};
    GetSystemDirectoryA(buffer, MAX_PATH);
    return buffer;
}

std::string folder(int csidl) {
    char buffer[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

const std::string policy_path = system_dir() + "\\tolvanic.conf";
const std::string filter_path = system_dir() + "\\tolvanic_win.dll";
const std::string install_dir = folder(CSIDL_PROGRAM_FILES) + "\\Tolvanic";

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

const Value others = multi("scecli\0other\0\0"s);
const Value others_and_entry = multi("scecli\0other\0tolvanic_win\0\0"s);

// Runs `command_line` and returns its exit code. The installer is given two minutes: an
// installation that waits for an answer nobody gives never ends, and fails here.
DWORD run(const std::string &command_line) {
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start " << command_line << ": error " << GetLastError();
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "did not end: " << command_line;
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

DWORD msiexec(const std::string &options, const std::string &msi) {
    return run("msiexec.exe " + options + " \"" + msi + "\" /qn");
}

// The files that the package puts in the suite's folder, by the targets that the build had.
std::vector<std::string> program_files() {
    std::vector<std::string> files;
    std::stringstream list(TOLVANIC_MSI_PROGRAM_FILES);
    for (std::string file; std::getline(list, file, ',');)
        files.push_back(file);
    return files;
}

const bool has_filter = TOLVANIC_MSI_FILTER != 0;

std::vector<std::string> shortcuts() {
    std::vector<std::string> names;
    for (const std::string &file : program_files()) {
        if (file == "RenewCredential.exe")
            names.push_back("Renew Credential.lnk");
        if (file == "Configuration.exe")
            names.push_back("Configuration.lnk");
    }
    return names;
}

// The start-menu folder of the suite: the all-users menu for a per-machine installation (Wine
// puts it in the installing user's menu).
std::string menu_dir() {
    const std::string common = folder(CSIDL_COMMON_PROGRAMS) + "\\Tolvanic";
    return exists(common) ? common : folder(CSIDL_PROGRAMS) + "\\Tolvanic";
}

// Installed products with the suite's upgrade code.
std::vector<std::string> installed_products() {
    std::vector<std::string> products;
    char product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsA(upgrade_code, 0, i, product) == ERROR_SUCCESS; ++i)
        products.push_back(product);
    return products;
}

std::string product_version(const std::string &product) {
    char version[64] = {};
    DWORD size = sizeof version;
    MsiGetProductInfoA(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size);
    return version;
}

const std::string hand_written = "# kept by hand\r\nmin=disabled,20,12,9,9\r\nmax=64\r\n";

class Installer : public testing::Test {
protected:
    // A system without the suite, whatever an earlier case left.
    void SetUp() override {
        for (const std::string &product : installed_products())
            run("msiexec.exe /x " + product + " /qn");
        ASSERT_TRUE(installed_products().empty());
        DeleteFileA(policy_path.c_str());
        write_value(others);
    }

    // Every file byte for byte as the package was given it.
    void expect_installed() {
        for (const std::string &file : program_files()) {
            const std::optional<std::string> installed = read_file(install_dir + "\\" + file);
            ASSERT_TRUE(installed) << file;
            EXPECT_TRUE(installed == read_file(staged + file)) << file;
        }
        EXPECT_EQ(exists(filter_path), has_filter);
        if (has_filter) {
            EXPECT_TRUE(read_file(filter_path) == read_file(staged + "tolvanic_win.dll"));
            // Its event source names the installed DLL.
            char text[MAX_PATH] = {};
            DWORD size = sizeof text;
            DWORD type = 0;
            EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, event_source_key, "EventMessageFile",
                                   RRF_RT_ANY | RRF_NOEXPAND, &type, text, &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
            EXPECT_STRCASEEQ(text, filter_path.c_str());
            DWORD types = 0;
            size = sizeof types;
            EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, event_source_key, "TypesSupported",
                                   RRF_RT_REG_DWORD, nullptr, &types, &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(types, 7u);
        }
        for (const std::string &name : shortcuts())
            EXPECT_TRUE(exists(menu_dir() + "\\" + name)) << name;
    }

    void expect_removed() {
        EXPECT_FALSE(exists(install_dir));
        EXPECT_FALSE(exists(filter_path));
        EXPECT_FALSE(exists(folder(CSIDL_COMMON_PROGRAMS) + "\\Tolvanic"));
        EXPECT_FALSE(exists(folder(CSIDL_PROGRAMS) + "\\Tolvanic"));
        EXPECT_TRUE(installed_products().empty());
        for (const char *left : {"SOFTWARE\\Tolvanic", event_source_key}) {
            HKEY key = nullptr;
            EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, left, 0, KEY_READ, &key), ERROR_SUCCESS)
                << left;
            if (key != nullptr)
                RegCloseKey(key);
        }
    }
};

TEST_F(Installer, InstallsRegistersAndRemovesLeavingThePolicy) {
    ASSERT_EQ(msiexec("/i", package), 0u);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);

    // The default policy is the build's, and it loads as the built-in defaults.
    const std::optional<std::string> policy = read_file(policy_path);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy, read_file(TOLVANIC_DEFAULT_POLICY));
    EXPECT_NE(policy->find("\r\n"), std::string::npos) << "Windows line ends";
    PolicyParams loaded;
    PolicyParams defaults;
    reset_params(&loaded);
    reset_params(&defaults);
    char *reason = nullptr;
    EXPECT_EQ(load_params(&loaded, &reason, policy_path.c_str()), 0) << (reason ? reason : "");
    std::free(reason);
    EXPECT_EQ(std::memcmp(&loaded.quality.min, &defaults.quality.min, sizeof defaults.quality.min), 0);
    EXPECT_EQ(loaded.quality.max, defaults.quality.max);
    EXPECT_EQ(loaded.quality.random_bits, defaults.quality.random_bits);
    free_params(&loaded);

    // The administrator edits it: a repair that rewrites every file of the package keeps the
    // edit, and removing the suite leaves it and the other packages.
    write_file(policy_path, hand_written);
    EXPECT_EQ(msiexec("REINSTALL=ALL REINSTALLMODE=amus /i", package), 0u);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), others_and_entry);
    ASSERT_EQ(msiexec("/x", package), 0u);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(read_file(policy_path), hand_written);
}

TEST_F(Installer, KeepsAnExistingPolicyThroughInstallRepairAndRemoval) {
    write_file(policy_path, hand_written);
    write_value(std::nullopt);
    ASSERT_EQ(msiexec("/i", package), 0u);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), multi("tolvanic_win\0\0"s));

    // Installing again, and a repair that rewrites every file of the package.
    EXPECT_EQ(msiexec("/i", package), 0u);
    EXPECT_EQ(msiexec("REINSTALL=ALL REINSTALLMODE=amus /i", package), 0u);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), multi("tolvanic_win\0\0"s));

    ASSERT_EQ(msiexec("/x", package), 0u);
    expect_removed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), multi("\0"s));
}

TEST_F(Installer, UpgradesAnOlderVersionInPlaceAndRefusesToGoBack) {
    ASSERT_EQ(msiexec("/i", old_package), 0u);
    std::vector<std::string> products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(product_version(products[0]), "0.0.1");
    EXPECT_EQ(read_value(), others_and_entry);
    write_file(policy_path, hand_written);

    ASSERT_EQ(msiexec("/i", package), 0u);
    products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(product_version(products[0]), TOLVANIC_MSI_VERSION);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(read_file(policy_path), hand_written);

    // The older package does not replace the newer one.
    EXPECT_NE(msiexec("/i", old_package), 0u);
    EXPECT_EQ(installed_products(), products);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);

    ASSERT_EQ(msiexec("/x", package), 0u);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(read_file(policy_path), hand_written);
}

// The package's installation fails after enlister registered the filter: the registration is
// undone with the rest.
TEST_F(Installer, FailedInstallationIsRolledBack) {
    EXPECT_NE(msiexec("/i", failing_package), 0u);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    // Windows takes the new policy file back as well; Wine's rollback leaves a permanent
    // component's file. Either way it is nothing but the default.
    const std::optional<std::string> policy = read_file(policy_path);
    if (policy) {
        EXPECT_EQ(policy, read_file(TOLVANIC_DEFAULT_POLICY));
    }
}

// A removal that fails after enlister took the package off the list puts it back.
TEST_F(Installer, FailedRemovalIsRolledBack) {
    ASSERT_EQ(msiexec("/i", failing_removal_package), 0u);
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_NE(msiexec("FAIL_REMOVAL=1 /x", failing_removal_package), 0u);
    EXPECT_EQ(read_value(), others_and_entry);
    // Windows keeps the product installed as well; Wine's rollback of a removal keeps the
    // files but forgets the product. Installed once more, it is removed cleanly either way.
    if (installed_products().empty()) {
        EXPECT_EQ(msiexec("/i", failing_removal_package), 0u);
    }
    ASSERT_EQ(msiexec("/x", failing_removal_package), 0u);
    expect_removed();
    EXPECT_EQ(read_value(), others);
}

// With a user interface the installation ends with enlister's restart question; answered No,
// nothing restarts and the installation stands.
struct Box {
    HWND window = nullptr;
};

BOOL CALLBACK find_question(HWND window, LPARAM parameter) {
    char caption[128] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (IsWindowVisible(window) && std::string(caption) == "Restart is required") {
        reinterpret_cast<Box *>(parameter)->window = window;
        return FALSE;
    }
    return TRUE;
}

TEST_F(Installer, AsksTheRestartQuestionOnlyWithAUserInterface) {
    const std::string command = "msiexec.exe /i \"" + package + "\" /qr";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    Box box;
    for (int i = 0; i < 1200 && box.window == nullptr; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        EnumWindows(find_question, reinterpret_cast<LPARAM>(&box));
    }
    EXPECT_NE(box.window, nullptr) << "no restart question appeared";
    if (box.window != nullptr) {
        // The installation has finished by the time it is asked.
        EXPECT_EQ(read_value(), others_and_entry);
        PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDNO)));
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "the installation did not end after No";
    }
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    expect_installed();

    // Removal asks nothing, with a user interface or without, and neither does an installation
    // with no more than a progress bar (deployment tools' basic interface): `run` fails an
    // installation that waits for an answer.
    EXPECT_EQ(run("msiexec.exe /x \"" + package + "\" /qr"), 0u);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(run("msiexec.exe /i \"" + package + "\" /qb"), 0u);
    expect_installed();
    EXPECT_EQ(run("msiexec.exe /x \"" + package + "\" /qb"), 0u);
    expect_removed();
}

}  // namespace
