#include <csignal>
#include <initializer_list>

#include "tools/fatal_signal_platform.h"

namespace {

extern "C" void end_by_signal(int number) {
    run_fatal_signal_hooks();
    // The default action, once this handler returns: the program ends as the signal meant.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(number, &standard, nullptr);
    raise(number);
}

}  // namespace

void install_fatal_signal_handlers() {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;  // a background job's ignored Ctrl-C stays ignored
        struct sigaction handler {};
        handler.sa_handler = end_by_signal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        sigaction(number, &handler, nullptr);
    }
}
