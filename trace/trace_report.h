#pragma once

#include <string>

#include "trace/trace_model.h"

// What trace-inspect prints of a run, for a person: a timeline (time, request by
// command name with its key parameters, reply status, waits, what the user was shown)
// and a summary (the writer's identity, the stages and their attempts, the outcome,
// the longest wait and where).

std::string FormatRunHeading(const STraceRun& run, std::size_t number, std::size_t count);
std::string FormatTimeline(const STraceRun& run);
std::string FormatSummary(const STraceRun& run);
