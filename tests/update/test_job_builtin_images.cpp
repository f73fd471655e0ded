/*
 * Runs one whole update of an old Solenne with the images this build carries, then checks the
 * application read-back pieces, the program request counts and the CRCs of the written memory
 * against the built-in records.
 */
#include <gtest/gtest.h>

#include "images/crc32.h"
#include "images/resource_source.h"
#include "tests/support/whole_run.h"
#include "usb/usb_codes.h"

namespace {

// One run with the images this build carries, at their full sizes.
TEST(BuiltInImagesRun, FullUpdate_ReadsTheApplicationBackIn49Pieces) {
    SWholeRunSetup setup;
    setup.identity = OldSolenne();
    SWholeRun run(setup);
    run.resourceSource = &BuiltInResources();
    run.Run();
    const CSimWriter& writer = run.writer;

    ASSERT_EQ(1u, run.host.CallsOf("FinishDialog").size());
    const auto application = BuiltInResources().FindRecord(IDR_APPLICATION_IMAGE);
    const auto boot = BuiltInResources().FindRecord(IDR_BOOT_IMAGE);
    ASSERT_TRUE(application && boot);
    // The application length fixes the read-back count: 3198584 = 48 × 65536 + 52856, so there are
    // 48 full pieces and one short last piece.
    ASSERT_EQ(3198584u, application->length);
    ASSERT_EQ(133488u, boot->length);

    std::vector<SReceivedRequest> applicationReads;
    for (const SReceivedRequest& read : writer.RequestsOf(CMD_READ_MEMORY)) {
        // Boot read-backs start at 0x40000, below 0x80000, so this filter keeps only the
        // application read-back.
        if (read.header.parameter[0] >= 0x80000) {
            applicationReads.push_back(read);
        }
    }
    ASSERT_EQ(49u, applicationReads.size());
    for (std::uint32_t i = 0; i < 49; ++i) {
        EXPECT_EQ(0x80000u + i * 65536u, applicationReads[i].header.parameter[0]);
        EXPECT_EQ(i < 48 ? 65536u : 52856u, applicationReads[i].header.parameter[1]);
    }
    EXPECT_EQ(49u, writer.RequestsOf(CMD_PROGRAM_APPLICATION).size());
    EXPECT_EQ(4u, writer.RequestsOf(CMD_PROGRAM_BOOT).size());

    CCrc32 crc;
    // The CRC is taken over the recorded length straight from the simulated memory. A match shows
    // that what the writer holds is the unpacked image, not its container.
    crc.Update(writer.Memory().At(0x80000), application->length);
    EXPECT_EQ(application->crc, crc.Value());
    crc.Reset();
    crc.Update(writer.Memory().At(0x40000), boot->length);
    EXPECT_EQ(boot->crc, crc.Value());
    // The last CRC request carries the application's CRC, because the application stage runs after
    // the boot stage.
    EXPECT_EQ(application->crc, writer.RequestsOf(CMD_SET_IMAGE_CRC).back().header.parameter[0]);
    EXPECT_TRUE(writer.Summary().restarted);
}

}  // namespace
