// The installer's own custom actions, run by Windows Installer from the package's Binary table:
// what the installation must find out about the system before it changes anything, and the
// first policy file, written on the computer being installed (its System directory is only
// known there), and enlister's registration, run here so that what fails reaches the
// installation's log. Nothing here is part of a program of the suite.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/load.h"
#include "engine/params.h"
#include "enlister/packages.h"
#include "enlister/program.h"
#include "enlister/system_win32.h"
#include "installer/first_policy.h"

namespace {

const wchar_t lsa_key[] = L"SYSTEM\\CurrentControlSet\\Control\\Lsa";
const wchar_t packages_value[] = L"Notification Packages";

// A property's value, or an empty text when it has none or cannot be read.
std::wstring property(MSIHANDLE install, const wchar_t *name) {
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
        return {};
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size);
    return value;
}

// A line in the installation's log.
void log(MSIHANDLE install, const std::wstring &text) {
    const MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0)
        return;
    MsiRecordSetStringW(record, 0, L"Tolvanic: [1]");
    MsiRecordSetStringW(record, 1, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

std::wstring from_8bit(const std::string &text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The text in the system's 8-bit code page, as the policy engine opens files; false when a
// character has no exact counterpart there.
bool to_8bit(const std::wstring &text, std::string &out) {
    if (text.empty()) {
        out.clear();
        return true;
    }
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy)
        return false;
    out.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        length, nullptr, &lossy);
    return !lossy && std::memchr(out.data(), '\0', out.size()) == nullptr;
}

// Reads a value of the security authority's key, of any length; the system's result.
LSTATUS read_lsa_value(const wchar_t *name, DWORD &type, std::vector<unsigned char> &bytes) {
    HKEY key = nullptr;
    if (const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, lsa_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
        opened != ERROR_SUCCESS)
        return opened;
    LSTATUS result = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 4 && result == ERROR_MORE_DATA; ++attempt) {
        DWORD size = static_cast<DWORD>(bytes.size());
        result = RegQueryValueExW(key, name, nullptr, &type, bytes.empty() ? nullptr : bytes.data(), &size);
        if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && bytes.empty() && size > 0)) {
            bytes.resize(size);
            result = ERROR_MORE_DATA;
        } else if (result == ERROR_SUCCESS) {
            bytes.resize(size);
        }
    }
    RegCloseKey(key);
    return result;
}

// enlister's calls, with its report in the installation's log (a program run by the installer
// has no standard error that anyone reads). No question is ever asked.
class InstallationSystem : public Win32System {
public:
    explicit InstallationSystem(MSIHANDLE install) : install_(install) {}
    void report(const char *line) override { log(install_, from_8bit(line)); }
    bool ask_yes_no(const char *, const char *) override { return false; }

private:
    MSIHANDLE install_;
};

// Runs enlister's command `word` as enlister.exe would; the action fails with its exit code.
UINT run_enlister_word(MSIHANDLE install, const char *word) {
    InstallationSystem system(install);
    const int code = run_enlister(system, word);
    const std::wstring command = L"enlister " + from_8bit(word);
    if (code != exit_done) {
        log(install, command + L" failed with exit code " + std::to_wstring(code));
        return ERROR_INSTALL_FAILURE;
    }
    log(install, command + L": done");
    return ERROR_SUCCESS;
}

// No exception (memory running out) leaves an action into the installer: the action fails.
template <typename Action>
UINT guarded(MSIHANDLE install, Action action) {
    try {
        return action();
    } catch (...) {
        log(install, L"an action ran out of memory");
        return ERROR_INSTALL_FAILURE;
    }
}

// The policy file's path and the text to put there, from the deferred action's data:
// "<System directory>|<shared policy file or nothing>".
struct PolicyPlan {
    std::wstring path;
    std::string text;  // Windows line ends
    std::wstring problem;
};

PolicyPlan plan_policy(MSIHANDLE install) {
    PolicyPlan plan;
    const std::wstring data = property(install, L"CustomActionData");
    const std::size_t bar = data.find(L'|');
    std::wstring directory = data.substr(0, bar);
    const std::wstring shared = bar == std::wstring::npos ? L"" : data.substr(bar + 1);
    if (directory.empty()) {
        plan.problem = L"the System directory is not known";
        return plan;
    }
    if (directory.back() != L'\\')
        directory += L'\\';
    plan.path = directory + L"tolvanic.conf";
    std::string directory_8bit, shared_8bit;
    if (!to_8bit(directory, directory_8bit) || !to_8bit(shared, shared_8bit)) {
        plan.problem = L"a path cannot be written in the system's code page";
        return plan;
    }
    char *problem = nullptr;
    char *text = shared.empty() ? recommended_policy_file(directory_8bit.c_str(), &problem)
                                : pointing_policy_file(shared_8bit.c_str());
    if (text == nullptr) {
        plan.problem = problem != nullptr ? from_8bit(problem) : L"no memory left";
        std::free(problem);
        return plan;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            plan.text += '\r';
        plan.text += *p;
    }
    std::free(text);
    return plan;
}

std::wstring error_text(DWORD error) {
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : L"error " + std::to_wstring(error);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

// The whole file, or false when it cannot be read (or is larger than any policy file).
bool read_file(const std::wstring &path, std::string &bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool read = GetFileSizeEx(file, &size) && size.QuadPart <= (1 << 20);
    if (read) {
        bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        read = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                                 got == bytes.size());
    }
    CloseHandle(file);
    return read;
}

}  // namespace

// Sets TolvanicRegistered when the security authority's package list names the filter package
// already: then this installation did not add it, and its rollback must not take it out.
// Sets TolvanicListAbsent when there is no list at all, which a rollback leaves absent again.
extern "C" UINT __stdcall FindRegistration(MSIHANDLE install) {
    return guarded(install, [&] {
        DWORD type = REG_NONE;
        std::vector<unsigned char> bytes;
        const LSTATUS result = read_lsa_value(packages_value, type, bytes);
        if (result == ERROR_SUCCESS && type == REG_MULTI_SZ && value_names_package(bytes.data(), bytes.size())) {
            MsiSetPropertyW(install, L"TolvanicRegistered", L"1");
            log(install, L"the filter package is registered already");
        } else if (result == ERROR_FILE_NOT_FOUND) {
            MsiSetPropertyW(install, L"TolvanicListAbsent", L"1");
            log(install, L"the security authority has no package list yet");
        }
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Rollback, after enlister's: where there was no package list before the installation, the
// empty list that taking the entry out leaves is taken away too.
extern "C" UINT __stdcall ForgetEmptyList(MSIHANDLE install) {
    return guarded(install, [&] {
        DWORD type = REG_NONE;
        std::vector<unsigned char> bytes;
        const bool empty = read_lsa_value(packages_value, type, bytes) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
                           (bytes.empty() || (bytes.size() == 2 && bytes[0] == 0 && bytes[1] == 0));
        HKEY key = nullptr;
        if (empty && RegOpenKeyExW(HKEY_LOCAL_MACHINE, lsa_key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
                         ERROR_SUCCESS) {
            RegDeleteValueW(key, packages_value);
            RegCloseKey(key);
            log(install, L"took the empty package list away again");
        }
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Sets LsaRunsProtected when the security authority is set to run as a protected process
// (RunAsPPL, a DWORD other than 0), which loads only packages signed by Microsoft.
extern "C" UINT __stdcall FindLsaProtection(MSIHANDLE install) {
    return guarded(install, [&] {
        DWORD type = REG_NONE;
        std::vector<unsigned char> bytes;
        if (read_lsa_value(L"RunAsPPL", type, bytes) == ERROR_SUCCESS && type == REG_DWORD &&
            bytes.size() == sizeof(DWORD)) {
            DWORD value = 0;
            std::memcpy(&value, bytes.data(), sizeof value);
            if (value != 0) {
                MsiSetPropertyW(install, L"LsaRunsProtected", L"1");
                log(install, L"the security authority runs as a protected process (RunAsPPL)");
            }
        }
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Checks SHAREDPOLICY, when given, before anything changes: a full local path to a policy file
// that loads, and, where a policy file exists already, one that names it. SharedPolicyProblem
// says what is wrong, for the action that refuses the installation.
extern "C" UINT __stdcall CheckSharedPolicy(MSIHANDLE install) {
    return guarded(install, [&] {
        const std::wstring shared = property(install, L"SHAREDPOLICY");
        if (shared.empty())
            return static_cast<UINT>(ERROR_SUCCESS);
        std::wstring problem;
        std::string path;
        if (!to_8bit(shared, path)) {
            problem = L"The path of the shared policy file holds a character that the system's code page "
                      L"cannot represent.";
        } else if (const char *rule = shared_policy_path_problem(path.c_str())) {
            problem = from_8bit(rule);
        } else if (GetDriveTypeW(shared.substr(0, 3).c_str()) != DRIVE_FIXED) {
            problem = L"The shared policy file must be on a fixed disk of this computer (not a network, removable "
                      L"or RAM drive): the filter package reads its policy only from there.";
        } else {
            PolicyParams params;
            reset_params(&params);
            char *reason = nullptr;
            if (load_params(&params, &reason, path.c_str()) != 0)
                problem = reason != nullptr ? from_8bit(reason) + L"." : L"No memory left to read it.";
            std::free(reason);
            free_params(&params);
        }
        if (problem.empty()) {
            std::wstring local = property(install, L"System64Folder");
            if (!local.empty() && local.back() != L'\\')
                local += L'\\';
            local += L"tolvanic.conf";
            std::string existing;
            if (GetFileAttributesW(local.c_str()) != INVALID_FILE_ATTRIBUTES &&
                (!read_file(local, existing) || !names_shared_policy(existing.data(), existing.size(), path.c_str())))
                problem = local + L" holds a policy of its own, which the installation never replaces. Replace "
                                  L"it by hand with a file that names the shared policy, or install without "
                                  L"SHAREDPOLICY.";
        }
        if (!problem.empty()) {
            const std::wstring message = L"Tolvanic cannot use the shared policy file " + shared + L": " + problem;
            MsiSetPropertyW(install, L"SharedPolicyProblem", message.c_str());
            log(install, message);
        }
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Deferred: puts the first policy file in place, unless one exists (it is never replaced):
// written beside it and moved into place in one step that fails when a file is there.
extern "C" UINT __stdcall WritePolicy(MSIHANDLE install) {
    return guarded(install, [&] {
        const PolicyPlan plan = plan_policy(install);
        if (!plan.problem.empty()) {
            log(install, L"the policy file cannot be written: " + plan.problem);
            return static_cast<UINT>(ERROR_INSTALL_FAILURE);
        }
        if (GetFileAttributesW(plan.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            log(install, plan.path + L" exists and is kept as it is");
            return static_cast<UINT>(ERROR_SUCCESS);
        }
        const std::wstring temp = plan.path + L".install.tmp";
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = ERROR_SUCCESS;
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
        } else {
            DWORD written = 0;
            if (!WriteFile(file, plan.text.data(), static_cast<DWORD>(plan.text.size()), &written, nullptr) ||
                written != plan.text.size() || !FlushFileBuffers(file))
                error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
            if (!CloseHandle(file) && error == ERROR_SUCCESS)
                error = GetLastError();
            if (error == ERROR_SUCCESS && !MoveFileExW(temp.c_str(), plan.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
                error = GetLastError();
                if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                    DeleteFileW(temp.c_str());
                    log(install, plan.path + L" appeared meanwhile and is kept as it is");
                    return static_cast<UINT>(ERROR_SUCCESS);
                }
            }
            if (error != ERROR_SUCCESS)
                DeleteFileW(temp.c_str());
        }
        if (error != ERROR_SUCCESS) {
            log(install, L"cannot write " + plan.path + L": " + error_text(error));
            return static_cast<UINT>(ERROR_INSTALL_FAILURE);
        }
        log(install, L"wrote " + plan.path);
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Rollback of WritePolicy: takes the policy file away again, but only while it holds exactly
// what WritePolicy writes, so that no file of the administrator's is ever lost.
extern "C" UINT __stdcall UndoPolicy(MSIHANDLE install) {
    return guarded(install, [&] {
        const PolicyPlan plan = plan_policy(install);
        std::string bytes;
        if (plan.problem.empty() && read_file(plan.path, bytes) && bytes == plan.text) {
            DeleteFileW(plan.path.c_str());
            log(install, L"removed " + plan.path);
        }
        return static_cast<UINT>(ERROR_SUCCESS);
    });
}

// Deferred, as the system account: enlister's words in the installation script. Each rollback
// action undoes what the action after it does.
extern "C" UINT __stdcall Register(MSIHANDLE install) {
    return guarded(install, [&] { return run_enlister_word(install, "/Install"); });
}

extern "C" UINT __stdcall RegisterRollback(MSIHANDLE install) {
    return guarded(install, [&] { return run_enlister_word(install, "/Rollback"); });
}

extern "C" UINT __stdcall Unregister(MSIHANDLE install) {
    return guarded(install, [&] { return run_enlister_word(install, "/Uninstall"); });
}

extern "C" UINT __stdcall UnregisterRollback(MSIHANDLE install) {
    return guarded(install, [&] { return run_enlister_word(install, "/Install"); });
}
