#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "trace/trace_format.h"

// Where a recorder's lines go: the trace file in the programs, a string in tests.
class ITraceOutput {
public:
    virtual ~ITraceOutput() = default;
    // Appends `text` (whole lines). False when it could not: the recorder then gives
    // the trace up for the rest of the run.
    virtual bool Write(std::string_view text) = 0;
};

// The time source of a trace: milliseconds on a clock that never goes back. Tests use
// their own, so the traces they make are the same on every machine.
class ITraceClock {
public:
    virtual ~ITraceClock() = default;
    virtual std::uint64_t NowMs() = 0;
};

// The steady clock of the standard library: needs nothing of the platform.
class CSteadyTraceClock final : public ITraceClock {
public:
    std::uint64_t NowMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

// A whole trace in memory, starting with the file's header line.
class CStringTraceOutput final : public ITraceOutput {
public:
    CStringTraceOutput() : text(FormatTraceHeader()) {}
    bool Write(std::string_view line) override {
        text += line;
        return true;
    }
    std::string text;
};
