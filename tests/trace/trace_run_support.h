#pragma once

#include <string>
#include <vector>

#include "tests/support/whole_run.h"
#include "trace/trace_parser.h"
#include "update/update_job.h"

// Helpers of the trace tests over whole runs.

// The run's only recorded run, parsed; fails the test when the trace does not read.
STraceRun OnlyRun(const std::string& trace);

// The 1-based number, among the run's requests, of the `occurrence`-th request of
// `command`; 0 when there is none.
std::uint32_t RequestNumber(const STraceRun& run, std::uint16_t command, std::uint32_t occurrence);
