#pragma once

#include <cstdint>
#include <vector>

#include "trace/trace_output.h"
#include "usb/recording_clock.h"

// Test time for traces: the sum of the pauses that recording clocks have taken. A run
// against them has no other time, so its trace is the same on every machine, and a
// pause (the closing pauses, a reply time-out) shows where it happened.
class CPausedTimeClock final : public ITraceClock {
public:
    explicit CPausedTimeClock(std::vector<const CRecordingClock*> clocks) : m_clocks(std::move(clocks)) {}

    std::uint64_t NowMs() override {
        std::uint64_t total = 0;
        for (const CRecordingClock* clock : m_clocks) {
            total += clock->Total();
        }
        return total;
    }

private:
    std::vector<const CRecordingClock*> m_clocks;
};
