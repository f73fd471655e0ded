/*
 * CRunPhase keeps the run's phase and forwards every event to the optional shown sink. Begin and
 * End set Preparing and Idle outright, while the writer events move the phase only when it is not
 * Idle, so events outside Begin and End reach the sink but leave Idle alone. MoveTo reports only
 * real changes to the callback.
 */
#include "app/run_phase.h"

#include <utility>

CRunPhase::CRunPhase(IProgressSink* shown, PhaseChanged changed)
    : m_shown(shown), m_changed(std::move(changed)) {}

void CRunPhase::Begin() {
    MoveTo(ERunPhase::Preparing);
}

void CRunPhase::End() {
    MoveTo(ERunPhase::Idle);
}

void CRunPhase::Progress(std::uint64_t done, std::uint64_t total) {
    if (m_shown != nullptr) {
        m_shown->Progress(done, total);
    }
}

void CRunPhase::Failed() {
    if (m_phase != ERunPhase::Idle) {
        MoveTo(ERunPhase::Failed);
    }
    if (m_shown != nullptr) {
        m_shown->Failed();
    }
}

void CRunPhase::ChangingWriter(EWriterPart part) {
    if (m_phase != ERunPhase::Idle) {
        MoveTo(part == EWriterPart::BootCode ? ERunPhase::BootCode : ERunPhase::ApplicationCode);
    }
    if (m_shown != nullptr) {
        m_shown->ChangingWriter(part);
    }
}

void CRunPhase::Updated() {
    if (m_phase != ERunPhase::Idle) {
        MoveTo(ERunPhase::Updated);
    }
    if (m_shown != nullptr) {
        m_shown->Updated();
    }
}

void CRunPhase::MoveTo(ERunPhase phase) {
    // A repeat, such as two ChangingWriter calls for the same part, is reported only once.
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    if (m_changed) {
        m_changed(phase);
    }
}
