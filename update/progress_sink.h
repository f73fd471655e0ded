#pragma once

#include <cstdint>

// Where a run tells how far it has got, for a progress bar. Optional: a run without a
// sink sends the writer exactly what it sends with one.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    // `done` of `total` (total > 0). Within one run `done` never goes back, and it is
    // `total` only once the last stage has been verified.
    virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
    // The run has failed: told before the box that reports it. Nothing changes the
    // writer after it.
    virtual void Failed() = 0;

    // The parts of the writer a run changes.
    enum class EWriterPart { BootCode, ApplicationCode };
    // Told just before a stage's first request that changes the writer: from here until
    // the run's outcome is known (Updated or Failed), cutting the run off can leave a
    // writer that does not start.
    virtual void ChangingWriter(EWriterPart /*part*/) {}
    // The writer has been updated and told to restart: only the report and the closing
    // of the link are left. Told before the box that reports it.
    virtual void Updated() {}
};
