#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/writer_wire.h"
#include "trace/sent_memory.h"
#include "trace/trace_model.h"

// A writer that plays back one recorded run. Each request must be the recorded one:
// the same header (magic, sequence, command, length, all five parameters) and the same
// payload (its bytes, or for firmware data its length and CRC-32). It is then answered
// with the recorded reply; a read-back piece that the trace recorded as the same as
// sent is rebuilt from what this run sent to those addresses, with the differing bytes
// the trace kept laid over it. At the first request that is not as recorded the replay
// notes which one and how, and from then on takes requests and answers none.
//
// What it cannot check: the time between requests, and anything that does not cross
// the wire (the driver's control request on a writer port, the host's texts).
class CReplayWriter final : public IWriterWire {
public:
    struct SDivergence {
        std::uint32_t request = 0;  // 1-based, counting the recorded requests
        std::string what;
    };

    explicit CReplayWriter(STraceRun run);

    // Over a socket or a pipe a write always arrives, so recorded write attempts that
    // failed cannot be played as failing: a failed attempt that the link repeated is
    // passed over, and one it did not repeat unplugs the writer, as the recorded run
    // saw it. The in-process wire plays them exactly (the default).
    void SetWritesAlwaysArrive(bool always) { m_writesAlwaysArrive = always; }

    std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) override;
    std::optional<std::vector<std::uint8_t>> Read() override;
    bool IsGone() const override { return m_gone; }
    bool LastWriteBlocked() const override { return m_lastWriteBlocked; }

    // Called when the run is over: a run that stopped before its recorded end diverged
    // at the first request it did not send.
    void Finish();

    // The recorded run could not open the writer: the replay has none to offer.
    bool OpenFailed() const { return m_openFailed; }
    const std::optional<SDivergence>& Divergence() const { return m_divergence; }
    std::uint32_t RequestsMatched() const { return m_matched; }
    std::uint32_t RequestsRecorded() const { return m_recordedRequests; }
    const STraceRun& Run() const { return m_run; }
    // What both peers print of the outcome: "DIVERGED at request N: how" when the run
    // diverged, else "no divergence, M of R recorded request(s) answered as recorded".
    std::string Verdict() const;

private:
    // Index of the next event that crosses the wire (a request or a reply) at or after
    // m_next; the end of the events when there is none.
    std::size_t NextWireEvent() const;
    void Diverge(std::uint32_t request, std::string what);
    // The reply bytes of a recorded reply event; false (and a divergence) when the trace
    // does not hold enough to rebuild them.
    bool RebuildReply(const STraceEvent& reply, std::vector<std::uint8_t>& bytes);

    STraceRun m_run;
    std::size_t m_next = 0;
    std::uint32_t m_requestsSeen = 0;  // recorded requests consumed so far
    std::uint32_t m_recordedRequests = 0;
    std::uint32_t m_matched = 0;
    bool m_writesAlwaysArrive = false;
    bool m_openFailed = false;
    bool m_gone = false;
    bool m_lastWriteBlocked = false;
    std::optional<SDivergence> m_divergence;
    SUsbHeader m_lastRequest;
    CSentMemory m_sent;
};

// One line of what differs between a request and the recorded one, empty when nothing
// does: "parameter 3 is 0x10001, the trace has 0x10000".
std::string DescribeRequestDifference(const STracePacket& recorded, const std::uint8_t* data,
                                      std::uint32_t size);
