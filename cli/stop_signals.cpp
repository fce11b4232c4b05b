// The stop on signals; see stop_signals.h.
#include "cli/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// All a handler may touch: the number of the last signal, 0 while none came.
struct stop_request {
    volatile std::sig_atomic_t signal_number = 0;
};
stop_request stop;

void on_stop_signal(int signal_number) { stop.signal_number = signal_number; }

}  // namespace

void install_stop_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    // No SA_RESTART: a signal must end any wait of the run, not restart it.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

bool stop_requested() { return stop.signal_number != 0; }

void end_by_stop_signal()
{
    const int signal_number = stop.signal_number;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);  // not reached: the signal ends the process
}
