// tolvanic.msi installed, upgraded, rolled back and removed by the system's installer (under Wine
// or Windows, in a system of the tests' own). Each case starts from a system without the suite
// and with a package list of its choosing, and reads the files and the registry back byte for
// byte. Where Wine's installer differs from Windows', a case says so and checks what each does.
#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <algorithm>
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
#include "installer/first_policy.h"
#include "tests/common/start_process.h"
#include "tests/common/windows_path.h"
#include "tests/enlister/lsa_value.h"
#include "tests/wine/driver.h"

namespace {

const char event_source_key[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";
const char environment_key[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char upgrade_code[] = "{7E33DB8E-A471-433F-852A-FDBF882E2A18}";

// Exit codes of the system's installer.
constexpr DWORD success = 0, restart_required = 3010, install_failure = 1603;

const std::string package = windows_path(TOLVANIC_MSI);
const std::string old_package = windows_path(TOLVANIC_OLD_MSI);
const std::string failing_package = windows_path(TOLVANIC_FAILING_MSI);
const std::string failing_removal_package = windows_path(TOLVANIC_FAILING_REMOVAL_MSI);
// The files as each package's build took them in.
const std::string staged = windows_path(TOLVANIC_MSI ".files/");
const std::string old_staged = windows_path(TOLVANIC_OLD_MSI ".files/");

// Wine's installer differs from Windows' in a few documented ways (its rollback, its REBOOT
// handling); the cases that meet them check each system's own behaviour.
bool under_wine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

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

void put_policy(const std::optional<std::string> &bytes) {
    if (bytes)
        write_file(policy_path, *bytes);
    else
        DeleteFileA(policy_path.c_str());
}

const Value others = multi("scecli\0other\0\0"s);
const Value others_and_entry = multi("scecli\0other\0tolvanic_win\0\0"s);
const Value entry_alone = multi("tolvanic_win\0\0"s);

// Runs `command_line` and returns its exit code. An installation that waits for an answer
// nobody gives never ends, and fails here. Under Wine on a loaded machine, Wine's installer now
// and then never ends (seen in about one run of this suite in six while other builds ran, and
// not when tried alone): such a run is ended and tried once more. The cases check the whole
// state afterwards, so a run cut off halfway still shows.
DWORD run(const std::string &command_line) {
    for (int attempt = 1;; ++attempt) {
        std::vector<char> line(command_line.begin(), command_line.end());
        line.push_back('\0');
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!start_process(nullptr, line.data(), false, &startup, &process)) {
            ADD_FAILURE() << "cannot start " << command_line << ": error " << GetLastError();
            return 0xFFFFFFFF;
        }
        DWORD code = 0xFFFFFFFF;
        const bool ended = WaitForSingleObject(process.hProcess, 90000) == WAIT_OBJECT_0;
        if (ended) {
            GetExitCodeProcess(process.hProcess, &code);
        } else {
            TerminateProcess(process.hProcess, 0xDEAD);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (ended)
            return code;
        if (attempt == 2 || !under_wine()) {
            ADD_FAILURE() << "did not end: " << command_line;
            return code;
        }
        std::printf("did not end in 90 s, tried once more: %s\n", command_line.c_str());
    }
}

// `options` ends in the installer's action ("/i", "/x"), the package follows it.
DWORD msiexec(const std::string &options, const std::string &msi) {
    return run("msiexec.exe " + options + " \"" + msi + "\" /qn");
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::stringstream list(text);
    for (std::string part; std::getline(list, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The files that the package puts in the suite's folder and in the System directory, by the
// targets that the build had.
const std::vector<std::string> program_files = split(TOLVANIC_MSI_PROGRAM_FILES, ',');
const std::vector<std::string> system_files = split(TOLVANIC_MSI_SYSTEM_FILES, ',');

bool built(const std::string &file) {
    return std::count(program_files.begin(), program_files.end(), file) +
               std::count(system_files.begin(), system_files.end(), file) > 0;
}

const bool has_filter = built("tolvanic_win.dll");

// The features, and the files each installs (shared ones in several).
struct Feature {
    const char *name;
    std::vector<std::string> files;
};
const Feature features[] = {
    {"Filter", {"enlister.exe", "tolvanic_win.dll", "tolvanic-common.txt"}},
    {"Tools", {"tolvanic.exe", "tolvanic-common.txt"}},
    {"Programs", {"RenewCredential.exe", "Configuration.exe", "tolvanic_win.chm", "tolvanic-common.txt"}},
};

std::string installed_path(const std::string &file) {
    const bool in_system = std::count(system_files.begin(), system_files.end(), file) > 0;
    return (in_system ? system_dir() : install_dir) + "\\" + file;
}

std::vector<std::string> shortcuts() {
    std::vector<std::string> names;
    if (built("RenewCredential.exe"))
        names.push_back("Renew Credential.lnk");
    if (built("Configuration.exe"))
        names.push_back("Configuration.lnk");
    if (built("tolvanic_win.chm"))
        names.push_back("Tolvanic Help.lnk");
    return names;
}

// The start-menu folder of the suite: the all-users menu for a per-machine installation (Wine
// puts it in the installing user's menu).
std::string menu_dir() {
    const std::string common = folder(CSIDL_COMMON_PROGRAMS) + "\\Tolvanic";
    return exists(common) ? common : folder(CSIDL_PROGRAMS) + "\\Tolvanic";
}

// Installed products of the suite's name.
std::vector<std::string> installed_products() {
    std::vector<std::string> products;
    char product[39] = {};
    for (DWORD i = 0; MsiEnumProductsA(i, product) == ERROR_SUCCESS; ++i) {
        char name[128] = {};
        DWORD size = sizeof name;
        if (MsiGetProductInfoA(product, INSTALLPROPERTY_INSTALLEDPRODUCTNAME, name, &size) == ERROR_SUCCESS &&
            std::string(name) == "Tolvanic")
            products.push_back(product);
    }
    return products;
}

// Installed products with the suite's upgrade code, by which a newer package finds an older
// one. Wine's installer forgets the upgrade code of both products when it removes the older
// one after the newer is in place (it deletes the code's whole key); Windows forgets only the
// older product's.
std::vector<std::string> related_products() {
    std::vector<std::string> products;
    char product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsA(upgrade_code, 0, i, product) == ERROR_SUCCESS; ++i)
        products.push_back(product);
    return products;
}

// The verbose log of an installation, in the prefix's temporary folder.
std::string temp_dir() {
    char buffer[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, buffer);
    return buffer;
}
const std::string log_path = temp_dir() + "tolvanic-installer-test.log";

// Whether the log holds `text` (written in the system's code page or in UTF-16).
bool log_says(const std::string &text) {
    const std::string log = read_file(log_path).value_or("");
    std::string wide_text;
    for (char c : text)
        wide_text += std::string{c, '\0'};
    return log.find(text) != std::string::npos || log.find(wide_text) != std::string::npos;
}

// A failed installation: 1603 (Wine's installer says 1627 when a custom action failed).
bool failed(DWORD code) { return code == install_failure || (under_wine() && code == ERROR_FUNCTION_FAILED); }

std::string product_version(const std::string &product) {
    char version[64] = {};
    DWORD size = sizeof version;
    MsiGetProductInfoA(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size);
    return version;
}

std::optional<std::string> registry_text(HKEY root, const char *key, const char *name) {
    char text[32768] = {};
    DWORD size = sizeof text;
    if (RegGetValueA(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, text,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::string(text);
}

bool key_exists(HKEY root, const char *path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The system PATH as a list of folders. Wine's installer leaves an empty entry where it took
// one out; Windows' does not: the empty ones are not compared.
std::vector<std::string> system_path() {
    return split(registry_text(HKEY_LOCAL_MACHINE, environment_key, "PATH").value_or(""), ';');
}

bool on_path(const std::vector<std::string> &path) {
    for (const std::string &entry : path)
        if (_stricmp(entry.c_str(), (install_dir + "\\").c_str()) == 0)
            return true;
    return false;
}

// RunAsPPL of the security authority: a DWORD, or none.
void set_lsa_protection(std::optional<DWORD> value) {
    HKEY key = open_lsa();
    ASSERT_NE(key, nullptr);
    if (value)
        RegSetValueExA(key, "RunAsPPL", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&*value), sizeof *value);
    else
        RegDeleteValueA(key, "RunAsPPL");
    RegCloseKey(key);
}

// The policy text the installer writes: Windows line ends.
std::string with_crlf(const char *text) {
    std::string crlf;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            crlf += '\r';
        crlf += *text;
    }
    return crlf;
}

std::string recommended_policy() {
    char *problem = nullptr;
    char *text = recommended_policy_file(system_dir().c_str(), &problem);
    EXPECT_NE(text, nullptr) << (problem ? problem : "");
    std::free(problem);
    const std::string crlf = text != nullptr ? with_crlf(text) : "";
    std::free(text);
    return crlf;
}

std::string pointing_policy(const std::string &shared) {
    char *text = pointing_policy_file(shared.c_str());
    const std::string crlf = text != nullptr ? with_crlf(text) : "";
    std::free(text);
    return crlf;
}

const std::string hand_written = "# kept by hand\r\nmin=disabled,20,12,9,9\r\nmax=64\r\n";

// Everything an installation may change, to compare before and after.
struct SystemState {
    std::optional<Value> packages;
    std::optional<std::string> policy;
    std::vector<std::string> path;
    std::vector<std::string> products;
    bool event_source;
    bool program_folder;
    bool operator==(const SystemState &) const = default;
};

void PrintTo(const SystemState &state, std::ostream *out) {
    *out << "packages ";
    if (state.packages)
        PrintTo(*state.packages, out);
    else
        *out << "absent";
    *out << ", policy " << (state.policy ? std::to_string(state.policy->size()) + " bytes" : "absent")
         << ", " << state.path.size() << " PATH entries, " << state.products.size() << " products, event source "
         << state.event_source << ", program folder " << state.program_folder;
}

SystemState system_state() {
    return SystemState{read_value(), read_file(policy_path), system_path(), installed_products(),
                       key_exists(HKEY_LOCAL_MACHINE, event_source_key), exists(install_dir)};
}

class Installer : public testing::Test {
protected:
    // A system without the suite, whatever an earlier case left.
    void SetUp() override {
        for (const std::string &product : installed_products())
            run("msiexec.exe /x " + product + " /qn");
        // What a failed case left of a removed version.
        for (const char *file : {"enlister.exe", "tolvanic.exe", "RenewCredential.exe", "Configuration.exe",
                                 "tolvanic_win.chm"})
            DeleteFileA((install_dir + "\\" + file).c_str());
        RemoveDirectoryA(install_dir.c_str());
        ASSERT_TRUE(installed_products().empty());
        DeleteFileA(policy_path.c_str());
        set_lsa_protection(std::nullopt);
        write_value(others);
    }
    void TearDown() override { set_lsa_protection(std::nullopt); }

    // The files of the features installed, byte for byte as the package was given them, and
    // none of the others.
    void expect_installed(const std::vector<std::string> &installed = {"Filter", "Tools", "Programs"},
                          const std::string &from = staged) {
        std::vector<std::string> wanted;
        for (const Feature &feature : features)
            if (std::count(installed.begin(), installed.end(), feature.name) > 0)
                wanted.insert(wanted.end(), feature.files.begin(), feature.files.end());
        for (const Feature &feature : features) {
            for (const std::string &file : feature.files) {
                if (!built(file))
                    continue;
                const bool want = std::count(wanted.begin(), wanted.end(), file) > 0;
                const std::optional<std::string> bytes = read_file(installed_path(file));
                EXPECT_EQ(bytes.has_value(), want) << file;
                if (want && bytes) {
                    EXPECT_TRUE(bytes == read_file(from + file)) << file;
                }
            }
        }
        const bool filter = has_filter && std::count(wanted.begin(), wanted.end(), "tolvanic_win.dll") > 0;
        EXPECT_EQ(key_exists(HKEY_LOCAL_MACHINE, event_source_key), filter);
        if (filter) {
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
        const bool programs = std::count(installed.begin(), installed.end(), "Programs") > 0;
        for (const std::string &name : shortcuts())
            EXPECT_EQ(exists(menu_dir() + "\\" + name), programs) << name;
        if (programs && !shortcuts().empty()) {
            // The shortcuts' key path: a value of the machine's.
            DWORD value = 0;
            DWORD size = sizeof value;
            EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvanic", "StartMenu", RRF_RT_REG_DWORD,
                                   nullptr, &value, &size),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(on_path(system_path()), built("tolvanic.exe") && std::count(installed.begin(), installed.end(), "Tools") > 0);
    }

    void expect_removed() {
        EXPECT_FALSE(exists(install_dir));
        for (const std::string &file : system_files)
            EXPECT_FALSE(exists(installed_path(file))) << file;
        EXPECT_FALSE(exists(folder(CSIDL_COMMON_PROGRAMS) + "\\Tolvanic"));
        EXPECT_FALSE(exists(folder(CSIDL_PROGRAMS) + "\\Tolvanic"));
        EXPECT_TRUE(installed_products().empty());
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvanic"));
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "Software\\Tolvanic"));
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, event_source_key));
        EXPECT_FALSE(on_path(system_path()));
    }
};

TEST_F(Installer, InstallsRegistersAndRemovesLeavingThePolicy) {
    const std::vector<std::string> path_before = system_path();
    EXPECT_EQ(msiexec("/i", package), restart_required);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);

    // The first policy is the recommended one, and it loads.
    const std::optional<std::string> policy = read_file(policy_path);
    ASSERT_TRUE(policy);
    EXPECT_EQ(*policy, recommended_policy());
    PolicyParams loaded;
    reset_params(&loaded);
    char *reason = nullptr;
    EXPECT_EQ(load_params(&loaded, &reason, policy_path.c_str()), 0) << (reason ? reason : "");
    std::free(reason);
    free_params(&loaded);

    // The administrator edits it: a repair that rewrites every file of the package keeps the
    // edit and changes no registration (no restart), and removing the suite leaves the policy
    // and the other packages, and asks for the restart that takes the filter out.
    write_file(policy_path, hand_written);
    EXPECT_EQ(msiexec("REINSTALL=ALL REINSTALLMODE=amus /i", package), success);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(system_path(), path_before);
}

TEST_F(Installer, KeepsAnExistingPolicyAndOtherPackagesWhateverTheirCharacters) {
    const Value non_latin{REG_MULTI_SZ, utf16(u"scecli\0пакет\0\0"s)};
    const Value non_latin_and_entry{REG_MULTI_SZ, utf16(u"scecli\0пакет\0tolvanic_win\0\0"s)};
    write_file(policy_path, hand_written);
    write_value(non_latin);
    EXPECT_EQ(msiexec("/i", package), restart_required);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), non_latin_and_entry);

    // Installing again, and a repair that rewrites every file of the package.
    EXPECT_EQ(msiexec("/i", package), success);
    EXPECT_EQ(msiexec("REINSTALL=ALL REINSTALLMODE=amus /i", package), success);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), non_latin_and_entry);

    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_EQ(read_value(), non_latin);
}

// A list that enlister cannot change fails the installation, which leaves the system as it
// was: a failure never looks like success.
TEST_F(Installer, FailsWhenThePackageCannotBeRegistered) {
    const struct {
        Value value;
        const char *reason;  // what enlister says, in the installation's log
    } cases[] = {
        {Value{REG_SZ, wide("scecli\0"s)}, "\"Notification Packages\" is not a multi-string (its type is 1)"},
        {Value{REG_BINARY, wide("scecli\0\0"s)}, "\"Notification Packages\" is not a multi-string (its type is 3)"},
        {multi(std::string(300, 'p') + "\0\0"s), "\"Notification Packages\" is longer than the 512 bytes"},
    };
    for (const auto &[value, reason] : cases) {
        write_value(value);
        const SystemState before = system_state();
        DeleteFileA(log_path.c_str());
        EXPECT_TRUE(failed(msiexec("/l*v \"" + log_path + "\" /i", package)));
        EXPECT_EQ(system_state(), before);
        EXPECT_EQ(read_value(), value);
        EXPECT_TRUE(log_says(reason)) << reason;
        EXPECT_TRUE(log_says("enlister /Install failed with exit code"));
    }
    // Nor is a removal that cannot take the registration out: the suite stays.
    write_value(others);
    EXPECT_EQ(msiexec("/i", package), restart_required);
    const std::vector<std::string> products = installed_products();
    const Value changed{REG_SZ, wide("tolvanic_win\0"s)};
    write_value(changed);
    DeleteFileA(log_path.c_str());
    EXPECT_TRUE(failed(msiexec("/l*v \"" + log_path + "\" /x", package)));
    EXPECT_EQ(read_value(), changed);
    EXPECT_TRUE(log_says("\"Notification Packages\" is not a multi-string (its type is 1)"));
    EXPECT_TRUE(log_says("enlister /Uninstall failed with exit code 4"));
    // Windows keeps the product installed; Wine's rollback of a removal forgets it (see
    // FailedRemovalIsRolledBack).
    write_value(others_and_entry);
    if (!under_wine() || !installed_products().empty()) {
        EXPECT_EQ(installed_products(), products);
    } else {
        EXPECT_EQ(msiexec("/i", package), success);
    }
    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();
}

// The security authority matches package names whatever their case: an entry in capitals is
// the package registered already. The installation keeps it (no second entry, no restart),
// a failed one leaves it, and the removal takes every entry out.
TEST_F(Installer, TakesTheNameInAnyCaseAsTheRegistration) {
    const Value capitals = multi("scecli\0TOLVANIC_WIN\0\0"s);
    write_value(capitals);
    EXPECT_TRUE(failed(msiexec("/i", failing_package)));
    EXPECT_EQ(read_value(), capitals);
    EXPECT_EQ(msiexec("/i", package), success);
    EXPECT_EQ(read_value(), capitals);
    write_value(multi("TOLVANIC_WIN\0scecli\0tolvanic_win\0\0"s));
    EXPECT_EQ(msiexec("/x", package), restart_required);
    EXPECT_EQ(read_value(), multi("scecli\0\0"s));
    expect_removed();
}

TEST_F(Installer, UpgradesAnOlderVersionInPlaceAndRefusesToGoBack) {
    EXPECT_EQ(msiexec("/i", old_package), restart_required);
    std::vector<std::string> products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(product_version(products[0]), "0.0.1");
    EXPECT_EQ(read_value(), others_and_entry);
    DWORD old_value = 0;
    DWORD size = sizeof old_value;
    EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvanic", "OldVersion", RRF_RT_REG_DWORD, nullptr,
                           &old_value, &size),
              ERROR_SUCCESS);
    write_file(policy_path, hand_written);

    // The registration stays as it was: nothing to restart for it.
    EXPECT_EQ(msiexec("/i", package), success);
    products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(product_version(products[0]), TOLVANIC_MSI_VERSION);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_NE(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvanic", "OldVersion", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_SUCCESS)
        << "the older version's value stayed";

    // The older package does not replace the newer one (Wine's installer no longer finds the
    // newer one by its upgrade code, above: there the check is Windows' alone).
    if (!under_wine()) {
        EXPECT_EQ(related_products(), products);
        EXPECT_NE(msiexec("/i", old_package), success);
        EXPECT_EQ(installed_products(), products);
        expect_installed();
        EXPECT_EQ(read_value(), others_and_entry);
    }

    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(read_file(policy_path), hand_written);
}

// An upgrade that drops the filter (the tools alone) takes the older version's registration
// out with the older version.
TEST_F(Installer, UpgradeWithoutTheFilterTakesTheRegistrationOut) {
    EXPECT_EQ(msiexec("/i", old_package), restart_required);
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("ADDLOCAL=Tools /i", package), success);
    EXPECT_EQ(installed_products().size(), 1u);
    expect_installed({"Tools"});
    EXPECT_EQ(read_value(), others);
}

// The package's installation fails once everything is in place: the registration, the first
// policy, the files, the registry and the PATH are undone, and only what this installation
// added: a registration or policy that was there before stays exactly as it was.
TEST_F(Installer, FailedInstallationLeavesWhatWasThere) {
    struct Case {
        const char *what;
        std::optional<Value> packages;
        std::optional<std::string> policy;
    };
    const Case cases[] = {
        {"nothing of the suite", others, std::nullopt},
        {"no list at all", std::nullopt, std::nullopt},
        {"registered by hand", others_and_entry, std::nullopt},
        {"registered by hand, alone", entry_alone, hand_written},
        {"a policy of the administrator's", others, hand_written},
    };
    for (const Case &c : cases) {
        write_value(c.packages);
        put_policy(c.policy);
        const SystemState before = system_state();
        EXPECT_TRUE(failed(msiexec("/i", failing_package))) << c.what;
        EXPECT_EQ(system_state(), before) << c.what;
        expect_removed();
        EXPECT_EQ(read_value(), c.packages) << c.what;
        EXPECT_EQ(read_file(policy_path), c.policy) << c.what;
    }
}

// An upgrade that fails leaves the older version installed and registered: it is removed only
// once the newer one is in place.
TEST_F(Installer, FailedUpgradeLeavesTheOlderVersion) {
    EXPECT_EQ(msiexec("/i", old_package), restart_required);
    const std::vector<std::string> products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    write_file(policy_path, hand_written);
    const std::vector<std::string> path_before = system_path();

    EXPECT_TRUE(failed(msiexec("/i", failing_package)));
    EXPECT_EQ(installed_products(), products);
    EXPECT_EQ(product_version(products[0]), "0.0.1");
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(read_file(policy_path), hand_written);
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvanic")) << "the older version's value is gone";
    if (!under_wine()) {
        // Windows puts back every file that the failed installation replaced.
        EXPECT_EQ(related_products(), products);
        expect_installed({"Filter", "Tools", "Programs"}, old_staged);
        EXPECT_EQ(system_path(), path_before);
    } else {
        // Wine's rollback deletes the files of the components that both versions share rather
        // than put the older ones back: installed again, the older version is whole.
        EXPECT_EQ(msiexec("REINSTALL=ALL REINSTALLMODE=amus /i", old_package), success);
        expect_installed({"Filter", "Tools", "Programs"}, old_staged);
        EXPECT_EQ(read_value(), others_and_entry);
    }

    EXPECT_EQ(msiexec("/x", old_package), restart_required);
    expect_removed();
    EXPECT_EQ(read_value(), others);
}

// A removal that fails after enlister took the package off the list puts it back.
TEST_F(Installer, FailedRemovalIsRolledBack) {
    EXPECT_EQ(msiexec("/i", failing_removal_package), restart_required);
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_TRUE(failed(msiexec("FAIL_REMOVAL=1 /x", failing_removal_package)));
    EXPECT_EQ(read_value(), others_and_entry);
    // Windows keeps the product installed as well; Wine's rollback of a removal keeps the
    // files but forgets the product. Installed once more, it is removed cleanly either way.
    if (installed_products().empty()) {
        EXPECT_EQ(msiexec("/i", failing_removal_package), success);
    }
    EXPECT_EQ(msiexec("/x", failing_removal_package), restart_required);
    expect_removed();
    EXPECT_EQ(read_value(), others);
}

// Features: the filter and the tool alone make a Server Core installation; a feature removed
// later takes its part with it, the registration with the filter.
TEST_F(Installer, InstallsTheFeaturesAskedFor) {
    EXPECT_EQ(msiexec("ADDLOCAL=Filter,Tools /i", package), restart_required);
    expect_installed({"Filter", "Tools"});
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(read_file(policy_path), recommended_policy());

    EXPECT_EQ(msiexec("REMOVE=Filter /i", package), restart_required);
    expect_installed({"Tools"});
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(msiexec("ADDLOCAL=Filter,Programs /i", package), restart_required);
    expect_installed({"Filter", "Tools", "Programs"});
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();

    // Without the filter nothing is registered, and nothing needs a restart.
    EXPECT_EQ(msiexec("ADDLOCAL=Tools,Programs /i", package), success);
    expect_installed({"Tools", "Programs"});
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(msiexec("/x", package), success);
    expect_removed();
}

// The restart that a changed registration needs is Windows Installer's own: 3010 unattended,
// and no program of the suite restarts or asks. REBOOT=ReallySuppress still says that a
// restart is needed, and starts none.
TEST_F(Installer, AsksForTheRestartTheStandardWay) {
    EXPECT_EQ(msiexec("REBOOT=ReallySuppress /i", package), restart_required);
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("REBOOT=ReallySuppress /x", package), restart_required);
    EXPECT_EQ(read_value(), others);
    // Unattended with nothing given, the package suppresses the restart itself (the log shows
    // the property as the installation ended); a REBOOT of the administrator's stays as given.
    DeleteFileA(log_path.c_str());
    EXPECT_EQ(msiexec("/l*v \"" + log_path + "\" /i", package), restart_required);
    EXPECT_TRUE(log_says("Property(S): REBOOT = ReallySuppress"));
    DeleteFileA(log_path.c_str());
    EXPECT_EQ(msiexec("REBOOT=Suppress /l*v \"" + log_path + "\" /x", package), restart_required);
    EXPECT_TRUE(log_says("Property(S): REBOOT = Suppress\r\n") || log_says("Property(S): REBOOT = Suppress\n"));
    EXPECT_EQ(read_value(), others);
}

// Whether an installation restarts the computer, from the package's own rows: its condition
// for suppressing the restart is evaluated by the system's installer in a session of the
// package, for each way of running it, and the outcome follows Windows Installer's documented
// rules for REBOOT and ScheduleReboot (which Wine's installer does not follow: it never
// restarts). A changed registration is what makes ScheduleReboot run (its condition, read
// from the table in installer_tables).
enum class Restart { none, needed, started, prompted };

const char *restart_name(Restart restart) {
    switch (restart) {
    case Restart::none: return "0, no restart";
    case Restart::needed: return "3010, restart needed and not started";
    case Restart::started: return "1641, restarted";
    case Restart::prompted: return "the installer's own Yes/No prompt";
    }
    return "?";
}

std::string sequence_condition(MSIHANDLE session, const char *action) {
    const MSIHANDLE database = MsiGetActiveDatabase(session);
    MSIHANDLE view = 0, record = 0;
    const std::string query =
        std::string("SELECT `Condition` FROM `InstallExecuteSequence` WHERE `Action` = '") + action + "'";
    std::string condition = "<no row>";
    if (MsiDatabaseOpenViewA(database, query.c_str(), &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        char text[1024] = {};
        DWORD size = sizeof text;
        MsiRecordGetStringA(record, 1, text, &size);
        condition = text;
        MsiCloseHandle(record);
    }
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    return condition;
}

TEST(RestartDecision, NoRunRestartsUnlessTheAdministratorAsks) {
    struct Case {
        const char *run;  // as an administrator would type it
        int ui_level;     // UILevel: 2 /qn, 3 /qb, 4 /qr, 5 full
        const char *allow_restart, *reboot;
        bool registration_changes;
        Restart expected;
    };
    const Case cases[] = {
        {"/qn", 2, "", "", true, Restart::needed},
        {"/qn, nothing changes", 2, "", "", false, Restart::none},
        {"/qb", 3, "", "", true, Restart::needed},
        {"/qr", 4, "", "", true, Restart::needed},
        {"/qn ALLOWRESTART=1", 2, "1", "", true, Restart::started},
        {"/qn ALLOWRESTART=1, nothing changes", 2, "1", "", false, Restart::none},
        {"/qn ALLOWRESTART=0", 2, "0", "", true, Restart::needed},
        {"/qn ALLOWRESTART=yes", 2, "yes", "", true, Restart::needed},
        {"/qn ALLOWRESTART=1 REBOOT=ReallySuppress", 2, "1", "ReallySuppress", true, Restart::needed},
        {"/qn REBOOT=ReallySuppress", 2, "", "ReallySuppress", true, Restart::needed},
        {"/qn /forcerestart (REBOOT=Force)", 2, "", "Force", false, Restart::started},
        {"full interface", 5, "", "", true, Restart::prompted},
        {"full interface, REBOOT=ReallySuppress", 5, "", "ReallySuppress", true, Restart::needed},
        {"/qb with a flag added (UILevel 131)", 131, "", "", true, Restart::needed},
    };
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MSIHANDLE session = 0;
    ASSERT_EQ(MsiOpenPackageA(package.c_str(), &session), static_cast<UINT>(ERROR_SUCCESS)) << package;
    const std::string suppress = sequence_condition(session, "SuppressRestart");
    char action[64] = {}, target[64] = {};
    {
        const MSIHANDLE database = MsiGetActiveDatabase(session);
        MSIHANDLE view = 0, record = 0;
        ASSERT_EQ(MsiDatabaseOpenViewA(database,
                                       "SELECT `Source`, `Target` FROM `CustomAction` WHERE `Action` = 'SuppressRestart'",
                                       &view),
                  static_cast<UINT>(ERROR_SUCCESS));
        ASSERT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_SUCCESS));
        ASSERT_EQ(MsiViewFetch(view, &record), static_cast<UINT>(ERROR_SUCCESS));
        DWORD size = sizeof action;
        MsiRecordGetStringA(record, 1, action, &size);
        size = sizeof target;
        MsiRecordGetStringA(record, 2, target, &size);
        MsiCloseHandle(record);
        MsiCloseHandle(view);
        MsiCloseHandle(database);
    }
    EXPECT_STREQ(action, "REBOOT");
    EXPECT_STREQ(target, "ReallySuppress");
    for (const Case &c : cases) {
        MsiSetPropertyA(session, "UILevel", std::to_string(c.ui_level).c_str());
        MsiSetPropertyA(session, "ALLOWRESTART", c.allow_restart);
        MsiSetPropertyA(session, "REBOOT", c.reboot);
        const MSICONDITION suppressed = MsiEvaluateConditionA(session, suppress.c_str());
        ASSERT_NE(suppressed, MSICONDITION_ERROR) << suppress;
        const std::string reboot = suppressed == MSICONDITION_TRUE ? "ReallySuppress" : c.reboot;
        // REBOOT goes by its first letter: Force, Suppress (the prompt at the end), ReallySuppress.
        Restart outcome;
        if (reboot[0] == 'F')
            outcome = c.ui_level == 5 ? Restart::prompted : Restart::started;
        else if (!c.registration_changes)
            outcome = Restart::none;
        else if (reboot[0] == 'R' || reboot[0] == 'S')
            outcome = Restart::needed;
        else
            outcome = c.ui_level == 5 ? Restart::prompted : Restart::started;
        EXPECT_STREQ(restart_name(outcome), restart_name(c.expected)) << c.run << "; condition " << suppress;
    }
    MsiCloseHandle(session);
}

// A window of the installation whose texts hold `wanted`, or none.
struct Search {
    const char *wanted;
    HWND window = nullptr;
    std::string text;
};

BOOL CALLBACK collect_text(HWND window, LPARAM parameter) {
    char text[2048] = {};
    GetWindowTextA(window, text, sizeof text);
    reinterpret_cast<std::string *>(parameter)->append(text).append("\n");
    return TRUE;
}

BOOL CALLBACK find_window(HWND window, LPARAM parameter) {
    Search &search = *reinterpret_cast<Search *>(parameter);
    if (!IsWindowVisible(window))
        return TRUE;
    std::string text;
    collect_text(window, reinterpret_cast<LPARAM>(&text));
    EnumChildWindows(window, collect_text, reinterpret_cast<LPARAM>(&text));
    if (text.find(search.wanted) != std::string::npos) {
        search.window = window;
        search.text = text;
        return FALSE;
    }
    return TRUE;
}

// Runs the installer with a user interface; answers the first window that shows `wanted`
// with `answer` (a button), and returns the exit code and the window's texts.
std::pair<DWORD, std::string> run_with_interface(const std::string &command, const char *wanted, int answer) {
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!start_process(nullptr, line.data(), false, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << command << ": error " << GetLastError();
        return {0xFFFFFFFF, ""};
    }
    Search search{wanted, nullptr, {}};
    for (int i = 0; i < 1200 && search.window == nullptr; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
    }
    if (search.window != nullptr)
        PostMessageA(search.window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(search.window, answer)));
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "the installation did not end: " << command;
    }
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {code, search.text};
}

// With a user interface, no program of the suite asks about a restart: that is the system
// installer's to do (its own prompt on Windows).
TEST_F(Installer, NoProgramOfTheSuiteAsksForARestart) {
    for (const char *level : {"/qr", "/qb"}) {
        const auto [code, text] =
            run_with_interface("msiexec.exe /i \"" + package + "\" " + level, "Restart is required", IDNO);
        EXPECT_EQ(text, "") << level << ": enlister asked";
        EXPECT_EQ(code, restart_required) << level;
        expect_installed();
        EXPECT_EQ(run("msiexec.exe /x \"" + package + "\" " + level), restart_required);
        expect_removed();
    }
}

// The installer's own interface, with the full interface (msiexec /i without /q): a visible
// dialog of the installation whose controls hold `text`, waiting up to 60 s.
HWND dialog_showing(const char *text) {
    HWND found = nullptr;
    driver::eventually(
        [&] {
            for (HWND window : driver::windows_of(0))
                for (const driver::ControlInfo &control : driver::controls_of(window))
                    if (control.visible && control.text.find(text) != std::string::npos) {
                        found = window;
                        return true;
                    }
            return false;
        },
        1200);
    return found;
}

// Clicks the dialog's button of this text, as a mouse click would.
bool click(HWND dialog, const char *button_text) {
    struct Search {
        const char *text;
        HWND button;
    } search{button_text, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM parameter) -> BOOL {
            auto &s = *reinterpret_cast<Search *>(parameter);
            if (driver::text_of(child) != s.text)
                return TRUE;
            s.button = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.button == nullptr)
        return false;
    PostMessageA(search.button, BM_CLICK, 0, 0);
    return true;
}

const std::string screenshots = windows_path(TOLVANIC_MSI_SCREENSHOTS "/");

// Welcome, the features, progress and finish; the picture of each lands in screenshots/.
TEST_F(Installer, FullInterfaceWelcomesOffersTheFeaturesAndFinishes) {
    driver::prefer_unmanaged_windows();
    CreateDirectoryA(screenshots.c_str(), nullptr);
    driver::Process setup = driver::launch(system_dir() + "\\msiexec.exe", "/i \"" + package + "\"");
    ASSERT_NE(setup.handle, nullptr);
    HWND welcome = dialog_showing("Welcome to the setup of Tolvanic");
    ASSERT_NE(welcome, nullptr) << "no welcome";
    EXPECT_EQ(driver::text_of(welcome), "Tolvanic Setup");
    driver::screenshot(welcome, screenshots + "installer_welcome.png");
    EXPECT_TRUE(click(welcome, "&Next"));

    HWND choice = dialog_showing("Choose the features");
    ASSERT_NE(choice, nullptr) << "no features";
    bool tree = false;
    for (const driver::ControlInfo &control : driver::controls_of(choice))
        tree = tree || control.class_name == "SysTreeView32";
    EXPECT_TRUE(tree) << "the features are not in a tree";
    driver::screenshot(choice, screenshots + "installer_features.png");
    EXPECT_TRUE(click(choice, "&Install"));

    HWND finish = dialog_showing("Tolvanic is set up");
    ASSERT_NE(finish, nullptr) << "no finish";
    driver::screenshot(finish, screenshots + "installer_finish.png");
    EXPECT_TRUE(click(finish, "&Finish"));
    DWORD code = 0;
    EXPECT_TRUE(driver::wait_exit(setup, 60000, &code));
    driver::close(setup);
    EXPECT_EQ(code, restart_required);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("/x", package), restart_required);
    expect_removed();
}

// Cancel on the welcome changes nothing and says so.
TEST_F(Installer, FullInterfaceCancelledChangesNothing) {
    driver::prefer_unmanaged_windows();
    const SystemState before = system_state();
    driver::Process setup = driver::launch(system_dir() + "\\msiexec.exe", "/i \"" + package + "\"");
    ASSERT_NE(setup.handle, nullptr);
    HWND welcome = dialog_showing("Welcome to the setup of Tolvanic");
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(click(welcome, "Cancel"));
    HWND cancelled = dialog_showing("Setup was cancelled");
    ASSERT_NE(cancelled, nullptr);
    driver::screenshot(cancelled, screenshots + "installer_cancelled.png");
    EXPECT_TRUE(click(cancelled, "&Finish"));
    DWORD code = 0;
    EXPECT_TRUE(driver::wait_exit(setup, 60000, &code));
    driver::close(setup);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(system_state(), before);
}

// A refusal with the full interface: its message in the installer's error dialog, then the
// failed run's end, which says that everything was undone; nothing changed.
TEST_F(Installer, FullInterfaceShowsARefusalAndTheFailedEnd) {
    driver::prefer_unmanaged_windows();
    set_lsa_protection(1);
    const SystemState before = system_state();
    driver::Process setup = driver::launch(system_dir() + "\\msiexec.exe", "/i \"" + package + "\"");
    ASSERT_NE(setup.handle, nullptr);
    HWND welcome = dialog_showing("Welcome to the setup of Tolvanic");
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(click(welcome, "&Next"));
    HWND choice = dialog_showing("Choose the features");
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(click(choice, "&Install"));
    HWND refusal = dialog_showing("ALLOWPROTECTEDLSA=1");
    ASSERT_NE(refusal, nullptr) << "the refusal is not shown";
    driver::screenshot(refusal, screenshots + "installer_refusal.png");
    EXPECT_TRUE(click(refusal, "OK"));
    HWND failed_end = dialog_showing("what it had done was undone");
    ASSERT_NE(failed_end, nullptr);
    driver::screenshot(failed_end, screenshots + "installer_failed.png");
    EXPECT_TRUE(click(failed_end, "&Finish"));
    DWORD code = 0;
    EXPECT_TRUE(driver::wait_exit(setup, 60000, &code));
    driver::close(setup);
    EXPECT_EQ(code, install_failure);
    EXPECT_EQ(system_state(), before);
}

// A security authority that runs as a protected process would not load the package: the
// installation refuses to register it, says why, and changes nothing, unless told to go on
// (or the filter is left out).
TEST_F(Installer, RefusesToRegisterUnderAProtectedSecurityAuthority) {
    set_lsa_protection(1);
    const SystemState before = system_state();
    EXPECT_TRUE(failed(msiexec("/i", package)));
    EXPECT_EQ(system_state(), before);

    const auto [code, text] = run_with_interface("msiexec.exe /i \"" + package + "\" /qb", "protected process", IDOK);
    EXPECT_TRUE(failed(code));
    EXPECT_NE(text.find("ALLOWPROTECTEDLSA=1"), std::string::npos) << text;
    EXPECT_EQ(system_state(), before);

    EXPECT_EQ(msiexec("ADDLOCAL=Tools,Programs /i", package), success);
    expect_installed({"Tools", "Programs"});
    EXPECT_EQ(read_value(), others);
    EXPECT_EQ(msiexec("/x", package), success);

    set_lsa_protection(2);
    EXPECT_EQ(msiexec("ALLOWPROTECTEDLSA=1 /i", package), restart_required);
    expect_installed();
    EXPECT_EQ(read_value(), others_and_entry);
    EXPECT_EQ(msiexec("/x", package), restart_required);

    // Off, or not a DWORD: not protected.
    set_lsa_protection(0);
    EXPECT_EQ(msiexec("/i", package), restart_required);
    EXPECT_EQ(msiexec("/x", package), restart_required);
    HKEY key = open_lsa();
    ASSERT_NE(key, nullptr);
    RegSetValueExA(key, "RunAsPPL", 0, REG_SZ, reinterpret_cast<const BYTE *>("1"), 2);
    RegCloseKey(key);
    EXPECT_EQ(msiexec("/i", package), restart_required);
    EXPECT_EQ(read_value(), others_and_entry);
}

// One policy for the domain: a folder on the local disk stands in for the replicated one.
class SharedPolicy : public Installer {
protected:
    void SetUp() override {
        Installer::SetUp();
        CreateDirectoryA(standin.c_str(), nullptr);
        CreateDirectoryA((standin + "\\Tolvanic").c_str(), nullptr);
        write_file(shared, shared_text);
    }
    void TearDown() override {
        DeleteFileA(shared.c_str());
        Installer::TearDown();
    }

    const std::string standin = "C:\\sysvol-standin";
    const std::string shared = standin + "\\Tolvanic\\tolvanic.conf";
    const std::string shared_text = "# the domain's policy\r\nmin=disabled,24,13,10,9\r\nmax=80\r\n";
};

TEST_F(SharedPolicy, WritesAPolicyFileThatNamesTheSharedOne) {
    EXPECT_EQ(msiexec("SHAREDPOLICY=" + shared + " /i", package), restart_required);
    expect_installed();
    EXPECT_EQ(read_file(policy_path), pointing_policy(shared));
    EXPECT_EQ(read_file(shared), shared_text);

    // The local file loads the shared policy, and follows its changes.
    const auto loaded_min = [&] {
        PolicyParams params;
        reset_params(&params);
        char *reason = nullptr;
        EXPECT_EQ(load_params(&params, &reason, policy_path.c_str()), 0) << (reason ? reason : "");
        std::free(reason);
        const int min = params.quality.min[1];
        free_params(&params);
        return min;
    };
    EXPECT_EQ(loaded_min(), 24);
    write_file(shared, "min=disabled,30,13,10,9\r\n");
    EXPECT_EQ(loaded_min(), 30);

    // Installed again with the same property (an upgrade, a repair, a deployment run once more),
    // the pointing file is kept.
    EXPECT_EQ(msiexec("SHAREDPOLICY=" + shared + " REINSTALL=ALL REINSTALLMODE=amus /i", package), success);
    EXPECT_EQ(read_file(policy_path), pointing_policy(shared));
    EXPECT_EQ(msiexec("/x", package), restart_required);
    EXPECT_EQ(read_file(policy_path), pointing_policy(shared));

    // A second installation on a controller whose file names the shared policy (in other
    // letter case) goes ahead.
    std::string upper = shared;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(msiexec("SHAREDPOLICY=" + upper + " /i", package), restart_required);
    EXPECT_EQ(read_file(policy_path), pointing_policy(shared));
}

// A failed installation takes the pointing file it wrote away again.
TEST_F(SharedPolicy, FailedInstallationTakesThePointingFileAway) {
    const SystemState before = system_state();
    EXPECT_TRUE(failed(msiexec("SHAREDPOLICY=" + shared + " /i", failing_package)));
    EXPECT_EQ(system_state(), before);
    EXPECT_FALSE(exists(policy_path));
    EXPECT_EQ(read_file(shared), shared_text);
}

// A shared policy that the filter package could not use refuses the installation before
// anything changes, and says why.
TEST_F(SharedPolicy, RefusesWhatTheFilterCouldNotUse) {
    struct Case {
        const char *what;
        std::string property;
        std::optional<std::string> local;
        const char *said;
    };
    const Case cases[] = {
        {"network path", "\\\\server\\share\\tolvanic.conf", std::nullopt, "local disk"},
        {"relative path", "Tolvanic\\tolvanic.conf", std::nullopt, "local disk"},
        {"missing file", standin + "\\Tolvanic\\missing.conf", std::nullopt, "missing.conf"},
        {"no such drive", "Q:\\Tolvanic\\tolvanic.conf", std::nullopt, "fixed disk"},
        {"folder", standin + "\\Tolvanic", std::nullopt, "Error opening"},
        {"a policy of its own here", shared, hand_written, "holds a policy of its own"},
        {"a file naming another", shared, pointing_policy(standin + "\\other.conf"), "holds a policy of its own"},
    };
    for (const Case &c : cases) {
        put_policy(c.local);
        const SystemState before = system_state();
        EXPECT_TRUE(failed(msiexec("SHAREDPOLICY=\"" + c.property + "\" /i", package))) << c.what;
        EXPECT_EQ(system_state(), before) << c.what;
        const auto [code, text] = run_with_interface(
            "msiexec.exe SHAREDPOLICY=\"" + c.property + "\" /i \"" + package + "\" /qb", "shared policy", IDOK);
        EXPECT_TRUE(failed(code)) << c.what;
        EXPECT_NE(text.find(c.said), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(system_state(), before) << c.what;
    }
    // A shared file that does not load.
    put_policy(std::nullopt);
    write_file(shared, "min=nonsense\r\n");
    EXPECT_TRUE(failed(msiexec("SHAREDPOLICY=" + shared + " /i", package)));
    EXPECT_FALSE(exists(policy_path));
    EXPECT_TRUE(installed_products().empty());
}

}  // namespace
