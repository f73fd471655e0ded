#include "app/worker_run.h"

#include <utility>

// Stands in for the dialog, its notice box and the progress sink on the worker thread.
class CWorkerRun::CCarrier final : public IUpdateHost, public IUserNotice, public IProgressSink {
public:
    CCarrier(CMainDialog& dialog, IDialogThread& dialogThread, IProgressSink* progress)
        : m_dialog(dialog), m_dialogThread(dialogThread), m_progress(progress) {}

    void OpenLog() override {
        Carry([&] { m_dialog.OpenLog(); });
    }
    void LogLine(const char* text) override {
        Carry([&] { m_dialog.LogLine(text); });
    }
    void CloseLog() override {
        Carry([&] { m_dialog.CloseLog(); });
    }
    void SetStatus(const char* text) override {
        Carry([&] { m_dialog.SetStatus(text); });
    }
    void RestoreStatus() override {
        Carry([&] { m_dialog.RestoreStatus(); });
    }
    void MessageOk(const char* text, const char* caption, std::uint32_t icon) override {
        Carry([&] { m_dialog.MessageOk(text, caption, icon); });
    }
    bool AskYesNo(const char* text, const char* caption) override {
        bool yes = false;
        Carry([&] { yes = m_dialog.AskYesNo(text, caption); });
        return yes;
    }
    void FinishDialog() override {
        Carry([&] { m_dialog.FinishDialog(); });
    }
    std::uint32_t AllowedTypeMask() override {
        std::uint32_t mask = 0;
        Carry([&] { mask = m_dialog.AllowedTypeMask(); });
        return mask;
    }
    const char* ApplicationTitle() override {
        const char* title = "";
        Carry([&] { title = m_dialog.ApplicationTitle(); });
        return title;  // the dialog's own member, which outlives the run
    }

    void ShowNotice(const char* text) override {
        Carry([&] { m_dialog.ShowNotice(text); });
    }

    void Progress(std::uint64_t done, std::uint64_t total) override {
        Carry([&] { m_progress->Progress(done, total); });
    }
    void Failed() override {
        Carry([&] { m_progress->Failed(); });
    }
    void ChangingWriter(EWriterPart part) override {
        Carry([&] { m_progress->ChangingWriter(part); });
    }
    void Updated() override {
        Carry([&] { m_progress->Updated(); });
    }

private:
    // Runs `call` on the dialog's thread; what it raised there is raised here.
    void Carry(const std::function<void()>& call) {
        std::exception_ptr raised;
        m_dialogThread.Call([&] {
            try {
                call();
            } catch (...) {
                raised = std::current_exception();
            }
        });
        if (raised) {
            std::rethrow_exception(raised);
        }
    }

    CMainDialog& m_dialog;
    IDialogThread& m_dialogThread;
    IProgressSink* m_progress;
};

CWorkerRun::CWorkerRun(CMainDialog& dialog, IDialogThread& dialogThread, ThreadStarter startThread)
    : m_dialog(dialog), m_dialogThread(dialogThread), m_startThread(std::move(startThread)) {}

CWorkerRun::~CWorkerRun() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

std::thread CWorkerRun::StartThread(std::function<void()> work) {
    return std::thread(std::move(work));
}

bool CWorkerRun::Start(const SJobEnvironment& environment, std::function<void()> ended) {
    if (!m_dialog.BeginRun()) {
        return false;
    }
    // The last run's worker has finished its run; at most it is still returning.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_ended = std::move(ended);
    try {
        m_worker = m_startThread([this, environment] { Work(environment); });
        return true;
    } catch (...) {
        // No thread to be had: the run takes place below, on this thread, as a frozen
        // window is still better than no update; and whatever happens there, it ends.
    }
    std::exception_ptr escaped;
    try {
        CMainDialog::RunUpdate(m_dialog, m_dialog, environment);
    } catch (...) {
        escaped = std::current_exception();
    }
    Finish();
    if (escaped) {
        // This is the "&Go!" handler itself, with no worker waiting: report it here.
        std::rethrow_exception(escaped);
    }
    return true;
}

void CWorkerRun::Work(const SJobEnvironment& environment) {
    std::exception_ptr escaped;
    try {
        SJobEnvironment carried = environment;
        CCarrier carrier(m_dialog, m_dialogThread, environment.progress);
        if (environment.progress != nullptr) {
            carried.progress = &carrier;
        }
        CMainDialog::RunUpdate(carrier, carrier, carried);
    } catch (...) {
        // On one thread this would have reached the dialog's handler; it still does, below.
        escaped = std::current_exception();
    }
    m_dialogThread.Call([this] { Finish(); });
    if (escaped) {
        try {
            m_dialogThread.Post([escaped] { std::rethrow_exception(escaped); });
        } catch (...) {
            // No memory even to post it: the run is over all the same.
        }
    }
}

void CWorkerRun::Finish() {
    if (m_ended) {
        m_ended();
    }
    m_dialog.EndRun();
}
