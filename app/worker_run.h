#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "app/dialog_thread.h"
#include "app/main_dialog.h"

// Runs the "&Go!" handler's update on a worker thread, so that the dialog's thread stays
// free for its messages. Every call the run makes of its host, of the link's notice box
// and of the progress sink is carried to the dialog's thread and waited for there: the
// run sees the dialog exactly as it would on one thread, in the same order, and an
// exception that a host call raises (the log file's) reaches the run as it would there.
//
// An error that no part of the run handles is posted to the dialog's thread once the
// run is over and the worker waits for nothing: the box that reports it can then start
// another run, which has no worker to wait for.
class CWorkerRun final {
public:
    // Starts a thread that runs `work`; throws what std::thread throws when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

    CWorkerRun(CMainDialog& dialog, IDialogThread& dialogThread, ThreadStarter startThread = StartThread);
    // Waits for the worker, which has ended by then: the dialog does not end during a run.
    ~CWorkerRun();

    CWorkerRun(const CWorkerRun&) = delete;
    CWorkerRun& operator=(const CWorkerRun&) = delete;

    // On the dialog's thread. Starts one run; false, with nothing done, while a run is in
    // progress. The environment must stay valid until the run is over; its progress sink,
    // when there is one, is called on the dialog's thread. `ended` is called on the
    // dialog's thread when the run is over, just before the dialog takes an end that the
    // run asked for. When no thread can be started (no resources, no memory), the run
    // takes place here instead, and is over, whatever it raises, when Start returns.
    bool Start(const SJobEnvironment& environment, std::function<void()> ended);

    static std::thread StartThread(std::function<void()> work);

private:
    class CCarrier;

    void Work(const SJobEnvironment& environment);
    void Finish();

    CMainDialog& m_dialog;
    IDialogThread& m_dialogThread;
    ThreadStarter m_startThread;
    std::function<void()> m_ended;
    std::thread m_worker;
};
