/*
 * Decides whether the boot stage is due and runs it. BootStageDue compares the boot loader that
 * starts the writer with the row's version and build. RunBootStage makes up to MAX_ATTEMPTS
 * downloads. After each one it asks the writer for its block geometry, reads back two blocks at
 * the boot address, and for early boot loaders undoes the layout before comparing the CRC. A
 * programming, layout or read-back failure ends the attempts.
 */
#include <cstring>

#include "update/update_job.h"
#include "update/version_text.h"
#include "usb/boot_layout.h"

// Only writers that use the new layout take a boot stage. An early main build is always due.
// Otherwise the stage is due when either the version or the build is lower, so an equal version
// with a lower build is due. In every case the row must name a boot image.
bool CUpdateJob::BootStageDue() const {
    if (!UsesNewLayout(m_machineType)) {
        return false;
    }
    const SMachineInfo& row = Row();
    bool due;
    if (m_mainBootBuild <= EARLY_BOOT_BUILD_LIMIT) {
        due = true;
    } else {
        // A secondary boot loader, when present, is the one that starts the writer.
        const bool secondary = m_secondaryBootVersion != 0;
        const std::uint32_t version = secondary ? m_secondaryBootVersion : m_mainBootVersion;
        const std::uint32_t build = secondary ? m_secondaryBootBuild : m_mainBootBuild;
        due = version < row.bootVersion || build < row.bootBuild;
    }
    return due && row.bootImageId != 0;
}

void CUpdateJob::AnnounceBootCode(bool withStatus) {
    Log(m_message.Assign(BootCodeAnnouncement(Row())));
    if (withStatus) {
        m_status = BootCodeStatus(Row());
        m_host.SetStatus(m_status.c_str());
    }
}

bool CUpdateJob::RunBootStage() {
    const SMachineInfo& row = Row();
    AnnounceBootCode(true);

    std::uint32_t expectedCrc = 0;
    const SFirmwareImage image = LoadStageImage(row.bootImageId, BOOT_IMAGE_SLACK, expectedCrc);
    if (image.Empty()) {
        return false;
    }
    const std::uint32_t n = image.length;
    // Room for the default two blocks; grown below when the writer reports larger ones.
    std::uint32_t capacity = 2 * DEFAULT_BOOT_BLOCK_SIZE;
    ByteBuffer readBack = m_environment.allocator.Allocate(capacity);
    if (!readBack) {
        ReportMemoryFailure();
        return false;
    }

    // Early boot loaders are programmed at address 0 after an erase on each attempt; the others
    // are programmed at BOOT_AREA_ADDRESS.
    const bool early = m_mainBootBuild <= EARLY_BOOT_BUILD_LIMIT;
    const std::uint32_t address = early ? 0 : BOOT_AREA_ADDRESS;
    std::int32_t failure = FAILURE_READ_BACK;
    for (std::uint32_t attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        if (attempt == 1) {
            m_message.Format("Programming Boot Code");
        } else {
            AnnounceBootCode(false);
            m_message.Format("Attempt %d to Program Boot Code", attempt);
        }
        ChangingTheWriter(CRunProgress::EStage::Boot);
        m_link->ShowText(m_message.Text());
        m_progress.BeginAttempt(CRunProgress::EStage::Boot);

        if (early) {
            m_link->Erase(BOOT_AREA_ADDRESS, BOOT_AREA_ADDRESS);
        }
        const std::int32_t programmed = m_link->ProgramBoot(image.data.get(), n, address);
        if (programmed != RESULT_OK) {
            failure = programmed;
            break;
        }

        // The layout follows the geometry the writer reported for this download: the
        // read-back covers two of its blocks, and the buffer must hold them.
        const SBootGeometry geometry{m_link->GetBootBlockSize(), m_link->GetBootReserve()};
        // A geometry that BootLayoutSize rejects ends the attempts, with the failure left as
        // FAILURE_READ_BACK.
        if (!BootLayoutSize(geometry, n, address)) {
            break;  // a layout this image cannot have come from: the read-back fails
        }
        const std::uint32_t twoBlocks = 2 * geometry.blockSize;
        // The buffer only grows. When the reported blocks need more than it holds, a new buffer of
        // exactly two blocks replaces it, and capacity follows so later attempts reuse it.
        if (twoBlocks > capacity) {
            capacity = twoBlocks;
            readBack = m_environment.allocator.Allocate(capacity);
            if (!readBack) {
                ReportMemoryFailure();
                return false;
            }
        }
        if (!ReadBack(address, twoBlocks, readBack.get())) {
            break;
        }
        if (early) {
            // A buffer of reserve bytes, all set to BOOT_LAYOUT_FILL, goes to UndoBootLayout with
            // the read-back. If UndoBootLayout refuses, it counts as a read-back failure.
            ByteBuffer reserveCheck = m_environment.allocator.Allocate(geometry.reserve);
            if (!reserveCheck) {
                ReportMemoryFailure();
                return false;
            }
            std::memset(reserveCheck.get(), BOOT_LAYOUT_FILL, geometry.reserve);
            if (!UndoBootLayout(readBack.get(), capacity, geometry, reserveCheck.get())) {
                break;
            }
        }
        // Compares the CRC of the first n bytes against the image. Unlike the application stage, a
        // final mismatch erases nothing.
        if (Crc(readBack.get(), n) == expectedCrc) {
            m_progress.Verified(CRunProgress::EStage::Boot);
            return true;
        }
    }
    m_link->ShowText(FAILURE_DISPLAY_TEXT);
    ReportProgrammingFailure(failure);
    return false;
}
