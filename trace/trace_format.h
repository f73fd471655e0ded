#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/trace_model.h"

// The trace's text form, version 1: one line per item, each ending with a line feed.
//
//   CVTRACE 1                                   first line of the file: magic, version
//   run build="14186" platform="posix" ...      opens a run: its description
//   <ms> <event> key=value ...                  one event of that run
//
// <ms> is the time since the run began. Numbers are decimal, or hexadecimal after
// "0x"; texts are in double quotes with \" \\ \n \r \t and \xHH escapes, so a trace
// is plain ASCII whatever the texts hold. Bytes are hexadecimal, two digits each.
// trace_parser.h reads exactly what these functions write.

// "CVTRACE 1\n".
std::string FormatTraceHeader();
// "run key="value" ...\n".
std::string FormatRunLine(const std::vector<std::pair<std::string, std::string>>& info);
// One event's line, with its line feed.
std::string FormatEvent(const STraceEvent& event);
// Appends FormatEvent's line to `line`, for the recorder, which reuses its buffer.
void AppendEvent(std::string& line, const STraceEvent& event);

// The name a trace gives a command or reply code ("identify", "chunk-accepted"), or
// nothing for a code the protocol does not have.
const char* TraceCommandName(std::uint16_t command);
std::optional<std::uint16_t> TraceCommandCode(std::string_view name);

// The event kinds' names as the text form writes them ("open", "request", ...).
const char* TraceEventName(ETraceEvent kind);
std::optional<ETraceEvent> TraceEventKind(std::string_view name);

// Text helpers of the format, shared with the parser.
void AppendHexBytes(std::string& out, const std::uint8_t* bytes, std::size_t size);
void AppendQuoted(std::string& out, std::string_view text);
