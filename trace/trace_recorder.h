#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace/sent_memory.h"
#include "trace/trace_model.h"
#include "trace/trace_output.h"

// Records one run: the program's description, then every call on the link's transport
// and what the run showed the user, each as one line of the trace as it happens (so a
// run that never ends still leaves everything up to its last call).
//
// Recording never changes the run: every entry point swallows its own failures (no
// memory, an output that refuses a line), and after the first one the recorder stops
// writing for the rest of the run and the run goes on as if it were not there.
class CTraceRecorder {
public:
    using RunInfo = std::vector<std::pair<std::string, std::string>>;
    // Why an open failed, in words, from the transport's error code; it is the platform
    // that knows what its codes mean.
    using OpenErrorText = std::function<std::string(std::uint32_t)>;

    // Differing read-back bytes kept per run. A writer that answers with the wrong
    // memory altogether would otherwise grow the trace by megabytes; past this, a piece
    // is recorded as differing with its bytes dropped.
    static constexpr std::size_t PATCH_BUDGET = 256 * 1024;

    // Writes the run's line at once; the run's time starts now.
    CTraceRecorder(ITraceOutput& output, ITraceClock& clock, const RunInfo& info,
                   OpenErrorText openErrorText);

    CTraceRecorder(const CTraceRecorder&) = delete;
    CTraceRecorder& operator=(const CTraceRecorder&) = delete;

    // The run's clock, for the start of a call.
    std::uint64_t Now() noexcept;

    // The transport's calls, each with the time it started and what it returned.
    void Opened(std::uint64_t start, std::uint32_t error) noexcept;
    void Wrote(std::uint64_t start, const std::uint8_t* data, std::uint32_t size,
               std::uint32_t sent) noexcept;
    void Controlled(std::uint64_t start, std::uint32_t code) noexcept;
    void ReadDone(std::uint64_t start, const std::uint8_t* buffer, std::uint32_t got) noexcept;
    void Closed(std::uint64_t start, std::uint32_t error) noexcept;

    // What the run showed the user.
    // Each with the time it was shown; recorded once the user has closed it.
    void Box(std::uint64_t start, const char* text, const char* caption, std::uint32_t icon) noexcept;
    void Notice(std::uint64_t start, const char* text) noexcept;
    void Question(std::uint64_t start, const char* text, const char* caption, bool answer) noexcept;
    void Finished() noexcept { m_finished = true; }

    // Closes the run's record with its outcome; later calls do nothing.
    void End() noexcept;

    // False once the trace was given up.
    bool Recording() const { return !m_failed; }

private:
    void Emit(STraceEvent& event, std::uint64_t start);
    void Fail() noexcept { m_failed = true; }
    // The packet as the trace keeps it; firmware data as its CRC, `knownCrc` when it is
    // known already.
    STracePacket Packet(const std::uint8_t* data, std::uint32_t size, bool firmwareData,
                        std::optional<std::uint32_t> knownCrc = std::nullopt);

    ITraceOutput& m_output;
    ITraceClock& m_clock;
    OpenErrorText m_openErrorText;
    std::uint64_t m_startMs = 0;
    bool m_failed = false;
    bool m_ended = false;

    CSentMemory m_sent;
    SUsbHeader m_lastRequest;
    std::size_t m_patchBytes = 0;
    std::string m_line;

    bool m_finished = false;
    bool m_failureBox = false;
    bool m_declined = false;
};
