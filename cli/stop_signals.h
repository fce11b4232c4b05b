// The stop of a run with -resume on SIGINT, SIGTERM and SIGHUP: the handler
// only notes the signal; the run stops at the next watermark or pass end,
// after saving its checkpoint, and then ends by that same signal, so that
// whatever started it sees how it ended.
#pragma once

// Sets the handlers, without SA_RESTART: a signal ends any wait of the run.
void install_stop_handlers();

// Whether one of the signals came.
bool stop_requested();

// Ends the process by the signal that came, with its default action.
[[noreturn]] void end_by_stop_signal();
