#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "trace/trace_parser.h"

// Reading a trace file from disk, for the tools that take one (trace-inspect, the
// replaying writers). Bounded: a file larger than the most a trace can hold is not
// read at all.

// Far above what the recorder keeps (a few runs, each at most its differing-bytes
// budget beyond about 64 KiB): anything larger is not a trace of ours.
constexpr std::uint64_t MAX_TRACE_FILE_SIZE = 64ull << 20;

// The whole file, or nothing with `error` saying why.
std::optional<std::string> ReadTraceFile(const std::string& path, std::string& error);

// Run `number` (1-based; 0 for the last) of the trace in `path`, or nothing with `error`
// saying why (unreadable, damaged before that run, no such run).
std::optional<STraceRun> LoadTraceRun(const std::string& path, std::uint32_t number, std::string& error);
