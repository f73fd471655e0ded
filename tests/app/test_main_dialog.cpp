/*
 * Checks how the update dialog drives its window, its log and its runs, using a recording surface,
 * a settable version record and a fixed clock. Each test calls Initialise first, which sets the
 * caption and the instructions, and then makes one or more runs through OnGo against a simulated
 * writer or no writer. The first fixture logs to an in-memory file system. MainDialogWithLogFile
 * logs to the real log file under a temporary HOME. Together they check what each run shows, which
 * boxes it raises, and what it appends to the log.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/build_string.h"
#include "app/main_dialog.h"
#include "images/byte_buffer.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/app/memory_log_file_system.h"
#include "tests/app/recording_surface.h"
#include "tests/app/temp_home.h"
#include "tests/support/carried_firmware.h"
#include "tests/support/test_resources.h"
#include "usb/recording_clock.h"

namespace {

const std::string TITLE = "Solenne/Brisa Update";
// The builds of the served models are the catalogue's; the program's own build comes
// from its version record.
const std::string INSTRUCTIONS =
    "Connect Steno Machine via the USB cable\n"
    "and click \"Go!\" to update your machine software.\n\n"
    "Solenne - Build: " +
    std::to_string(LookupMachine(16).appBuild) +
    "\n"
    "Brisa - Build: " +
    std::to_string(LookupMachine(17).appBuild) + "\n";
// Taken from the system's own record, so the expected build strings follow whatever build runs the
// tests; .value() assumes the record can be read.
const SProductVersion THIS_BUILD = SystemVersionRecord().ReadProductVersion().value();
const std::string BUILD = GetBuildString(SystemVersionRecord());
const std::string STAMP = "March 07, 2016  18:49:30";
const std::string OPEN_FAILURE =
    "Unable to open a connection with your steno machine.\n"
    "Please make sure the writer is turned On and the USB cable is firmly connected";

// std::tm counts years from 1900 and months from zero, so 116 and 2 give March 2016, which
// FormatLogTimestamp renders as STAMP.
std::tm FixedTime() {
    std::tm time{};
    time.tm_year = 116;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 18;
    time.tm_min = 49;
    time.tm_sec = 30;
    return time;
}

// This build's version record until a test changes it.
class CSettableVersionRecord final : public IVersionRecord {
public:
    // Read afresh on every call, so a test that changes version changes what the dialog reads
    // next.
    std::optional<SProductVersion> ReadProductVersion() override { return version; }
    std::optional<SProductVersion> version = THIS_BUILD;
};

// A dialog over a recording surface; its runs go to a simulated writer, or to none.
struct MainDialogFixture : ::testing::Test {
    CRecordingSurface surface;
    CSettableVersionRecord versionRecord;
    CRecordingClock clock;
    CTestResources resources;  // none: the runs never get as far as an image

    // The transport lives only for this call, and a null writer means no writer is attached, so
    // every such run fails to open the link.
    void Go(CMainDialog& dialog, CSimWriter* writer) {
        CSimTransport transport(writer);
        dialog.OnGo(SJobEnvironment{transport, clock, nullptr, resources, SystemAllocator()});
    }
};

struct MainDialog : MainDialogFixture {
    CMemoryLogFileSystem memoryFiles;
    // FixedTime makes every log line carry the same stamp, STAMP.
    CMainDialog dialog{surface, memoryFiles, versionRecord, TITLE, FixedTime};
};

// The caption has two blanks after "Build:"; nothing is logged and no log is open until a run
// starts.
TEST_F(MainDialog, Initialise_SetsCaptionInstructionsAndMask) {
    dialog.Initialise();
    EXPECT_EQ(surface.calls, (std::vector<CRecordingSurface::SCall>{
                                 {"SetCaption", "Solenne/Brisa Update - Build:  " + BUILD, "", 0},
                                 {"SetStatusText", INSTRUCTIONS, "", 0},
                             }));
    EXPECT_EQ(dialog.AllowedTypeMask(), 0x18000u);
    EXPECT_EQ(dialog.ApplicationTitle(), TITLE);
    EXPECT_FALSE(dialog.IsLogOpen());
    EXPECT_FALSE(dialog.Ended());
}

// AboutText reads the version record on each call, while the caption keeps what Initialise read,
// so only the about text picks up the beta build.
TEST_F(MainDialog, AboutText_HasNoDash_AndReadsTheBuildAfresh) {
    dialog.Initialise();
    EXPECT_EQ(dialog.AboutText(), "Solenne/Brisa Update Build:  " + BUILD);
    SProductVersion beta = THIS_BUILD;
    // A nonzero fourth component turns the build string into component 1 followed by " Beta 3".
    beta.component[3] = 3;
    versionRecord.version = beta;
    EXPECT_EQ(dialog.AboutText(),
              "Solenne/Brisa Update Build:  " + std::to_string(beta.component[1]) + " Beta 3");
    EXPECT_EQ(dialog.Caption(), "Solenne/Brisa Update - Build:  " + BUILD);
}

// With an empty title and no version record, the caption and the about text fall back to build 0,
// and the log header gets an empty title between its two blanks.
TEST_F(MainDialogFixture, MissingTitleAndVersionRecord_ShowEmptyTitleAndBuild0) {
    CMemoryLogFileSystem files;
    versionRecord.version.reset();
    CMainDialog untitled(surface, files, versionRecord, "", FixedTime);
    untitled.Initialise();
    EXPECT_EQ(untitled.Caption(), " - Build:  0");
    EXPECT_EQ(untitled.AboutText(), " Build:  0");
    Go(untitled, nullptr);
    EXPECT_TRUE(files.files.begin()->second.starts_with(STAMP + " -  Server: Build: 0\n"));
}

// A type-5 writer is turned away as the wrong machine, and a missing writer cannot be opened;
// after each failure the status text goes back to the instructions, no EndDialog is called, and
// the log is closed again.
TEST_F(MainDialog, FailedRuns_RestoreTheInstructions_AndLeaveTheDialogOpen) {
    dialog.Initialise();
    CSimWriter refused(SWriterIdentity{.machineType = 5, .version = 0x0105, .bootMode = 0, .build = 0});
    Go(dialog, &refused);
    EXPECT_EQ(surface.status, INSTRUCTIONS);
    Go(dialog, nullptr);
    EXPECT_EQ(surface.status, INSTRUCTIONS);

    EXPECT_EQ(
        surface.CallsOf("ShowMessage"),
        (std::vector<CRecordingSurface::SCall>{
            {"ShowMessage", "Improper Machine Type.  This update is not for Marlow halcyon!", "Error", 0x10},
            {"ShowMessage", OPEN_FAILURE, "Error", 0x10},
        }));
    EXPECT_TRUE(surface.CallsOf("EndDialog").empty());
    EXPECT_FALSE(dialog.Ended());
    EXPECT_FALSE(dialog.IsLogOpen());
}

// The writer reports a version newer than the one carried for machine 16 with the same build,
// which raises a Yes/No question captioned "Warning"; going by the test's name, the answer is no,
// so the run stops and the dialog stays open.
TEST_F(MainDialog, DowngradeQuestion_IsAskedInAYesNoBox_NoLeavesTheDialogOpen) {
    dialog.Initialise();
    const SMachineInfo& row = LookupMachine(16);
    CSimWriter newer(SWriterIdentity{.machineType = 16,
                                     .version = carried::NewerVersion(row.appVersion),
                                     .bootMode = 0,
                                     .build = row.appBuild});
    Go(dialog, &newer);
    ASSERT_EQ(surface.CallsOf("AskYesNo").size(), 1u);
    EXPECT_EQ(surface.CallsOf("AskYesNo")[0].caption, "Warning");
    EXPECT_FALSE(dialog.Ended());
    EXPECT_EQ(surface.status, INSTRUCTIONS);
}

// FinishDialog and Cancel both end the dialog with result 2; only Finished tells them apart.
TEST_F(MainDialog, FinishDialog_EndsWithResult2_AsFinished) {
    dialog.Initialise();
    dialog.FinishDialog();
    EXPECT_EQ(surface.CallsOf("EndDialog"),
              (std::vector<CRecordingSurface::SCall>{{"EndDialog", "2", "", 0}}));
    EXPECT_TRUE(dialog.Ended());
    EXPECT_TRUE(dialog.Finished());
    EXPECT_EQ(dialog.Result(), 2);
}

TEST_F(MainDialog, Cancel_EndsWithResult2_NotAsFinished) {
    dialog.Initialise();
    dialog.Cancel();
    EXPECT_EQ(surface.CallsOf("EndDialog"),
              (std::vector<CRecordingSurface::SCall>{{"EndDialog", "2", "", 0}}));
    EXPECT_TRUE(dialog.Ended());
    EXPECT_FALSE(dialog.Finished());
}

// A notice is a plain box captioned with the title, with flags 0, unlike the run errors captioned
// "Error" with 0x10.
TEST_F(MainDialog, LinkNotice_IsAnOkBoxCaptionedWithTheTitle) {
    dialog.Initialise();
    dialog.ShowNotice("Writer refuses to restart");
    EXPECT_EQ(
        surface.CallsOf("ShowMessage"),
        (std::vector<CRecordingSurface::SCall>{{"ShowMessage", "Writer refuses to restart", TITLE, 0}}));
}

// When writing the header fails, the run is abandoned with LOG_FAILURE_TEXT, but the handle stays
// open.
TEST_F(MainDialog, LogWriteFailure_IsShownInAStopBox_DialogStaysOpen_LogStaysOpen) {
    dialog.Initialise();
    memoryFiles.failures.write = true;
    Go(dialog, nullptr);
    EXPECT_EQ(
        surface.CallsOf("ShowMessage"),
        (std::vector<CRecordingSurface::SCall>{{"ShowMessage", CMainDialog::LOG_FAILURE_TEXT, TITLE, 0x10}}));
    EXPECT_FALSE(dialog.Ended());
    EXPECT_TRUE(dialog.IsLogOpen());
    EXPECT_EQ(surface.status, INSTRUCTIONS);

    // The next run writes through the open handle, without a header of its own.
    memoryFiles.failures.write = false;
    // The second run reuses the open handle, so opens stays at 1, the file holds no header, and
    // this run's close finally shuts the log.
    Go(dialog, nullptr);
    EXPECT_EQ(memoryFiles.opens, 1);
    EXPECT_EQ(memoryFiles.files.begin()->second,
              STAMP + " - " + OPEN_FAILURE + "\n" + STAMP + " - Exiting\n");
    EXPECT_FALSE(dialog.IsLogOpen());
}

// The same runs with the real log file in a private HOME.
struct MainDialogWithLogFile : MainDialogFixture {
    // Declared before the dialog, so the temporary home is set up before the dialog's log file
    // system is used and is torn down after it.
    CTempHome home;
    CMainDialog dialog{surface, SystemLogFileSystem(), versionRecord, TITLE, FixedTime};

    // Each run's block in the real log: a header with title and build, the run's events, then the
    // exit line, all stamped STAMP.
    static std::string Block(const std::string& events) {
        return STAMP + " - Solenne/Brisa Update Server: Build: " + BUILD + "\n" + events + STAMP +
               " - Exiting\n";
    }
};

TEST_F(MainDialogWithLogFile, TwoRunsAfterOneStart_AppendTwoBlocks_EarlierLinesStay) {
    // Binary mode keeps the earlier line byte for byte, and both runs must append after it.
    std::ofstream(home.LogPath(), std::ios::binary) << "an earlier start\n";
    dialog.Initialise();
    Go(dialog, nullptr);
    CSimWriter refused(SWriterIdentity{.machineType = 5, .version = 0x0105, .bootMode = 0, .build = 0});
    Go(dialog, &refused);

    EXPECT_EQ(ReadWholeFile(home.LogPath()),
              "an earlier start\n" +  //
                  Block(STAMP + " - " + OPEN_FAILURE + "\n") +
                  Block(STAMP + " - USB found Marlow halcyon(5), App. Ver. 1.05 \n" + STAMP +
                        " - Improper Machine Type.  This update is not for Marlow halcyon!\n"));
}

// The real log writes a bare line feed, never a carriage return, after each line, including the
// last.
TEST_F(MainDialogWithLogFile, EveryLineEndsWithALineFeedAlone) {
    dialog.Initialise();
    Go(dialog, nullptr);
    const std::string contents = ReadWholeFile(home.LogPath());
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back(), '\n');
    EXPECT_EQ(contents.find('\r'), std::string::npos);
}

TEST_F(MainDialogWithLogFile, FileHeldByAnotherProgram_RunGoesAheadWithoutLogOrMessage) {
    std::ofstream(home.LogPath(), std::ios::binary) << "held\n";
    // Another descriptor holds an exclusive flock on the log, so the dialog cannot use the file
    // while the run goes on.
    const int other = open(home.LogPath().c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    dialog.Initialise();
    Go(dialog, nullptr);
    close(other);

    // The run's own box is the only one: nothing tells of the missing log.
    EXPECT_EQ(surface.CallsOf("ShowMessage"),
              (std::vector<CRecordingSurface::SCall>{{"ShowMessage", OPEN_FAILURE, "Error", 0x10}}));
    // The file keeps only what was there before the run, so the run wrote nothing to it.
    EXPECT_EQ(ReadWholeFile(home.LogPath()), "held\n");
    EXPECT_FALSE(dialog.IsLogOpen());
}

// CTempHome(false) leaves out the Documents folder; the run goes ahead without a log, raises only
// its open-failure box, and does not create the folder.
TEST_F(MainDialogFixture, NoDocumentsFolder_RunWithoutLog_FolderNotCreated) {
    CTempHome home(false);
    CMainDialog dialog(surface, SystemLogFileSystem(), versionRecord, TITLE, FixedTime);
    dialog.Initialise();
    Go(dialog, nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.Documents()));
    EXPECT_EQ(surface.CallsOf("ShowMessage").size(), 1u);
}

}  // namespace
