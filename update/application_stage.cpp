/*
 * Runs the application stage. It announces the stage, loads the image with its expected CRC and
 * allocates a read-back buffer, then makes up to MAX_ATTEMPTS rounds of: set the CRC, show the
 * text, program, read back and compare the CRC. A programming or read-back failure ends the loop
 * at once, and only a CRC mismatch leads to another attempt. Complete restarts writers that use
 * the new layout, reports success, closes the link if it is still open and finishes the dialog.
 */
#include "update/update_job.h"
#include "update/version_text.h"

void CUpdateJob::AnnounceApplicationCode() {
    const SMachineInfo& row = Row();
    Log(m_message.Assign(ApplicationCodeAnnouncement(row)));
    m_status = m_message.Assign(ApplicationCodeStatus(row));
    m_host.SetStatus(m_status.c_str());
}

void CUpdateJob::LogApplicationAttempt(std::uint32_t attempt) {
    Log(m_message.Assign(ApplicationAttemptLine(Row(), attempt)));
}

bool CUpdateJob::RunApplicationStage() {
    const SMachineInfo& row = Row();
    AnnounceApplicationCode();

    std::uint32_t expectedCrc = 0;
    const SFirmwareImage image = LoadStageImage(row.appImageId, APPLICATION_IMAGE_SLACK, expectedCrc);
    if (image.Empty()) {
        return false;
    }
    const std::uint32_t n = image.length;
    // The loaded image is the recorded one, so n is the stored length and fits.
    ByteBuffer readBack =
        m_environment.allocator.Allocate(std::size_t{image.storedLength} + APPLICATION_IMAGE_SLACK);
    if (!readBack) {
        ReportMemoryFailure();
        return false;
    }

    // Stays FAILURE_READ_BACK unless programming returned a code of its own.
    std::int32_t failure = FAILURE_READ_BACK;
    bool verificationFailed = false;
    for (std::uint32_t attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        ChangingTheWriter(CRunProgress::EStage::Application);
        m_link->SetImageCrc(expectedCrc);
        if (attempt == 1) {
            m_message.Format("Programming Application Code");
        } else {
            LogApplicationAttempt(attempt);
            m_message.Format("Attempt %d to Program Application Code", attempt);
        }
        m_link->ShowText(m_message.Text());
        m_progress.BeginAttempt(CRunProgress::EStage::Application);

        const std::int32_t programmed = m_link->ProgramApplication(image.data.get(), n, m_machineType);
        if (programmed != RESULT_OK) {
            failure = programmed;
            break;
        }
        if (!ReadBack(APPLICATION_AREA_ADDRESS, n, readBack.get())) {
            break;
        }
        // The CRC of the first n read-back bytes must equal the image's expected CRC. A mismatch
        // goes on to the next attempt.
        if (Crc(readBack.get(), n) == expectedCrc) {
            m_progress.Verified(CRunProgress::EStage::Application);
            return true;
        }
        // True only when the last attempt read back and mismatched. A break from programming or
        // read-back leaves it false, so the erase below follows only a final failed verification.
        verificationFailed = attempt == MAX_ATTEMPTS;
    }
    m_link->ShowText(FAILURE_DISPLAY_TEXT);
    if (verificationFailed) {
        // An application that failed three verifications must not start: its first
        // 128 KiB go.
        m_link->Erase(APPLICATION_AREA_ADDRESS, 0x20000);
    }
    ReportProgrammingFailure(failure);
    return false;
}

void CUpdateJob::Complete() {
    const SMachineInfo& row = Row();
    if (UsesNewLayout(m_machineType)) {
        m_link->Restart(0);  // a refusing writer shows its own box; the job carries on
    }
    m_progress.Updated();
    m_status = m_message.Format("\n\n\n\n\n\n%s Updated.", row.name);
    m_host.SetStatus(m_status.c_str());
    Log(m_message.Format("Successfully updated the %s.", row.name));
    m_host.MessageOk(m_message.Format("Successfully updated the %s.\n           Click OK to Exit.", row.name),
                     m_host.ApplicationTitle(), MESSAGE_ICON_INFORMATION);
    // The link is closed, if still open, before the dialog is finished.
    if (m_link->IsOpen()) {
        CloseLink();
    }
    m_host.FinishDialog();
}
