// The hooks of the opt-in run modes, unset by default; see run_hooks.h.
#include "state/run_hooks.h"

int32_t status_line_mode = STATUS_LINE_DEFAULT;
void (*scan_watermark_hook)(int64_t watermark) = nullptr;
void (*scan_waiting_hook)(int64_t watermark) = nullptr;
result_line_route (*result_line_hook)(const char* line) = nullptr;
void (*results_failure_hook)(int error) = nullptr;
