// A test double of the network-management DLL for Renew Credential under Wine, whose own
// NetUserEnum does not answer level 1. Placed beside the program and chosen with
// WINEDLLOVERRIDES=netapi32=n, it serves accounts from netapi32_fixture.txt beside it and
// appends every call to netapi32_calls.txt beside it.
//
// Fixture lines, in order:
//   server NAME|*|-          the portions that follow answer this server (- is the empty
//                            name, * any name); the first section that matches answers
//   portion STATUS [nobuffer] [delay=MS]
//                            one NetUserEnum answer with this result, given after MS
//                            milliseconds (a slow server)
//   user NAME FLAGS           an account of the portion (UTF-8 name, flags in C notation)
//   users PREFIX COUNT FLAGS  COUNT accounts of the portion, PREFIX00001, PREFIX00002, ...
//   setinfo STATUS            the result of the next NetUserSetInfo call (0 once they run out)
//   domain NAME DC            DsGetDcNameW finds the controller DC (with its "\\") for the
//                            domain NAME; other names are no domain (1355)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Serves three network-management calls from a text file and records them, together with the
// freeing of their buffers, in a log. Each of the three parses the fixture afresh, so no parsed
// data is shared between threads and an edited fixture counts from the next call on. What must
// outlast a call sits in two globals under state_lock: the blocks handed out and the number of
// password-setting calls so far. Enumeration is paged by the caller's resume handle, which is
// simply the index of the next portion. Callers give blocks back through NetApiBufferFree, and
// what remains outstanding is written when the process detaches.
struct Account {
    std::wstring name;
    DWORD flags;
};
struct Portion {
    std::vector<Account> accounts;
    DWORD status = 0;
    // False for "nobuffer": the caller then gets a null buffer and no entries read, even if the
    // portion lists accounts.
    bool buffer = true;
    DWORD delay_ms = 0;
};
struct Section {
    // Holds "*" as written, but "-" as an empty string, since a word read from a stream cannot be
    // empty.
    std::string server;
    std::vector<Portion> portions;
};
struct Domain {
    std::string name;
    std::wstring controller;
};
struct Fixture {
    std::vector<Section> sections;
    // Indexed by set_calls, so the order of the setinfo lines is the order of the answers.
    std::vector<DWORD> set_results;
    std::vector<Domain> domains;
};

// USER_INFO_1 and USER_INFO_1003, as the system lays them out.
struct UserInfo1 {
    LPWSTR name;
    LPWSTR password;
    DWORD password_age;
    DWORD priv;
    LPWSTR home_dir;
    LPWSTR comment;
    DWORD flags;
    LPWSTR script_path;
};
struct UserInfo1003 {
    LPWSTR password;
};

// The program may call from several threads at once (a load still running beside a new one).
std::mutex state_lock;
// Blocks handed to the program and not yet freed, from both NetUserEnum and DsGetDcNameW.
std::set<void *> outstanding;
// Lives outside Fixture because the fixture is read again on each call and would forget the
// position.
std::size_t set_calls = 0;

// Uses the address of this very function to find the DLL's own module; a null module name would
// give the program's path instead. The reference count is left unchanged, so there is no handle to
// release.
std::string beside_me(const char *file) {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&beside_me), &self);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(self, path, MAX_PATH);
    char *slash = std::strrchr(path, '\\');
    // Cuts after the backslash, so that the file name can be appended directly.
    if (slash != nullptr) slash[1] = '\0';
    return std::string(path) + file;
}

std::wstring from_utf8(const std::string &text) {
    // With -1 as the length, the count includes the terminator: "bob" gives 4, and the string gets
    // 3 units. Empty text gives 1 and needs no second call.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// The quotes let the log tell an empty string, "", from a null pointer, (null). Callers that need
// the bare name strip the first and last character.
std::string to_utf8(const wchar_t *text) {
    if (text == nullptr) return "(null)";
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return "\"" + out + "\"";
}

// The code units as hexadecimal, so that the exact text that arrived can be compared.
std::string hex_units(const wchar_t *text) {
    if (text == nullptr) return "(null)";
    std::string out;
    char unit[8];
    for (; *text != 0; ++text) {
        // Four digits for each UTF-16 unit keep the units apart without a separator: "ab" becomes
        // 00610062.
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*text));
        out += unit;
    }
    return out;
}

// The last section and its last portion act as the current ones. A portion before any server line,
// or an account before any portion, is skipped; domain and setinfo lines are accepted anywhere.
Fixture read_fixture() {
    Fixture f;
    std::ifstream in(beside_me("netapi32_fixture.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') continue;
        if (word == "server") {
            std::string name;
            words >> name;
            f.sections.push_back({name == "-" ? std::string() : name, {}});
        } else if (word == "portion" && !f.sections.empty()) {
            Portion p;
            std::string status, flag;
            words >> status;
            // Base 0 takes both decimal and 0x notation, so 234 and 0xEA are the same status.
            p.status = static_cast<DWORD>(std::strtoul(status.c_str(), nullptr, 0));
            while (words >> flag) {
                if (flag == "nobuffer") p.buffer = false;
                if (flag.rfind("delay=", 0) == 0)
                    p.delay_ms = static_cast<DWORD>(std::strtoul(flag.c_str() + 6, nullptr, 10));
            }
            f.sections.back().portions.push_back(p);
        } else if (word == "user" && !f.sections.empty() && !f.sections.back().portions.empty()) {
            std::string name, flags;
            words >> name >> flags;
            f.sections.back().portions.back().accounts.push_back(
                {from_utf8(name), static_cast<DWORD>(std::strtoul(flags.c_str(), nullptr, 0))});
        } else if (word == "users" && !f.sections.empty() && !f.sections.back().portions.empty()) {
            std::string prefix, count, flags;
            words >> prefix >> count >> flags;
            const unsigned long n = std::strtoul(count.c_str(), nullptr, 10);
            const DWORD bits = static_cast<DWORD>(std::strtoul(flags.c_str(), nullptr, 0));
            std::vector<Account> &accounts = f.sections.back().portions.back().accounts;
            char number[16];
            for (unsigned long i = 1; i <= n; ++i) {
                // Pads to five digits: "users user 2000 0x200" runs from user00001 to user02000.
                std::snprintf(number, sizeof number, "%05lu", i);
                accounts.push_back({from_utf8(prefix + number), bits});
            }
        } else if (word == "domain") {
            std::string name, controller;
            words >> name >> controller;
            f.domains.push_back({name, from_utf8(controller)});
        } else if (word == "setinfo") {
            std::string status;
            words >> status;
            f.set_results.push_back(static_cast<DWORD>(std::strtoul(status.c_str(), nullptr, 0)));
        }
    }
    return f;
}

// Takes no lock itself, so that DllMain can call it. The file is opened and closed for each line,
// so a test can read the log while the program runs; binary mode keeps the line end as exactly
// "\r\n".
void append_line(const std::string &line) {
    std::ofstream out(beside_me("netapi32_calls.txt"), std::ios::app | std::ios::binary);
    out << line << "\r\n";
}

// state_lock is not recursive: a caller must have released it before logging, which is why the
// functions below hold it only in small inner blocks.
void log_call(const std::string &line) {
    std::lock_guard<std::mutex> hold(state_lock);
    append_line(line);
}

// The result points into f and is valid only as long as f is. Names compare without regard to
// case, a null server counts as the empty name, and a "*" section hides those after it.
const Section *section_for(const Fixture &f, const wchar_t *server) {
    std::string name = server != nullptr ? to_utf8(server) : "\"\"";
    name = name.substr(1, name.size() - 2);
    for (const Section &s : f.sections)
        if (s.server == "*" || lstrcmpiA(s.server.c_str(), name.c_str()) == 0) return &s;
    return nullptr;
}

}  // namespace

extern "C" {

// The filter and preferred length are only logged; the fixture alone decides what a portion holds.
// With portions 234 and 0, the first call returns 234 and sets the handle to 1, and the second
// returns 0 and resets it to 0. A handle past the last portion yields status 0 and no entries.
DWORD WINAPI NetUserEnum(LPCWSTR server, DWORD level, DWORD filter, LPBYTE *buffer,
                         DWORD preferred_length, LPDWORD entries_read, LPDWORD total_entries,
                         LPDWORD resume_handle) {
    Fixture f = read_fixture();
    const Section *section = section_for(f, server);
    DWORD resume = resume_handle != nullptr ? *resume_handle : 0;
    *buffer = nullptr;
    *entries_read = 0;
    *total_entries = 0;
    DWORD status = 0;
    if (level != 1) {
        status = ERROR_INVALID_LEVEL;
    } else if (section == nullptr) {
        status = 2351;  // NERR_InvalidComputer
    } else if (resume < section->portions.size()) {
        const Portion &p = section->portions[resume];
        // Sleeps without holding state_lock, so other threads' calls go on meanwhile.
        if (p.delay_ms > 0) Sleep(p.delay_ms);
        status = p.status;
        // Counts the accounts of the whole section, not those still to come: portions of 4 and 5
        // report 9 on either call.
        for (const Portion &q : section->portions) *total_entries += static_cast<DWORD>(q.accounts.size());
        if (p.buffer) {
            // An empty portion still gets room for one record, so its buffer is a real block that
            // the caller must free.
            std::size_t records = p.accounts.empty() ? 1 : p.accounts.size();
            // One block holds the records first and the names behind them, so a single free
            // releases everything. Names "bob" and "al" add (4 + 3) * 2 = 14 bytes to two records.
            std::size_t size = records * sizeof(UserInfo1);
            for (const Account &a : p.accounts) size += (a.name.size() + 1) * sizeof(wchar_t);
            auto *block = static_cast<unsigned char *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
            auto *users = reinterpret_cast<UserInfo1 *>(block);
            auto *names = reinterpret_cast<wchar_t *>(block + records * sizeof(UserInfo1));
            for (std::size_t i = 0; i < p.accounts.size(); ++i) {
                const Account &a = p.accounts[i];
                std::memcpy(names, a.name.c_str(), (a.name.size() + 1) * sizeof(wchar_t));
                users[i].name = names;
                users[i].priv = 1;
                users[i].flags = a.flags;
                names += a.name.size() + 1;
            }
            {
                std::lock_guard<std::mutex> hold(state_lock);
                outstanding.insert(block);
            }
            *buffer = block;
            *entries_read = static_cast<DWORD>(p.accounts.size());
        }
        // Only ERROR_MORE_DATA moves on to the next portion; with another status, a later call
        // using this handle starts over.
        if (resume_handle != nullptr) *resume_handle = status == ERROR_MORE_DATA ? resume + 1 : 0;
    }
    std::ostringstream line;
    // Logs the handle as it came in, saved before the line above replaced it.
    line << "NetUserEnum server=" << to_utf8(server) << " level=" << level << " filter=" << filter
         << " prefmaxlen=" << preferred_length << " resume=" << resume << " -> " << status
         << " read=" << *entries_read;
    log_call(line.str());
    return status;
}

DWORD WINAPI NetApiBufferFree(LPVOID buffer) {
    if (buffer == nullptr) {
        log_call("NetApiBufferFree (null)");
        return 0;
    }
    bool known;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        // Erased before the block is freed: afterwards the heap could give the same address to
        // another thread, and this erase would drop the new block's entry.
        known = outstanding.erase(buffer) != 0;
    }
    log_call(known ? "NetApiBufferFree known" : "NetApiBufferFree unknown");
    // An unknown pointer is logged but left alone, as this heap may not own it.
    if (known) HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

DWORD WINAPI NetUserSetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE buffer,
                            LPDWORD parameter_error) {
    Fixture f = read_fixture();
    DWORD status;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        // With "setinfo 2245" and "setinfo 0", the first call gets 2245, the second 0, and later
        // ones 0 as well.
        status = set_calls < f.set_results.size() ? f.set_results[set_calls] : 0;
        ++set_calls;
    }
    std::string password = "(none)";
    // The buffer's layout depends on the level, so it is read only for 1003; other levels log
    // "(none)".
    if (level == 1003 && buffer != nullptr)
        password = hex_units(reinterpret_cast<const UserInfo1003 *>(buffer)->password);
    std::ostringstream line;
    line << "NetUserSetInfo server=" << to_utf8(server) << " user=" << to_utf8(user)
         << " level=" << level << " password=" << password
         << " parm_err=" << (parameter_error != nullptr ? "given" : "null") << " -> " << status;
    log_call(line.str());
    return status;
}

// DOMAIN_CONTROLLER_INFOW, as the system lays it out.
struct DomainControllerInfo {
    // The only field that is filled in; the zeroed allocation leaves the others null or 0.
    LPWSTR name;
    LPWSTR address;
    ULONG address_type;
    GUID domain_guid;
    LPWSTR domain_name;
    LPWSTR forest_name;
    ULONG flags;
    LPWSTR dc_site_name;
    LPWSTR client_site_name;
};

DWORD WINAPI DsGetDcNameW(LPCWSTR computer, LPCWSTR domain, GUID *, LPCWSTR site, ULONG flags,
                          DomainControllerInfo **info) {
    Fixture f = read_fixture();
    *info = nullptr;
    std::string name = domain != nullptr ? to_utf8(domain) : "(null)";
    // Strips the quotes from to_utf8 to compare with the fixture's bare name. A null domain
    // matches no entry and keeps status 1355.
    if (domain != nullptr) name = name.substr(1, name.size() - 2);
    DWORD status = 1355;  // ERROR_NO_SUCH_DOMAIN
    std::wstring controller;
    for (const Domain &d : f.domains) {
        if (domain != nullptr && lstrcmpiA(d.name.c_str(), name.c_str()) == 0) {
            controller = d.controller;
            status = 0;
            break;
        }
    }
    if (status == 0) {
        // The controller's name lies in the same block, right behind the record, so one
        // NetApiBufferFree releases both.
        std::size_t size = sizeof(DomainControllerInfo) + (controller.size() + 1) * sizeof(wchar_t);
        auto *block = static_cast<unsigned char *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
        auto *record = reinterpret_cast<DomainControllerInfo *>(block);
        record->name = reinterpret_cast<wchar_t *>(block + sizeof(DomainControllerInfo));
        std::memcpy(record->name, controller.c_str(), (controller.size() + 1) * sizeof(wchar_t));
        {
            std::lock_guard<std::mutex> hold(state_lock);
            outstanding.insert(block);
        }
        *info = record;
    }
    std::ostringstream line;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(flags));
    line << "DsGetDcNameW computer=" << to_utf8(computer) << " domain=" << to_utf8(domain)
         << " site=" << to_utf8(site) << " flags=" << hex << " -> " << status;
    if (status == 0) line << " dc=" << to_utf8(controller.c_str());
    log_call(line.str());
    return status;
}

}  // extern "C"

// The final count tells whether the program gave back its blocks: "detach outstanding=0" means
// that none was left.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // No lock: the other threads are gone by now, and one may have ended holding it.
    if (reason == DLL_PROCESS_DETACH) append_line("detach outstanding=" + std::to_string(outstanding.size()));
    return TRUE;
}
