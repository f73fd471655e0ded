#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "app/main_dialog.h"
#include "app/worker_run.h"
#include "images/byte_buffer.h"
#include "images/resource_source.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/app/fixed_dialog_inputs.h"
#include "tests/app/memory_log_file_system.h"
#include "tests/app/recording_surface.h"
#include "usb/recording_clock.h"

namespace {

// The dialog's thread in the order the Win32 dialog has it: a call from the worker is
// carried out inside the dialog procedure, which catches what it raises and reports it
// in a box before it returns; only then does the worker's wait end. The box is a message
// loop of its own, in which the test can click "&Go!" and carry out the calls of the run
// that starts.
class CWin32OrderDialogThread final : public IDialogThread {
public:
    // Told each error the dialog procedure caught, and whether a worker was waiting for
    // the message that raised it (a call rather than a posted one).
    std::function<void(const std::exception_ptr& error, bool workerWaits)> report;

    void Call(const std::function<void()>& call) override {
        auto message = std::make_shared<SMessage>(SMessage{call, true, false});
        std::unique_lock lock(m_mutex);
        m_queue.push_back(message);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return message->done; });
    }

    void Post(std::function<void()> call) override {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::make_shared<SMessage>(SMessage{std::move(call), false, false}));
        m_changed.notify_all();
    }

    // Handles the next message; false when none came within the time allowed, so a
    // broken run fails the test instead of hanging it.
    bool HandleNext() {
        std::shared_ptr<SMessage> message;
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_queue.empty(); })) {
                return false;
            }
            message = m_queue.front();
            m_queue.pop_front();
        }
        try {
            message->call();
        } catch (...) {
            if (report) {
                report(std::current_exception(), message->workerWaits);
            }
        }
        const std::lock_guard lock(m_mutex);
        message->done = true;
        m_changed.notify_all();
        return true;
    }

private:
    struct SMessage {
        std::function<void()> call;
        bool workerWaits;
        bool done;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<SMessage>> m_queue;
};

// A recording surface that raises an error no handler of the run takes when a status
// text starts with `raiseOnStatus`.
class CRaisingSurface final : public IDialogSurface {
public:
    void SetCaption(const char* text) override { recorded.SetCaption(text); }
    void SetStatusText(const char* text) override {
        if (!raiseOnStatus.empty() && std::string(text).starts_with(raiseOnStatus)) {
            throw std::runtime_error("the window is gone");
        }
        recorded.SetStatusText(text);
    }
    void ShowMessage(const char* text, const char* caption, std::uint32_t flags) override {
        recorded.ShowMessage(text, caption, flags);
    }
    bool AskYesNo(const char* text, const char* caption) override { return recorded.AskYesNo(text, caption); }
    void EndDialog(int result) override { recorded.EndDialog(result); }

    CRecordingSurface recorded;
    std::string raiseOnStatus;
};

struct SDialog {
    explicit SDialog(bool withWriter) : writer(withWriter ? std::make_unique<CSimWriter>() : nullptr) {
        dialog.Initialise();
    }
    SJobEnvironment Environment() {
        return SJobEnvironment{transport, clock, nullptr, BuiltInResources(), SystemAllocator()};
    }

    CRaisingSurface surface;
    CMemoryLogFileSystem files;
    CThisBuildVersionRecord version;
    CMainDialog dialog{surface, files, version, "Solenne/Brisa Update", [] { return FixedLocalTime(); }};
    std::unique_ptr<CSimWriter> writer;  // a Solenne with an old application and boot loader
    CSimTransport transport{writer.get()};
    CRecordingClock clock;
};

// The error of the first run reaches the dialog only after the worker has stopped
// waiting for it; "&Go!" clicked in the box that reports it starts a second run, whose
// calls the box's loop carries out, and which updates the writer and ends the dialog.
TEST(WorkerRunWin32Order, EscapedErrorIsReportedAfterTheCall_GoFromItsBoxRunsAgain) {
    SDialog under(true);
    under.surface.raiseOnStatus = "\n\nSending boot code";
    CWin32OrderDialogThread dialogThread;
    int reports = 0;
    bool firstEnded = false;
    bool secondEnded = false;
    bool secondStarted = false;
    {
        CWorkerRun run(under.dialog, dialogThread);
        dialogThread.report = [&](const std::exception_ptr& error, bool workerWaits) {
            ++reports;
            try {
                std::rethrow_exception(error);
            } catch (const std::runtime_error& raised) {
                EXPECT_STREQ(raised.what(), "the window is gone");
            }
            if (workerWaits) {
                // "&Go!" here would wait for a worker that waits for this very box.
                ADD_FAILURE() << "the error reached the dialog while the worker waited for the call";
                return;
            }
            EXPECT_TRUE(firstEnded);
            EXPECT_FALSE(under.dialog.RunInProgress());
            under.surface.raiseOnStatus.clear();
            secondStarted = run.Start(under.Environment(), [&] { secondEnded = true; });
            ASSERT_TRUE(secondStarted);
            while (!secondEnded) {
                ASSERT_TRUE(dialogThread.HandleNext()) << "the second run stopped";
            }
        };
        ASSERT_TRUE(run.Start(under.Environment(), [&] { firstEnded = true; }));
        while (reports == 0) {
            ASSERT_TRUE(dialogThread.HandleNext()) << "the first run stopped";
        }
    }
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(secondStarted);
    EXPECT_TRUE(secondEnded);
    EXPECT_TRUE(under.dialog.Finished());
    EXPECT_TRUE(under.writer->Summary().restarted);
    EXPECT_EQ(under.surface.recorded.CallsOf("EndDialog").size(), 1u);
}

struct SStartFailure {
    std::string name;
    std::function<void()> raise;
};

void PrintTo(const SStartFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class WorkerStartFails : public ::testing::TestWithParam<SStartFailure> {};

// No worker thread to be had: the run takes place on the dialog's thread, and is over
// when Start returns, whatever it raised; the dialog can end and run again.
TEST_P(WorkerStartFails, RunTakesPlaceHere_AndNoRunStaysInProgress) {
    int starts = 0;
    const auto failingStart = [&](const std::function<void()>&) -> std::thread {
        ++starts;
        GetParam().raise();
        return {};
    };
    CWin32OrderDialogThread unused;
    unused.report = [](const std::exception_ptr&, bool) {
        ADD_FAILURE() << "nothing goes through the thread";
    };

    {
        SCOPED_TRACE("a run that fails to find its writer");
        SDialog under(false);
        CWorkerRun run(under.dialog, unused, failingStart);
        int ended = 0;
        ASSERT_TRUE(run.Start(under.Environment(), [&] { ++ended; }));
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(under.dialog.RunInProgress());
        EXPECT_EQ(under.surface.recorded.CallsOf("ShowMessage").size(), 1u);
        EXPECT_TRUE(run.Start(under.Environment(), [&] { ++ended; }));
        EXPECT_EQ(ended, 2);
        EXPECT_FALSE(under.dialog.RunInProgress());
        under.dialog.Cancel();
        EXPECT_TRUE(under.dialog.Ended());
    }
    {
        SCOPED_TRACE("a run that raises an error nothing handles");
        SDialog under(true);
        under.surface.raiseOnStatus = "\n\nSending boot code";
        CWorkerRun run(under.dialog, unused, failingStart);
        int ended = 0;
        EXPECT_THROW(run.Start(under.Environment(), [&] { ++ended; }), std::runtime_error);
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(under.dialog.RunInProgress());
        EXPECT_FALSE(under.transport.IsOpen());
        under.dialog.Cancel();
        EXPECT_TRUE(under.dialog.Ended());
    }
    EXPECT_EQ(starts, 3);
}

INSTANTIATE_TEST_SUITE_P(Failures, WorkerStartFails,
                         ::testing::Values(SStartFailure{"OutOfMemory", [] { throw std::bad_alloc(); }},
                                           SStartFailure{"NoThreadResources",
                                                         [] {
                                                             throw std::system_error(std::make_error_code(
                                                                 std::errc::resource_unavailable_try_again));
                                                         }}),
                         [](const ::testing::TestParamInfo<SStartFailure>& param) {
                             return param.param.name;
                         });

}  // namespace
