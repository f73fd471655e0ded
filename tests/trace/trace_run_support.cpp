/*
 * Parses a trace expected to hold exactly one run, and finds a request's 1-based position among a
 * run's requests.
 */
#include "tests/trace/trace_run_support.h"

#include <gtest/gtest.h>

STraceRun OnlyRun(const std::string& trace) {
    const STraceParseResult parsed = ParseTrace(trace);
    EXPECT_FALSE(parsed.error) << parsed.error->Describe();
    EXPECT_EQ(1u, parsed.file.runs.size());
    // An empty run is returned when nothing parsed, so callers go on after the failed expectation.
    return parsed.file.runs.empty() ? STraceRun{} : parsed.file.runs[0];
}

std::uint32_t RequestNumber(const STraceRun& run, std::uint16_t command, std::uint32_t occurrence) {
    std::uint32_t number = 0;
    for (const STraceEvent& event : run.events) {
        if (event.kind != ETraceEvent::Request) {
            continue;
        }
        ++number;
        // `occurrence` counts down only on requests of `command`.
        if (event.packet.header.command == command && --occurrence == 0) {
            return number;
        }
    }
    return 0;
}
