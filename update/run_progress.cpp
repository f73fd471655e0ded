/*
 * Maps download and read-back byte counts onto one bar. Each stage's share is split in half: the
 * first half for sending, the second for reading back, and only Verified fills the stage's last
 * unit. Report filters every value so the sink sees only forward steps within the planned total.
 */
#include "update/run_progress.h"

namespace {

// What `done` of `total` stands for in a `part`; all of it when `total` is 0.
std::uint64_t Share(std::uint64_t part, std::uint32_t done, std::uint32_t total) {
    // A zero total or an overshoot counts as the whole part. For example, part 100 with done 3 of
    // 4 gives 75.
    if (total == 0 || done >= total) {
        return part;
    }
    return part * done / total;
}

}  // namespace

void CRunProgress::Plan(std::uint32_t bootLength, std::uint32_t applicationLength) {
    m_bootLength = bootLength;
    m_applicationLength = applicationLength;
    // For example, boot 1000 and application 3000 bytes give a total of 8000, and the application
    // stage starts at 2000.
    m_total = 2ull * bootLength + 2ull * applicationLength;
    m_reported = 0;
    m_told = false;
    Report(0);
}

void CRunProgress::BeginAttempt(EStage stage) {
    m_stage = stage;
}

void CRunProgress::ChunkTaken(std::uint32_t done, std::uint32_t total) {
    MoveWithinStage(Share(Weight(m_stage) / 2, done, total));
}

void CRunProgress::ReadBack(std::uint32_t done, std::uint32_t total) {
    const std::uint64_t half = Weight(m_stage) / 2;
    MoveWithinStage(half + Share(Weight(m_stage) - half, done, total));
}

void CRunProgress::Verified(EStage stage) {
    Report(Base(stage) + Weight(stage));
}

void CRunProgress::Failed() {
    if (m_sink != nullptr) {
        m_sink->Failed();
    }
}

void CRunProgress::ChangingWriter(EStage stage) {
    if (m_changing && m_changingStage == stage) {
        return;  // a retry of the stage being changed
    }
    m_changing = true;
    m_changingStage = stage;
    if (m_sink != nullptr) {
        m_sink->ChangingWriter(stage == EStage::Boot ? IProgressSink::EWriterPart::BootCode
                                                     : IProgressSink::EWriterPart::ApplicationCode);
    }
}

void CRunProgress::Updated() {
    if (m_sink != nullptr) {
        m_sink->Updated();
    }
}

void CRunProgress::MoveWithinStage(std::uint64_t position) {
    const std::uint64_t weight = Weight(m_stage);
    if (weight == 0) {
        return;
    }
    // The cap leaves the stage's end to Verified: with a weight of 2000, this reaches at most
    // 1999.
    Report(Base(m_stage) + (position < weight ? position : weight - 1));
}

void CRunProgress::Report(std::uint64_t done) {
    if (m_sink == nullptr || m_total == 0 || done > m_total) {
        return;
    }
    // A value equal to m_reported is told once, so the Report(0) made by Plan still reaches the
    // sink.
    if (done < m_reported || (done == m_reported && m_told)) {
        return;  // never back; nothing new to tell
    }
    m_reported = done;
    m_told = true;
    m_sink->Progress(done, m_total);
}
