#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trace/trace_model.h"

// Reads the text form of trace_format.h. A trace file is outside input (it comes back
// from a customer's machine, by mail): every field is checked against the format and
// its bounds, and the first line that breaks them stops the reading with the byte
// offset where that line starts. Nothing in the input can make the parser read outside
// `text` or allocate more than a small multiple of its size.

struct STraceParseError {
    std::uint64_t offset = 0;  // of the first byte of the offending line
    std::uint64_t line = 0;    // 1-based
    std::string message;

    // "offset 1234 (line 17): <message>"
    std::string Describe() const;
};

struct STraceParseResult {
    STraceFile file;                        // the runs read before any error
    std::optional<STraceParseError> error;  // set when the text is not a whole trace
};

STraceParseResult ParseTrace(std::string_view text);

// Only the runs' boundaries: where each run's line starts, for the recorder, which
// keeps the last runs of a file without reading their events. Empty when `text` does
// not start with a trace header of this version.
std::optional<std::vector<std::size_t>> FindRunStarts(std::string_view text);
