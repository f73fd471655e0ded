#pragma once

#include <cstdint>
#include <functional>

#include "update/progress_sink.h"

// Where a run is, as far as the session around it is concerned.
enum class ERunPhase {
    Idle,             // no run
    Preparing,        // connecting, identifying, asking: the writer is as it was
    BootCode,         // the boot code is being changed
    ApplicationCode,  // the application code is being changed
    Updated,          // the writer has been updated; the run reports it and closes
    Failed,           // the run has failed; it reports why
};

// Between a run and the window's progress sink: follows the run's phase, so that the
// window can hold the session exactly while the writer is being changed, and can say
// where a run was when the session ended. Progress and failure go on to the window's
// sink. Used on the dialog's thread.
class CRunPhase final : public IProgressSink {
public:
    // Told every change of phase, with the new one.
    using PhaseChanged = std::function<void(ERunPhase)>;

    // `shown` may be null: nothing shows progress then.
    CRunPhase(IProgressSink* shown, PhaseChanged changed);

    // A run starts: Preparing.
    void Begin();
    // The run is over, whatever it did: Idle.
    void End();
    ERunPhase Phase() const { return m_phase; }
    // True from just before the first request that changes the writer until the run's
    // outcome is known: the time the run must not be cut off.
    bool WriterBeingChanged() const {
        return m_phase == ERunPhase::BootCode || m_phase == ERunPhase::ApplicationCode;
    }

    void Progress(std::uint64_t done, std::uint64_t total) override;
    void Failed() override;
    void ChangingWriter(EWriterPart part) override;
    void Updated() override;

private:
    void MoveTo(ERunPhase phase);

    IProgressSink* m_shown;
    PhaseChanged m_changed;
    ERunPhase m_phase = ERunPhase::Idle;
};
