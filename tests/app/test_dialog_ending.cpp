#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/dialog_ending.h"
#include "app/main_dialog.h"
#include "app/run_phase.h"
#include "images/byte_buffer.h"
#include "images/resource_source.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/app/fixed_dialog_inputs.h"
#include "tests/app/memory_log_file_system.h"
#include "tests/app/recording_surface.h"
#include "update/progress_sink.h"
#include "usb/recording_clock.h"
#include "usb/usb_codes.h"

namespace {

using namespace dialog_ending;

// A surface that lets a test act from inside each call the run makes of the window, as
// a message handled while a box is up or while the run goes on would.
class CHookedSurface final : public IDialogSurface {
public:
    void SetCaption(const char* text) override { recorded.SetCaption(text); }
    void SetStatusText(const char* text) override {
        recorded.SetStatusText(text);
        During();
    }
    void ShowMessage(const char* text, const char* caption, std::uint32_t flags) override {
        recorded.ShowMessage(text, caption, flags);
        During();
    }
    bool AskYesNo(const char* text, const char* caption) override {
        const bool yes = recorded.AskYesNo(text, caption);
        During();
        return yes;
    }
    void EndDialog(int result) override { recorded.EndDialog(result); }

    CRecordingSurface recorded;
    std::function<void()> during;

private:
    void During() {
        if (during) {
            during();
        }
    }
};

// Sees each progress report, for a test to act in the middle of a stage.
class CHookedProgress final : public IProgressSink {
public:
    void Progress(std::uint64_t, std::uint64_t) override {
        if (during) {
            during();
        }
    }
    void Failed() override {}
    std::function<void()> during;
};

std::unique_ptr<CSimWriter> OldSolenne() {
    return std::make_unique<CSimWriter>();  // an old application and boot loader
}

std::unique_ptr<CSimWriter> RefusedType() {
    return std::make_unique<CSimWriter>(SWriterIdentity{.machineType = 5, .version = 0x0105});
}

// A dialog, a writer and the run's phase, with the Win32 program's arrangement: the
// phase stands between the run and the window's progress.
struct SDialogRun {
    explicit SDialogRun(std::unique_ptr<CSimWriter> simulated)
        : writer(std::move(simulated)), transport(writer.get()) {
        dialog.Initialise();
    }

    void Go() {
        phase.Begin();
        SJobEnvironment environment{transport, clock, nullptr, BuiltInResources(), SystemAllocator()};
        environment.progress = &phase;
        dialog.OnGo(environment);
        phase.End();
    }

    std::string Log() const { return files.files.empty() ? std::string() : files.files.begin()->second; }

    CHookedSurface surface;
    CHookedProgress shown;
    std::vector<ERunPhase> phases;
    CRunPhase phase{&shown, [this](ERunPhase now) { phases.push_back(now); }};
    CMemoryLogFileSystem files;
    CThisBuildVersionRecord version;
    CMainDialog dialog{surface, files, version, "Solenne/Brisa Update", [] { return FixedLocalTime(); }};
    std::unique_ptr<CSimWriter> writer;
    CSimTransport transport;
    CRecordingClock clock;
};

struct SMessage {
    std::string name;
    std::uint32_t message;
    std::uintptr_t wParam;
    bool asksToEnd;
};

void PrintTo(const SMessage& message, std::ostream* out) {
    *out << message.name;
}

// Every way another program, the keyboard or the system can ask the dialog to end, and
// messages that look alike but do not.
const std::vector<SMessage> MESSAGES = {
    {"OkCommand", MESSAGE_COMMAND, COMMAND_OK, true},
    {"CancelCommand", MESSAGE_COMMAND, COMMAND_CANCEL, true},
    {"CancelFromAnAccelerator", MESSAGE_COMMAND, (1u << 16) | COMMAND_CANCEL, true},
    {"Close", MESSAGE_CLOSE, 0, true},
    {"SystemMenuClose", MESSAGE_SYSTEM_COMMAND, SYSTEM_COMMAND_CLOSE, true},
    {"SystemMenuCloseWithTheSystemsLowBits", MESSAGE_SYSTEM_COMMAND, SYSTEM_COMMAND_CLOSE | 0x2, true},
    {"Quit", MESSAGE_QUIT, 0, true},
    {"GoCommand", MESSAGE_COMMAND, 1001, false},
    {"SystemMenuMinimise", MESSAGE_SYSTEM_COMMAND, 0xF020, false},
    {"AboutEntry", MESSAGE_SYSTEM_COMMAND, 0x0010, false},
    {"Paint", 0x000F, 0, false},
};

class DialogEnding : public ::testing::TestWithParam<SMessage> {};

// During a run, from the first call of the run to the last and from inside each of its
// boxes, the request is refused and leaves no trace: a failed run leaves the dialog
// open, a successful one ends it once, when the run is over. Outside a run it is let
// through.
TEST_P(DialogEnding, IsRefusedThroughoutARun_AndFromInsideItsBoxes_AllowedOutside) {
    const SMessage& message = GetParam();
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "successful run" : "failed run");
        SDialogRun run(succeeds ? OldSolenne() : RefusedType());
        EXPECT_EQ(IsEndRequest(message.message, message.wParam), message.asksToEnd);
        EXPECT_TRUE(run.dialog.AllowsEnd(message.message, message.wParam));

        int asked = 0;
        int boxes = 0;
        const auto ask = [&] {
            ++asked;
            EXPECT_TRUE(run.dialog.RunInProgress());
            EXPECT_EQ(run.dialog.AllowsEnd(message.message, message.wParam), !message.asksToEnd);
            // The commands that end the dialog, as its handlers take them.
            run.dialog.Cancel();
            run.dialog.Ok();
            // Only the run's own end, which waits for the run to be over.
            EXPECT_EQ(run.dialog.Ended(), run.dialog.Finished());
            EXPECT_TRUE(run.surface.recorded.CallsOf("EndDialog").empty());
        };
        run.surface.during = [&] {
            boxes += run.surface.recorded.calls.back().operation == "ShowMessage" ? 1 : 0;
            ask();
        };
        run.shown.during = ask;
        run.Go();

        EXPECT_GT(asked, succeeds ? 10 : 1);
        EXPECT_EQ(boxes, 1);
        EXPECT_FALSE(run.dialog.RunInProgress());
        EXPECT_EQ(run.dialog.Finished(), succeeds);
        EXPECT_EQ(run.surface.recorded.CallsOf("EndDialog").size(), succeeds ? 1u : 0u);
        if (succeeds) {
            EXPECT_EQ(run.dialog.Result(), CMainDialog::DIALOG_RESULT_CANCEL);
        } else {
            EXPECT_TRUE(run.dialog.AllowsEnd(message.message, message.wParam));
            run.dialog.Cancel();
            EXPECT_TRUE(run.dialog.Ended());
            EXPECT_EQ(run.dialog.Result(), CMainDialog::DIALOG_RESULT_CANCEL);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, DialogEnding, ::testing::ValuesIn(MESSAGES),
                         [](const ::testing::TestParamInfo<SMessage>& param) { return param.param.name; });

TEST(DialogEndingIdle, OkCommand_EndsWithResult1_CancelWith2) {
    SDialogRun ok(OldSolenne());
    ok.dialog.Ok();
    EXPECT_TRUE(ok.dialog.Ended());
    EXPECT_EQ(ok.dialog.Result(), CMainDialog::DIALOG_RESULT_OK);
    SDialogRun cancel(OldSolenne());
    cancel.dialog.Cancel();
    EXPECT_EQ(cancel.dialog.Result(), CMainDialog::DIALOG_RESULT_CANCEL);
}

// The time the run must not be cut off: from just before the first request that changes
// the writer until its outcome is known, and never while a box waits for the user.
TEST(RunPhase, HoldsTheSessionWhileTheWriterIsChanged_NotWhileABoxWaits) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "successful run" : "failed run");
        SDialogRun run(OldSolenne());
        if (!succeeds) {
            run.writer->AddFault({CMD_PROGRAM_APPLICATION, 3, EFaultKind::ErrorReply, 0x44});
        }
        bool heldDuringProgress = false;
        run.shown.during = [&] { heldDuringProgress = heldDuringProgress || run.phase.WriterBeingChanged(); };
        int boxes = 0;
        run.surface.during = [&] {
            if (run.surface.recorded.calls.back().operation == "ShowMessage") {
                ++boxes;
                EXPECT_FALSE(run.phase.WriterBeingChanged());
            }
        };
        run.Go();
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(heldDuringProgress);
        const std::vector<ERunPhase> expected = {
            ERunPhase::Preparing, ERunPhase::BootCode, ERunPhase::ApplicationCode,
            succeeds ? ERunPhase::Updated : ERunPhase::Failed, ERunPhase::Idle};
        EXPECT_EQ(run.phases, expected);
        EXPECT_FALSE(run.phase.WriterBeingChanged());
    }
}

struct SSessionCase {
    std::string name;
    std::function<std::unique_ptr<CSimWriter>()> writer;
    ERunPhase at;
    const char* where;
    bool completes;
};

void PrintTo(const SSessionCase& session, std::ostream* out) {
    *out << session.name;
}

class SessionEnded : public ::testing::TestWithParam<SSessionCase> {};

// The session ends under a run: the log gets one line saying so and where the run was,
// and is closed before the handler returns; the run then goes on without a log.
TEST_P(SessionEnded, DuringARun_LogsOneLineWithThePhase_AndClosesTheLogAtOnce) {
    const SSessionCase& session = GetParam();
    SDialogRun run(session.writer());
    bool ended = false;
    std::string logAtTheEnd;
    const auto endHere = [&] {
        if (ended || run.phase.Phase() != session.at) {
            return;
        }
        ended = true;
        const int closes = run.files.closes;
        run.dialog.SessionEnded(run.phase.Phase());
        EXPECT_EQ(run.files.closes, closes + 1) << "the log is still open";
        EXPECT_TRUE(run.files.unflushed.empty());
        EXPECT_FALSE(run.dialog.IsLogOpen());
        logAtTheEnd = run.Log();
        EXPECT_TRUE(logAtTheEnd.ends_with(std::string(" - The session ended during the update, ") +
                                          session.where + ".\n"))
            << logAtTheEnd;
    };
    run.surface.during = endHere;
    run.shown.during = endHere;
    run.Go();

    ASSERT_TRUE(ended) << "the run never reached the phase";
    // Nothing of the run reaches the log afterwards, not even its exit line.
    const std::string log = run.Log();
    EXPECT_EQ(log, logAtTheEnd);
    EXPECT_EQ(log.find(" - Exiting"), std::string::npos);
    EXPECT_EQ(log.find("Server: Build:"), log.rfind("Server: Build:"));
    EXPECT_EQ(run.files.opens, 1);
    EXPECT_EQ(run.dialog.Finished(), session.completes);
    EXPECT_EQ(run.writer->Summary().restarted, session.completes);
    // Outside a run it writes nothing.
    run.dialog.SessionEnded(ERunPhase::Idle);
    EXPECT_EQ(run.Log(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SessionEnded,
    ::testing::Values(
        SSessionCase{"Preparing", OldSolenne, ERunPhase::Preparing, "before the writer was changed", true},
        SSessionCase{"BootCode", OldSolenne, ERunPhase::BootCode, "while the boot code was being programmed",
                     true},
        SSessionCase{"ApplicationCode", OldSolenne, ERunPhase::ApplicationCode,
                     "while the application code was being programmed", true},
        SSessionCase{"Updated", OldSolenne, ERunPhase::Updated, "after the writer had been updated", true},
        SSessionCase{"Failed", RefusedType, ERunPhase::Failed, "after the update had failed", false}),
    [](const ::testing::TestParamInfo<SSessionCase>& param) { return param.param.name; });

}  // namespace
