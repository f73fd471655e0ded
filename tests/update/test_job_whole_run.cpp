#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/support/boot_geometries.h"
#include "tests/support/carried_firmware.h"
#include "tests/support/whole_run.h"
#include "usb/usb_codes.h"

namespace {

// Expected user-facing texts. They are compared verbatim, spacing and line breaks included.
const char* const SUCCESS_BOX = "Successfully updated the Solenne.\n           Click OK to Exit.";
const char* const FAILURE_DISPLAY = "Failure in updating machine.";
const char* const OPEN_FILES_BOX =
    "Unable to program your writer.\nPlease close any open files on your Solenne";
const char* const MEMORY_BOX = "System too low on memory!";

using SCall = SWholeRun::SCall;

// The host calls every successful run ends with: status, log line, information box, then
// FinishDialog, RestoreStatus and CloseLog in that order.
std::vector<SCall> SuccessTail() {
    return {SWholeRun::Status("\n\n\n\n\n\nSolenne Updated."),
            SWholeRun::Log("Successfully updated the Solenne."),
            {"MessageOk", SUCCESS_BOX, "Solenne/Brisa Update", MESSAGE_ICON_INFORMATION},
            SWholeRun::Call("FinishDialog"),
            SWholeRun::Call("RestoreStatus"),
            SWholeRun::Call("CloseLog")};
}

// Builds an expected command list with one command repeated, for example Repeat(CMD_PROGRAM_BOOT,
// 4) gives four entries.
std::vector<std::uint16_t> Repeat(std::uint16_t command, int times) {
    return std::vector<std::uint16_t>(times, command);
}

// Joins the expected command pieces in order, so one vector can be compared against the whole
// transcript.
std::vector<std::uint16_t> Concat(std::initializer_list<std::vector<std::uint16_t>> parts) {
    std::vector<std::uint16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A whole run with the stand-in images against an old Solenne; a test changes the
// writer before it runs. Every run of the table is also played back from its trace.
struct StandInRun : WholeRunTest {
    // Replay is on for every test built on this fixture, so the recorded trace of each run must
    // reproduce the same run.
    StandInRun() : WholeRunTest(StandInRunSetup()) { replayTrace = true; }
};

using WholeRun = StandInRun;

TEST_F(WholeRun, OldBootLoaderAndApplication_CurrentMethod_UpdatesVerifiesAndRestarts) {
    // With the default setup, the boot loader is old and the run programs both images.
    Run();

    const std::vector<SCall> expected = [] {
        // The two version lines come from the identity. Announcement and status texts come from
        // shared helpers, so a change to the carried images does not need this list edited.
        std::vector<SCall> calls = {Call("OpenLog"),
                                    Log("USB found Solenne(16), App. Ver. 2.05.00, Build 14000\n"),
                                    Log("USB found Solenne(16), Main Boot Ver. 1.07.00, Build 8000\n"),
                                    Log(BootAnnouncement()),
                                    Status("\n\n" + BootAnnouncement()),
                                    Log(ApplicationAnnouncement()),
                                    Status(ApplicationStatus())};
        for (const SCall& call : SuccessTail()) {
            calls.push_back(call);
        }
        return calls;
    }();
    EXPECT_EQ(expected, host.calls);

    // Each stage sends its CRC, then four chunks, then four read-backs. Boot's display text goes
    // out before the info block, while the application's text follows its CRC request.
    EXPECT_EQ(Concat({{CMD_IDENTIFY, CMD_BOOT_VERSIONS, CMD_SHOW_TEXT, CMD_INFO_BLOCK, CMD_SET_IMAGE_CRC},
                      Repeat(CMD_PROGRAM_BOOT, 4),
                      Repeat(CMD_READ_MEMORY, 4),
                      {CMD_SET_IMAGE_CRC, CMD_SHOW_TEXT},
                      Repeat(CMD_PROGRAM_APPLICATION, 4),
                      Repeat(CMD_READ_MEMORY, 4),
                      {CMD_RESTART}}),
              Commands());
    EXPECT_EQ((std::vector<std::string>{"Programming Boot Code", "Programming Application Code"}),
              writer.DisplayLines());
    EXPECT_EQ(0u, writer.DisplayClears());  // the link was closed before the exit path
    // Exactly three pauses, in this order; the same list is expected on the failure path.
    EXPECT_EQ((std::vector<std::uint32_t>{100, 2000, 100}), clock.pauses);
    EXPECT_FALSE(transport.IsOpen());

    // The boot read-back: two blocks from 0x40000 in pieces of the transfer block size.
    const auto reads = writer.RequestsOf(CMD_READ_MEMORY);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(0x40000u + i * 0x10000u, reads[i].header.parameter[0]);
        EXPECT_EQ(0x10000u, reads[i].header.parameter[1]);
        // The read-back uses the selector that picks back the written memory, not another area.
        EXPECT_EQ(MEMORY_SELECTOR_READ_BACK, reads[i].header.parameter[4]);
    }
    const SRunImages& images = SRunImages::StandIn();
    EXPECT_TRUE(MemoryHolds(0x40000, images.boot));
    EXPECT_TRUE(MemoryHolds(0x80000, images.application));
    // There is one download per image; each must agree with what it announced.
    ASSERT_EQ(2u, writer.Summary().downloads.size());
    for (const SDownloadRecord& download : writer.Summary().downloads) {
        EXPECT_TRUE(download.MatchesAnnouncement());
    }
    // The last CRC request is the application's raw CRC, because the application stage follows the
    // boot stage.
    EXPECT_EQ(RawCrc(images.application), writer.RequestsOf(CMD_SET_IMAGE_CRC).back().header.parameter[0]);
    EXPECT_TRUE(writer.Summary().restarted);
    EXPECT_TRUE(writer.Violations().empty());
}

TEST_F(WholeRun, EarlyBootLoader_ErasesLaysOutAtZeroAndUndoesTheLayout) {
    // Build 3183 counts as early (see the <= 3183 test in the geometry check), so the boot loader
    // goes to address 0.
    writer.Identity() = OldSolenne(3183);
    Run();

    ASSERT_EQ(1u, host.CallsOf("FinishDialog").size());
    const auto commands = Commands();
    ASSERT_GE(commands.size(), 4u);
    // Positions 2 to 5 show the erase sent right after the display text and before the info block.
    // The first two commands are the identify and the boot versions.
    EXPECT_EQ((std::vector<std::uint16_t>{CMD_SHOW_TEXT, CMD_ERASE, CMD_INFO_BLOCK, CMD_SET_IMAGE_CRC}),
              std::vector<std::uint16_t>(commands.begin() + 2, commands.begin() + 6));
    const auto erases = writer.RequestsOf(CMD_ERASE);
    ASSERT_EQ(1u, erases.size());
    // One erase covers 0x40000 bytes from 0x40000.
    EXPECT_EQ(0x40000u, erases[0].header.parameter[0]);
    EXPECT_EQ(0x40000u, erases[0].header.parameter[1]);
    for (const auto& chunk : writer.RequestsOf(CMD_PROGRAM_BOOT)) {
        // Every boot chunk targets address 0, not 0x40000.
        EXPECT_EQ(0u, chunk.header.parameter[1]);
    }
    const auto reads = writer.RequestsOf(CMD_READ_MEMORY);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i * 0x10000u, reads[i].header.parameter[0]);
    }
    // The writer holds the layout: header, first part, erased reserve, second part.
    const SRunImages& images = SRunImages::StandIn();
    const std::uint8_t* memory = writer.Memory().At(0);
    // Header words at address 0: 8, then 0x20000 for a layout larger than one block.
    EXPECT_EQ(8u, ReadLittleEndian32(memory));
    EXPECT_EQ(0x20000u, ReadLittleEndian32(memory + 4));
    // The first part is b - r - 8 = 131072 - 2048 - 8 = 129016 bytes, stored right after the
    // 8-byte header.
    EXPECT_TRUE(MemoryHolds(8, std::vector<std::uint8_t>(images.boot.begin(), images.boot.begin() + 129016)));
    // The reserve runs from 8 + 129016 = 129024 up to the second block at 131072, and it stays
    // erased (0xFF).
    EXPECT_TRUE(MemoryHolds(129024, std::vector<std::uint8_t>(2048, 0xFF)));
    EXPECT_TRUE(
        MemoryHolds(131072, std::vector<std::uint8_t>(images.boot.begin() + 129016, images.boot.end())));
    EXPECT_TRUE(writer.Summary().restarted);
}

// One row of the boot decision table: the writer's identity, whether the boot versions request
// gets no reply, and which way the boot loader is expected to be programmed.
struct SDecisionCase {
    const char* title;
    SWriterIdentity identity;
    bool bootVersionsFail;
    enum { NONE, CURRENT, EARLY } method;
};

// Google Test calls this to print a parameter; only the title is printed, so failure output stays
// short.
void PrintTo(const SDecisionCase& c, std::ostream* out) {
    *out << c.title;
}

class BootDecision : public StandInRun, public ::testing::WithParamInterface<SDecisionCase> {};

TEST_P(BootDecision, ChoosesWhetherAndHowToProgramTheBootLoader) {
    const SDecisionCase& c = GetParam();
    writer.Identity() = c.identity;
    if (c.bootVersionsFail) {
        writer.AddFault({CMD_BOOT_VERSIONS, 1, EFaultKind::NoReply, 0});
    }
    Run();

    ASSERT_EQ(1u, host.CallsOf("FinishDialog").size());
    const auto bootChunks = writer.RequestsOf(CMD_PROGRAM_BOOT);
    const auto boot = host.LogLines();
    // The boot announcement is logged if and only if the boot loader is programmed.
    EXPECT_EQ(c.method != SDecisionCase::NONE,
              std::find(boot.begin(), boot.end(), BootAnnouncement()) != boot.end());
    switch (c.method) {
        case SDecisionCase::NONE:
            EXPECT_TRUE(bootChunks.empty());
            break;
        case SDecisionCase::CURRENT:
            ASSERT_FALSE(bootChunks.empty());
            // The current method writes at 0x40000 with no erase. The early method writes at 0
            // after exactly one erase.
            EXPECT_EQ(0x40000u, bootChunks[0].header.parameter[1]);
            EXPECT_EQ(0u, CountOf(CMD_ERASE));
            break;
        case SDecisionCase::EARLY:
            ASSERT_FALSE(bootChunks.empty());
            EXPECT_EQ(0u, bootChunks[0].header.parameter[1]);
            EXPECT_EQ(1u, CountOf(CMD_ERASE));
            break;
    }
}

// An old Solenne whose boot loaders report these versions and builds; 0: none.
SWriterIdentity BootLoaders(std::uint32_t mainVersion, std::uint32_t mainBuild,
                            std::uint32_t secondaryVersion = 0, std::uint32_t secondaryBuild = 0) {
    // Type 16 with application version 0x02050000, build 14000 and third field 0. The trailing
    // four values are the main and secondary boot loader versions and builds.
    return {16, 0x02050000, 0, 14000, mainVersion, mainBuild, secondaryVersion, secondaryBuild};
}

// A Solenne answering from its boot loader, which reports this version and build.
SWriterIdentity InBootMode(std::uint32_t version, std::uint32_t build) {
    // The third field is 1 here and 0 in BootLoaders. The boot loader fields are all zero because
    // the reported version and build are the loader's own.
    return {16, version, 1, build, 0, 0, 0, 0};
}

// The boot loader this build carries.
const std::uint32_t BOOT = carried::Solenne().bootVersion;
const std::uint32_t BOOT_BUILD = carried::Solenne().bootBuild;

INSTANTIATE_TEST_SUITE_P(
    Table, BootDecision,
    ::testing::Values(
        SDecisionCase{"Build3183EqualVersions", BootLoaders(BOOT, 3183), false, SDecisionCase::EARLY},
        SDecisionCase{"CurrentAndUpToDate", BootLoaders(BOOT, BOOT_BUILD), false, SDecisionCase::NONE},
        SDecisionCase{"OlderBuildOnly", BootLoaders(BOOT, BOOT_BUILD - 1), false, SDecisionCase::CURRENT},
        // An early main boot loader is replaced whatever a secondary one says.
        SDecisionCase{"EarlyMainBesideUpToDateSecondary", BootLoaders(BOOT, 3183, BOOT, BOOT_BUILD), false,
                      SDecisionCase::EARLY},
        // The secondary boot loader decides when present.
        SDecisionCase{"SecondaryUpToDate", BootLoaders(0x01070000, 8000, BOOT, BOOT_BUILD), false,
                      SDecisionCase::NONE},
        SDecisionCase{"SecondaryOlderBuild", BootLoaders(BOOT, BOOT_BUILD, carried::NewerVersion(BOOT), 8000),
                      false, SDecisionCase::CURRENT},
        // In boot mode the reported version is the boot loader's own.
        SDecisionCase{"BootModeUpToDate", InBootMode(BOOT, BOOT_BUILD), false, SDecisionCase::NONE},
        SDecisionCase{"BootModeEarly", InBootMode(BOOT, 3000), false, SDecisionCase::EARLY},
        // Unknown boot loaders count as early ones.
        SDecisionCase{"BootVersionsFail", BootLoaders(BOOT, BOOT_BUILD), true, SDecisionCase::EARLY}),
    [](const ::testing::TestParamInfo<SDecisionCase>& param) { return param.param.title; });

TEST_F(WholeRun, BootMismatchesTwiceThenMatch_SucceedsAfterThreeAttempts) {
    // Corrupts byte 77 of the boot read-back on passes 1 and 2, so only the third read-back
    // matches.
    writer.AddReadCorruption({0x40000 + 77, 1});
    writer.AddReadCorruption({0x40000 + 77, 2});
    Run();

    ASSERT_EQ(1u, host.CallsOf("FinishDialog").size());
    const auto lines = host.LogLines();
    // Each attempt logs the announcement again: three attempts give three lines.
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), BootAnnouncement()));
    EXPECT_EQ((std::vector<std::string>{"Programming Boot Code", "Attempt 2 to Program Boot Code",
                                        "Attempt 3 to Program Boot Code", "Programming Application Code"}),
              writer.DisplayLines());
    // Three attempts of four chunks each: 12 boot chunks.
    EXPECT_EQ(12u, CountOf(CMD_PROGRAM_BOOT));
    EXPECT_TRUE(writer.Summary().restarted);
}

TEST_F(WholeRun, ApplicationMismatchOnceThenMatch_LogsOneAttemptLine) {
    writer.Identity() = CurrentBootSolenne();
    // Corrupts the first application read-back only. With a current boot loader there is no boot
    // stage, so all CRC requests belong to the application.
    writer.AddReadCorruption({0x80000 + 5, 1});
    Run();

    ASSERT_EQ(1u, host.CallsOf("FinishDialog").size());
    const auto lines = host.LogLines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), ApplicationAnnouncement()));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "Attempt 2 Sending software version " +
                                carried::VersionText(carried::Solenne().appVersion) + " to Solenne..."));
    EXPECT_EQ(
        (std::vector<std::string>{"Programming Application Code", "Attempt 2 to Program Application Code"}),
        writer.DisplayLines());
    // One CRC request and four chunks per attempt: two attempts give 2 and 8.
    EXPECT_EQ(2u, CountOf(CMD_SET_IMAGE_CRC));
    EXPECT_EQ(8u, CountOf(CMD_PROGRAM_APPLICATION));
}

// One row of the failure table. setUp alters the fixture before the run. logged says whether the
// box text is also the last log line. display lists the writer's display lines in order.
// applicationAreaErased says whether the last erase covers 0x80000 with 0x20000 bytes.
// writerPresentAtEnd says whether the writer still received the closing empty text.
struct SFailureCase {
    const char* title;
    std::function<void(StandInRun&)> setUp;
    std::string box;
    bool logged;
    std::vector<std::string> display;
    bool applicationAreaErased;
    bool writerPresentAtEnd;
};

void PrintTo(const SFailureCase& c, std::ostream* out) {
    *out << c.title;
}

class FailedRun : public StandInRun, public ::testing::WithParamInterface<SFailureCase> {};

TEST_P(FailedRun, ReportsOnceLeavesThroughTheExitPathAndNeverRestarts) {
    const SFailureCase& c = GetParam();
    c.setUp(*this);
    Run();

    const auto boxes = host.CallsOf("MessageOk");
    ASSERT_EQ(1u, boxes.size());
    // Every failure shows exactly one box with the "Error" caption and the stop icon. Only its
    // text varies by row.
    EXPECT_EQ(c.box, boxes[0].text);
    EXPECT_EQ("Error", boxes[0].caption);
    EXPECT_EQ(MESSAGE_ICON_STOP, boxes[0].icon);
    const auto lines = host.LogLines();
    // The row expects either that the box text is the last log line or that it is not logged at
    // all; memory boxes are not logged.
    EXPECT_EQ(c.logged, !lines.empty() && lines.back() == c.box);
    EXPECT_EQ(c.display, writer.DisplayLines());
    if (c.display.empty()) {
        // Over before a stage showed its text (its image or buffers could not be had):
        // nothing went out for an image.
        EXPECT_EQ(0u, CountOf(CMD_SET_IMAGE_CRC));
        EXPECT_EQ(0u, CountOf(CMD_PROGRAM_BOOT));
        EXPECT_EQ(0u, CountOf(CMD_PROGRAM_APPLICATION));
        EXPECT_EQ(0u, CountOf(CMD_ERASE));
    }

    const auto erases = writer.RequestsOf(CMD_ERASE);
    // The application area erase is recognised by its address and length. Any other erase, such as
    // the early boot erase at 0x40000, does not count.
    const bool applicationErased = !erases.empty() && erases.back().header.parameter[0] == 0x80000 &&
                                   erases.back().header.parameter[1] == 0x20000;
    EXPECT_EQ(c.applicationAreaErased, applicationErased);
    // No failure may restart the writer or finish the dialog.
    EXPECT_EQ(0u, CountOf(CMD_RESTART));
    EXPECT_TRUE(host.CallsOf("FinishDialog").empty());

    // The exit path: an empty text, the link closed, the status restored, the log closed.
    ASSERT_GE(host.calls.size(), 2u);
    // RestoreStatus and CloseLog must be the last two host calls, in that order.
    EXPECT_EQ(Call("RestoreStatus"), host.calls[host.calls.size() - 2]);
    EXPECT_EQ(Call("CloseLog"), host.calls.back());
    // When the writer is unreachable, no empty text can arrive, so the transcript check is
    // skipped.
    if (c.writerPresentAtEnd) {
        EXPECT_EQ(CMD_SHOW_TEXT, writer.Transcript().back().header.command);
        EXPECT_EQ(0u, writer.Transcript().back().header.length);
    }
    // The pauses match those of a successful run, so a failure shortens no wait.
    EXPECT_EQ((std::vector<std::uint32_t>{100, 2000, 100}), clock.pauses);
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_TRUE(writer.Violations().empty());
}

// Gives the writer a current boot loader, so the run skips the boot stage and fails in the
// application stage.
void CurrentBootLoader(StandInRun& f) {
    f.writer.Identity() = CurrentBootSolenne();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedRun,
    ::testing::Values(SFailureCase{"BootRefusedFilesOpen",
                                   [](StandInRun& f) { f.writer.Behaviour().programRefusal = 3; },
                                   OPEN_FILES_BOX,
                                   true,
                                   {"Programming Boot Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{"ApplicationRefusedFilesOpen",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       f.writer.Behaviour().programRefusal = 3;
                                   },
                                   OPEN_FILES_BOX,
                                   true,
                                   {"Programming Application Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{
                          "ApplicationRefusedOtherCode",
                          [](StandInRun& f) {
                              CurrentBootLoader(f);
                              // The second application chunk gets an error reply 0x44, which the
                              // box shows in decimal as 68.
                              f.writer.AddFault({CMD_PROGRAM_APPLICATION, 2, EFaultKind::ErrorReply, 0x44});
                          },
                          "Unable to program your writer.  Error Code 68",
                          true,
                          {"Programming Application Code", FAILURE_DISPLAY},
                          false,
                          true},
                      SFailureCase{"BootChunkUnexpectedReply",
                                   [](StandInRun& f) {
                                       // The second boot chunk is answered with the wrong command,
                                       // which ends the boot stage with code 111.
                                       f.writer.AddFault({CMD_PROGRAM_BOOT, 2, EFaultKind::WrongCommand, 7});
                                   },
                                   "Unable to program your writer.  Error Code 111",
                                   true,
                                   {"Programming Boot Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{"BootThreeMismatches",
                                   [](StandInRun& f) {
                                       // The same boot byte is corrupted on all three passes, so
                                       // all three attempts fail verification.
                                       for (std::uint32_t pass = 1; pass <= 3; ++pass) {
                                           f.writer.AddReadCorruption({0x40000 + 5, pass});
                                       }
                                   },
                                   "Unable to program your writer.  Error Code 6",
                                   true,
                                   {"Programming Boot Code", "Attempt 2 to Program Boot Code",
                                    "Attempt 3 to Program Boot Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{"BootReadFailsInAttemptOne",
                                   [](StandInRun& f) {
                                       // The very first read-back gets no reply. This also gives
                                       // code 6 but ends at once, with no second attempt shown.
                                       f.writer.AddFault({CMD_READ_MEMORY, 1, EFaultKind::NoReply, 0});
                                   },
                                   "Unable to program your writer.  Error Code 6",
                                   true,
                                   {"Programming Boot Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{"ApplicationThreeMismatches",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       for (std::uint32_t pass = 1; pass <= 3; ++pass) {
                                           // Address 0x80000 + 70000 lies in the second 65536-byte
                                           // read piece. After the third mismatch, the application
                                           // area is erased.
                                           f.writer.AddReadCorruption({0x80000 + 70000, pass});
                                       }
                                   },
                                   "Unable to program your writer.  Error Code 6",
                                   true,
                                   {"Programming Application Code", "Attempt 2 to Program Application Code",
                                    "Attempt 3 to Program Application Code", FAILURE_DISPLAY},
                                   true,
                                   true},
                      SFailureCase{"ApplicationReadFailsAfterTwoMismatches",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       f.writer.AddReadCorruption({0x80000, 1});
                                       f.writer.AddReadCorruption({0x80000, 2});
                                       // Each application attempt reads four pieces: reads 1 to 4
                                       // are attempt one and 5 to 8 attempt two. Read 9 is the
                                       // first of attempt three, so the run fails there without
                                       // erasing the application area.
                                       f.writer.AddFault({CMD_READ_MEMORY, 9, EFaultKind::NoReply, 0});
                                   },
                                   "Unable to program your writer.  Error Code 6",
                                   true,
                                   {"Programming Application Code", "Attempt 2 to Program Application Code",
                                    "Attempt 3 to Program Application Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      // Unplugged in the middle of the download: nothing reaches the writer any more.
                      SFailureCase{"WriterGoneMidDownload",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       // From the second application chunk on, the writer is gone.
                                       // FAILURE_DISPLAY never reaches it, and no closing empty
                                       // text arrives.
                                       f.writer.AddFault({CMD_PROGRAM_APPLICATION, 2, EFaultKind::Gone, 0});
                                   },
                                   "Unable to program your writer.  Error Code 101",
                                   true,
                                   {"Programming Application Code"},
                                   false,
                                   false},
                      SFailureCase{"DamagedApplicationImage",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       // Flipping one bit inside the application container makes
                                       // the image unusable before its stage shows text, so the
                                       // box reports code 12.
                                       f.resources.Container(IDR_APPLICATION_IMAGE)[5000] ^= 0x10;
                                   },
                                   "Unable to program your writer.  Error Code 12",
                                   true,
                                   {},
                                   false,
                                   true},
                      // 0xFFFFFFF0 bytes from a stream of a few megabytes: more than
                      // it can unpack to, so no memory is asked for and the box says why.
                      SFailureCase{"ApplicationImageDeclaringMoreThanItsStreamHolds",
                                   [](StandInRun& f) {
                                       CurrentBootLoader(f);
                                       auto container = f.resources.Container(IDR_APPLICATION_IMAGE);
                                       // Bytes 0 to 3, read little-endian, make 0xFFFFFFF0.
                                       container[0] = 0xF0;
                                       container[1] = container[2] = container[3] = 0xFF;
                                   },
                                   "Unable to program your writer.  Error Code 12",
                                   true,
                                   {},
                                   false,
                                   true},
                      SFailureCase{"BootImageNotTheRecordedOne",
                                   [](StandInRun& f) { f.resources.Record(IDR_BOOT_IMAGE).crc ^= 1; },
                                   "Unable to program your writer.  Error Code 12",
                                   true,
                                   {},
                                   false,
                                   true},
                      SFailureCase{"NoMemoryForTheBootImage",
                                   [](StandInRun& f) { f.allocator.failAt = 1; },
                                   MEMORY_BOX,
                                   false,
                                   {},
                                   false,
                                   true},
                      SFailureCase{"NoMemoryForTheBootReadBack",
                                   [](StandInRun& f) { f.allocator.failAt = 2; },
                                   MEMORY_BOX,
                                   false,
                                   {},
                                   false,
                                   true},
                      // The link's own layout buffer: the download reports no valid reply.
                      SFailureCase{"NoMemoryForTheBootLayout",
                                   [](StandInRun& f) { f.allocator.failAt = 3; },
                                   "Unable to program your writer.  Error Code 111",
                                   true,
                                   {"Programming Boot Code", FAILURE_DISPLAY},
                                   false,
                                   true},
                      SFailureCase{"NoMemoryForTheReserveCheck",
                                   [](StandInRun& f) {
                                       // With an early boot loader (build 3000), the fourth
                                       // allocation is the reserve check instead of the
                                       // application image.
                                       f.writer.Identity() = OldSolenne(3000);
                                       f.allocator.failAt = 4;
                                   },
                                   MEMORY_BOX,
                                   false,
                                   {"Programming Boot Code"},
                                   false,
                                   true},
                      SFailureCase{"NoMemoryForTheApplicationImage",
                                   [](StandInRun& f) { f.allocator.failAt = 4; },
                                   MEMORY_BOX,
                                   false,
                                   {"Programming Boot Code"},
                                   false,
                                   true},
                      SFailureCase{"NoMemoryForTheApplicationReadBack",
                                   [](StandInRun& f) { f.allocator.failAt = 5; },
                                   MEMORY_BOX,
                                   false,
                                   {"Programming Boot Code"},
                                   false,
                                   true}),
    [](const ::testing::TestParamInfo<SFailureCase>& param) { return param.param.title; });

// The layout by the rules: 0xFF everywhere but the image and, at address 0, the header
// words 8 and (two blocks) 0x20000, the image's first B - R - 8 bytes after them and
// the rest from the second block on.
std::vector<std::uint8_t> ExpectedBootLayout(const std::vector<std::uint8_t>& image, std::uint32_t b,
                                             std::uint32_t r, std::uint32_t address, std::uint32_t size) {
    // Builds the expected bytes of the boot layout. b is the block size, r the reserve and size
    // the whole layout. For example, with b = 0x20000 and r = 2048, the first part holds 129016
    // bytes and the rest starts at 0x20000.
    std::vector<std::uint8_t> layout(size, 0xFF);
    // At a non-zero address the image is stored as it is, with no header and no split.
    if (address != 0) {
        std::copy(image.begin(), image.end(), layout.begin());
        return layout;
    }
    WriteLittleEndian32(layout.data(), 8);
    // The second header word is 0x20000 only when the layout spans more than one block. A
    // one-block layout gets 0.
    WriteLittleEndian32(layout.data() + 4, size > b ? 0x20000 : 0);
    // An image smaller than the first part leaves the second copy empty.
    const std::size_t firstPart = std::min<std::size_t>(image.size(), b - r - 8);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(firstPart), layout.begin() + 8);
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(firstPart), image.end(), layout.begin() + b);
    return layout;
}

class ReportedBootGeometry : public StandInRun, public ::testing::WithParamInterface<SBootGeometry> {};

// Each geometry of the shared table with the stand-in boot image, down to the bytes of
// the layout in the writer's memory.
TEST_P(ReportedBootGeometry, LaysOutReadsBackAndVerifiesByTheWritersBlocks) {
    const SBootGeometry& c = GetParam();
    const std::uint32_t layoutSize = c.standInChunks * 0x10000;
    writer.Identity() = OldSolenne(c.mainBootBuild);
    writer.Behaviour().reportedBootBlockSize = c.blockSize;
    writer.Behaviour().reportedBootReserve = c.reserve;
    Run();

    // This is the same early/current split as the decision table: build 3183 or lower is erased
    // and laid out at 0.
    const bool early = c.mainBootBuild <= 3183;
    const std::uint32_t address = early ? 0 : 0x40000;
    EXPECT_EQ(early ? 1u : 0u, CountOf(CMD_ERASE));
    EXPECT_TRUE(writer.Violations().empty());
    const auto boxes = host.CallsOf("MessageOk");
    ASSERT_EQ(1u, boxes.size());
    // An impossible layout fails before any CRC, chunk or read goes out, with code 111 after the
    // boot text.
    if (layoutSize == 0) {
        EXPECT_EQ("Unable to program your writer.  Error Code 111", boxes[0].text);
        EXPECT_EQ((std::vector<std::string>{"Programming Boot Code", FAILURE_DISPLAY}),
                  writer.DisplayLines());
        EXPECT_EQ(0u, CountOf(CMD_SET_IMAGE_CRC));
        EXPECT_EQ(0u, CountOf(CMD_PROGRAM_BOOT));
        EXPECT_EQ(0u, CountOf(CMD_READ_MEMORY));
        EXPECT_EQ(0u, CountOf(CMD_RESTART));
        return;
    }
    EXPECT_EQ(SUCCESS_BOX, boxes[0].text);
    const auto lines = host.LogLines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), BootAnnouncement()));  // verified at once

    const auto chunks = writer.RequestsOf(CMD_PROGRAM_BOOT);
    ASSERT_EQ(c.standInChunks, chunks.size());
    for (const SReceivedRequest& chunk : chunks) {
        EXPECT_EQ(address, chunk.header.parameter[1]);
        // Every chunk carries the same target address and the whole layout size.
        EXPECT_EQ(layoutSize, chunk.header.parameter[2]);
    }
    // The boot read-back: the reads before the first application chunk.
    std::vector<std::uint32_t> readAddresses;
    // Boot read-backs are the reads before the first application chunk. Application read-backs
    // come after it.
    for (const SReceivedRequest& request : writer.Transcript()) {
        if (request.header.command == CMD_PROGRAM_APPLICATION) {
            break;
        }
        if (request.header.command == CMD_READ_MEMORY) {
            readAddresses.push_back(request.header.parameter[0]);
            EXPECT_EQ(0x10000u, request.header.parameter[1]);
        }
    }
    ASSERT_EQ(c.readBackPieces, readAddresses.size());
    for (std::uint32_t i = 0; i < c.readBackPieces; ++i) {
        EXPECT_EQ(address + i * 0x10000, readAddresses[i]);
    }

    const SRunImages& images = SRunImages::StandIn();
    // A reported reserve of 0 means the default of 2048 bytes.
    const std::uint32_t reserve = c.reserve != 0 ? c.reserve : 2048;
    EXPECT_TRUE(
        MemoryHolds(address, ExpectedBootLayout(images.boot, c.blockSize, reserve, address, layoutSize)));
    EXPECT_TRUE(MemoryHolds(0x80000, images.application));
    ASSERT_EQ(2u, writer.Summary().downloads.size());
    for (const SDownloadRecord& download : writer.Summary().downloads) {
        EXPECT_TRUE(download.MatchesAnnouncement());
    }
    EXPECT_TRUE(writer.Summary().restarted);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportedBootGeometry, ::testing::ValuesIn(BootGeometries()),
                         [](const ::testing::TestParamInfo<SBootGeometry>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(WholeRun, SilentWriterMidDownload_WaitsTheReplyTimeoutThenReports101) {
    CurrentBootLoader(*this);
    // A separate clock records only the reply timeout waits, so the main clock's three pauses stay
    // apart.
    CRecordingClock timeouts;
    transport.SetReplyTimeoutClock(&timeouts);
    replyTimeouts = &timeouts;
    // The third application chunk gets no reply. The transport waits one full reply timeout and
    // the run reports code 101, with no retry of the chunk.
    writer.AddFault({CMD_PROGRAM_APPLICATION, 3, EFaultKind::NoReply, 0});
    Run();

    ASSERT_EQ(1u, host.CallsOf("MessageOk").size());
    EXPECT_EQ("Unable to program your writer.  Error Code 101", host.CallsOf("MessageOk")[0].text);
    EXPECT_EQ(std::vector<std::uint32_t>{REPLY_TIMEOUT_MS}, timeouts.pauses);
    EXPECT_EQ(3u, CountOf(CMD_PROGRAM_APPLICATION));
    EXPECT_EQ(0u, CountOf(CMD_RESTART));
}

TEST_F(WholeRun, AcceptedTypeWithoutImages_CompletesAtOnceWithoutRestart) {
    // Type 5 with every version field zero. The host's allowed type mask 0x10 admits it, and no
    // images are carried for it.
    writer.Identity() = {5, 0, 0, 0, 0, 0, 0, 0};
    host.allowedTypeMask = 0x10;
    Run();

    // A type without images goes straight from the identify line to the success tail, with no boot
    // or application stage.
    EXPECT_EQ((std::vector<SCall>{
                  Call("OpenLog"),
                  Log("USB found Marlow halcyon(5), App. Ver. 0.00 "),
                  Status("\n\n\n\n\n\nMarlow halcyon Updated."),
                  Log("Successfully updated the Marlow halcyon."),
                  {"MessageOk", "Successfully updated the Marlow halcyon.\n           Click OK to Exit.",
                   "Solenne/Brisa Update", MESSAGE_ICON_INFORMATION},
                  Call("FinishDialog"),
                  Call("RestoreStatus"),
                  Call("CloseLog")}),
              host.calls);
    // Completion closed the link, so the exit path sends no empty text.
    EXPECT_EQ((std::vector<std::uint16_t>{CMD_IDENTIFY}), Commands());
}

TEST_F(WholeRun, RestartRefused_ShowsTheWritersReasonAndStillCompletes) {
    CurrentBootLoader(*this);
    // The restart is refused with status bits 2, which the run turns into the writer's reason in a
    // notice and not into a failure.
    writer.Behaviour().refuseRestart = true;
    writer.Behaviour().restartStatusBits = 2;
    Run();
    EXPECT_EQ(1u, host.CallsOf("ShowNotice").size());
    EXPECT_EQ("Cannot Program, Real-Time Active", host.CallsOf("ShowNotice")[0].text);
    // Even with the restart refused, the run ends through FinishDialog like a success.
    EXPECT_EQ(1u, host.CallsOf("FinishDialog").size());
}

}  // namespace
