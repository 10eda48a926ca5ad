/*
 * Keeps cleanup functions in a fixed table of atomic slots, so that a handler can walk it without
 * taking a lock; a hook added again keeps its one slot, and the first add installs the handlers.
 */
#include "tools/fatal_signal.h"

#include <atomic>

#include "tools/fatal_signal_platform.h"

namespace {

constexpr int most_hooks = 8;
std::atomic<void (*)()> hooks[most_hooks];
std::atomic<bool> installed{false};

}  // namespace

void run_fatal_signal_hooks() {
    for (auto &hook : hooks) {
        void (*run)() = hook.load();
        if (run != nullptr)
            run();
    }
}

void on_fatal_signal(void (*hook)()) {
    for (auto &slot : hooks) {
        void (*expected)() = nullptr;
        if (slot.load() == hook || slot.compare_exchange_strong(expected, hook))
            break;
    }
    if (!installed.exchange(true))
        install_fatal_signal_handlers();
}
