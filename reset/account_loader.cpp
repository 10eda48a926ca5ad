#include "reset/account_loader.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/ascii_case.h"

namespace reset {

namespace {

constexpr std::size_t name_size = 128;          // names are listed up to 127 bytes
constexpr std::size_t controller_capacity = 256;  // a controller's DNS name and its "\\"
constexpr std::size_t hand_over_every = 4096;   // accounts handed to the dialog at a time
constexpr std::uint32_t user_info_level = 1;
constexpr platform::NetStatus error_not_enough_memory = 8;

// The reading threads still running. Never destroyed: a thread may end while the program's
// static objects are being destroyed.
struct Workers {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};
Workers &workers() {
    static Workers *w = new Workers;
    return *w;
}

bool same_name(const char *a, const char *b) { return ascii_equal_folded(a, b); }

}  // namespace

bool may_name_a_domain(const char *server, const char *computer_name) {
    if (server == nullptr || server[0] == '\0') return false;
    if (server[0] == '\\' && server[1] == '\\') return false;
    return computer_name == nullptr || !same_name(server, computer_name);
}

struct AccountLoad::Shared {
    std::mutex lock;
    News news;            // what waits to be taken
    bool posted = false;  // `arrived` ran since the last Take()
    bool abandoned = false;
    std::function<void()> arrived;

    bool is_abandoned() {
        std::lock_guard<std::mutex> hold(lock);
        return abandoned;
    }
    // Hands accounts (and the end) over; tells the dialog when the news starts to wait.
    void deliver(std::vector<LoadedAccount> &batch, bool finished, platform::NetStatus status) {
        std::lock_guard<std::mutex> hold(lock);
        if (abandoned) return;
        if (news.accounts.empty())
            news.accounts = std::move(batch);
        else
            for (LoadedAccount &a : batch) news.accounts.push_back(std::move(a));
        batch.clear();
        if (finished) {
            news.finished = true;
            news.status = status;
        }
        if (!posted && arrived) {
            posted = true;
            arrived();
        }
    }
    void found_controller(const platform::WideString &controller) {
        std::lock_guard<std::mutex> hold(lock);
        news.controller = controller;
        news.controller_found = true;
    }
};

namespace {

// Converts one portion's normal accounts, handing them over in batches.
void take_portion(AccountLoad::Shared &shared, platform::Accounts &accounts,
                  const platform::UserInfo1 *users, std::uint32_t count,
                  std::vector<LoadedAccount> &batch) {
    for (std::uint32_t i = 0; users != nullptr && i < count; ++i) {
        const platform::UserInfo1 &user = users[i];
        if ((user.usri1_flags & platform::uf_normal_account) == 0 || user.usri1_name == nullptr)
            continue;
        // A character the code page lacks is listed as '?', which the reset dialog refuses
        // rather than set the password of a different name.
        char name[name_size];
        if (!accounts.wide_to_ansi(user.usri1_name, name, sizeof name, nullptr)) continue;
        LoadedAccount account{name, platform::WideString(user.usri1_name)};
        accounts.lower_case(account.key.data(), account.key.size());
        batch.push_back(std::move(account));
        if (batch.size() >= hand_over_every) shared.deliver(batch, false, platform::nerr_success);
    }
}

void read_accounts(const std::shared_ptr<AccountLoad::Shared> &shared, platform::Accounts &accounts,
                   const platform::WideString &server, bool look_for_controller) {
    platform::WideString target = server;
    if (look_for_controller) {
        // The standard locator: a writable controller of the domain, never a read-only one.
        platform::WideChar controller[controller_capacity] = {};
        if (accounts.ds_get_dc_name(server.c_str(), platform::ds_writable_required, controller,
                                    controller_capacity) == platform::nerr_success &&
            controller[0] != 0) {
            target = controller;
            shared->found_controller(target);
        }
    }
    std::vector<LoadedAccount> batch;
    std::uint32_t resume_handle = 0;
    platform::NetStatus status = platform::nerr_success;
    do {
        if (shared->is_abandoned()) return;
        unsigned char *buffer = nullptr;
        std::uint32_t entries_read = 0, total_entries = 0;
        const std::uint32_t resumed_from = resume_handle;
        status = accounts.net_user_enum(target.c_str(), user_info_level,
                                        platform::filter_all_accounts, &buffer, enum_portion_bytes,
                                        &entries_read, &total_entries, &resume_handle);
        if ((status == platform::nerr_success || status == platform::error_more_data) &&
            !shared->is_abandoned())
            take_portion(*shared, accounts, reinterpret_cast<const platform::UserInfo1 *>(buffer),
                         entries_read, batch);
        if (buffer != nullptr) accounts.net_api_buffer_free(buffer);
        if (!batch.empty()) shared->deliver(batch, false, platform::nerr_success);
        // A server that asks to go on from where it was would be asked forever.
        if (status == platform::error_more_data && resume_handle == resumed_from) break;
    } while (status == platform::error_more_data);
    shared->deliver(batch, true, status);
}

}  // namespace

AccountLoad::AccountLoad(platform::Accounts &accounts, const platform::WideString &server,
                         bool look_for_controller, std::function<void()> arrived)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->arrived = std::move(arrived);
    {
        std::lock_guard<std::mutex> hold(workers().lock);
        ++workers().running;
    }
    auto ended = [] {
        std::lock_guard<std::mutex> hold(workers().lock);
        --workers().running;
        workers().idle.notify_all();
    };
    try {
        std::thread([shared = m_shared, &accounts, server, look_for_controller, ended] {
            try {
                read_accounts(shared, accounts, server, look_for_controller);
            } catch (const std::exception &) {
                // Out of memory on the way: the list ends where it is, and says so.
                std::vector<LoadedAccount> none;
                shared->deliver(none, true, error_not_enough_memory);
            }
            ended();
        }).detach();
    } catch (const std::exception &) {
        ended();
        std::vector<LoadedAccount> none;
        m_shared->deliver(none, true, error_not_enough_memory);
    }
}

AccountLoad::~AccountLoad() { Abandon(); }

AccountLoad::News AccountLoad::Take() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    News news = std::move(m_shared->news);
    m_shared->news = News{};
    m_shared->posted = false;
    return news;
}

void AccountLoad::Abandon() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->abandoned = true;
    m_shared->arrived = nullptr;
}

void AccountLoad::WaitForAll() {
    std::unique_lock<std::mutex> hold(workers().lock);
    workers().idle.wait(hold, [] { return workers().running == 0; });
}

}  // namespace reset
