// The ordinary accounts of one server, read with the network-management calls on a thread of
// their own, so that the users dialog answers while a domain of any size is read, and shows
// the accounts as they come.
#pragma once

#include "platform/accounts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reset {

// One account as the users dialog lists and finds it.
struct LoadedAccount {
    std::string name;  // in the ANSI code page, as listed (a character it lacks shows as '?')
    platform::WideString key;  // the name as the server gave it, in lower case: what is searched
};

// The portions come in this size at most (bytes asked of the server), so that a large domain
// shows its first accounts at once rather than after the last one is read.
constexpr std::uint32_t enum_portion_bytes = 64 * 1024;

// A server text names a domain unless it is empty, starts with "\\", or is `computer_name`
// (this computer): only then is its writable controller looked for.
bool may_name_a_domain(const char *server, const char *computer_name);

// One reading of a server's accounts, started at construction. Abandoned when it is destroyed
// or Abandon() is called: the thread then ends after the call it is in and delivers nothing
// more. Destroying it never waits for the server.
class AccountLoad {
public:
    // What arrived since the last Take().
    struct News {
        // The writable domain controller found for a domain's name, with its leading
        // backslashes: the accounts come from it and passwords are set on it. Empty otherwise.
        platform::WideString controller;
        bool controller_found = false;
        std::vector<LoadedAccount> accounts;  // in the server's order, normal accounts only
        bool finished = false;
        platform::NetStatus status = platform::nerr_success;  // of the last call, once finished
    };

    // Reads `server` (the wide text the calls take; empty for this computer), after looking for
    // its writable controller when `look_for_controller`. `arrived` runs on the reading thread
    // whenever news starts to wait (it must only post to the dialog's thread).
    AccountLoad(platform::Accounts &accounts, const platform::WideString &server,
                bool look_for_controller, std::function<void()> arrived);
    ~AccountLoad();
    AccountLoad(const AccountLoad &) = delete;
    AccountLoad &operator=(const AccountLoad &) = delete;

    News Take();
    void Abandon();

    // Waits until every reading thread has ended, abandoned ones included (tests, before the
    // account services they read go).
    static void WaitForAll();

    struct Shared;  // between the dialog's thread and the reading thread

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace reset
