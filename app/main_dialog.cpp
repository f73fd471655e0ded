/*
 * CMainDialog builds the dialog's texts, runs one update at a time with itself as host and notice
 * box, and decides when the window may close. A run is bracketed by BeginRun and EndRun. An End
 * that comes during a run only records the result and sets m_endPending, and EndRun then closes
 * the window with that result. SessionEnded writes one line to the log and abandons it, and
 * m_sessionEnded keeps OpenLog from reopening the log for the rest of that run. RunUpdate is
 * static and reaches the dialog only through the host and notice it is given.
 */
#include "app/main_dialog.h"

#include <utility>

#include "app/build_string.h"
#include "app/dialog_ending.h"
#include "trace/recording_transport.h"
#include "trace/tracing_host.h"
#include "update/catalogue.h"
#include "update/version_text.h"

std::string ComposeInstructionText() {
    std::string text =
        "Connect Steno Machine via the USB cable\n"
        "and click \"Go!\" to update your machine software.\n\n";
    for (const SMachineInfo& row : ServedModels()) {
        // Rows are read only up to the first one with a null or empty name; no row after it is
        // summarised.
        if (row.name == nullptr || row.name[0] == '\0') {
            break;  // the terminator row
        }
        text += SummaryLine(row);
    }
    return text;
}

CMainDialog::CMainDialog(IDialogSurface& surface, ILogFileSystem& fileSystem, IVersionRecord& versionRecord,
                         std::string applicationTitle, CUpdateLog::TimeSource now)
    : m_surface(surface),
      m_versionRecord(versionRecord),
      m_titleResource(std::move(applicationTitle)),
      m_log(fileSystem, std::move(now)) {}

void CMainDialog::Initialise() {
    m_allowedTypeMask = SERVED_TYPE_MASK;
    m_buildString = GetBuildString(m_versionRecord);
    m_applicationTitle = m_titleResource;
    // With title "T" and build "B" the caption is "T - Build:  B", with two spaces after the
    // colon.
    m_caption = m_applicationTitle + " - Build:  " + m_buildString;
    m_surface.SetCaption(m_caption.c_str());
    m_instructionText = ComposeInstructionText();
    m_surface.SetStatusText(m_instructionText.c_str());
    // The log is closed: the dialog's log is only opened by a run.
}

std::string CMainDialog::AboutText() {
    return m_applicationTitle + " Build:  " + GetBuildString(m_versionRecord);
}

void CMainDialog::OnGo(const SJobEnvironment& environment) {
    // A second Go while a run is in progress, or any Go after the dialog has ended, returns here
    // without running.
    if (!BeginRun()) {
        return;
    }
    // EndRun also after a failure that leaves as an exception, or the dialog could
    // never end again.
    struct SRunEnd {
        CMainDialog& dialog;
        ~SRunEnd() { dialog.EndRun(); }
    } runEnd{*this};
    RunUpdate(*this, *this, environment);
}

void CMainDialog::RunUpdate(IUpdateHost& host, IUserNotice& notice, const SJobEnvironment& environment) {
    if (environment.trace == nullptr) {
        RunJob(host, notice, environment);
        return;
    }
    // The recording goes around the transport and the host; the run sees them as they are.
    CTraceRecorder& recorder = *environment.trace;
    CRecordingTransport transport(environment.transport, recorder);
    CTracingHost tracedHost(host, notice, recorder);
    // Same clock, resources, allocator and progress as the original, with the recording transport
    // in place of the original one.
    SJobEnvironment recorded{
        transport,           environment.clock, nullptr, environment.resources, environment.allocator,
        environment.progress};
    RunJob(tracedHost, tracedHost, recorded);
    // Reached only when RunJob returns normally; RunJob itself catches nothing but CLogFileError.
    recorder.End();
}

void CMainDialog::RunJob(IUpdateHost& host, IUserNotice& notice, const SJobEnvironment& environment) {
    // A copy, so the caller's environment keeps its own notice; for a traced run the notice set
    // here is the tracing host.
    SJobEnvironment withNotice = environment;
    withNotice.notice = &notice;
    try {
        CUpdateJob job(host, withNotice);
        // Exceptions other than CLogFileError pass on to the caller, where OnGo's SRunEnd still
        // ends the run.
        job.Run();
    } catch (const CLogFileError&) {
        // The run has left through its exit path (the writer finished, or untouched);
        // the log's failure comes after the run's own outcome.
        host.MessageOk(LOG_FAILURE_TEXT, host.ApplicationTitle(), MESSAGE_ICON_STOP);
    }
}

bool CMainDialog::BeginRun() {
    // m_ended refuses too: once End has been called no further run starts, even while the window
    // waits for EndRun.
    if (m_runInProgress || m_ended) {
        return false;
    }
    m_runInProgress = true;
    return true;
}

void CMainDialog::EndRun() {
    m_runInProgress = false;
    // m_sessionEnded holds for one run only, so it is cleared here and the next run can open its
    // log again.
    m_sessionEnded = false;
    // An End during the run only recorded its result; the window is closed here with that result.
    if (m_endPending) {
        m_endPending = false;
        m_surface.EndDialog(m_result);
    }
}

bool CMainDialog::AllowsEnd(std::uint32_t message, std::uintptr_t wParam) const {
    // The run goes on to its end; nothing is remembered for after it.
    return !(m_runInProgress && dialog_ending::IsEndRequest(message, wParam));
}

void CMainDialog::Cancel() {
    // Checked with the same message and command a cancel carries, so this path is judged like any
    // other end request.
    if (AllowsEnd(dialog_ending::MESSAGE_COMMAND, dialog_ending::COMMAND_CANCEL)) {
        End(DIALOG_RESULT_CANCEL);
    }
}

void CMainDialog::Ok() {
    if (AllowsEnd(dialog_ending::MESSAGE_COMMAND, dialog_ending::COMMAND_OK)) {
        End(DIALOG_RESULT_OK);
    }
}

std::string CMainDialog::SessionEndedText(ERunPhase phase) {
    // Idle and Preparing keep this default, since the writer has not been touched in those phases.
    const char* where = "before the writer was changed";
    switch (phase) {
        case ERunPhase::Idle:
        case ERunPhase::Preparing:
            break;
        case ERunPhase::BootCode:
            where = "while the boot code was being programmed";
            break;
        case ERunPhase::ApplicationCode:
            where = "while the application code was being programmed";
            break;
        case ERunPhase::Updated:
            where = "after the writer had been updated";
            break;
        case ERunPhase::Failed:
            where = "after the update had failed";
            break;
    }
    // For BootCode this gives "The session ended during the update, while the boot code was being
    // programmed."
    return std::string("The session ended during the update, ") + where + ".";
}

void CMainDialog::SessionEnded(ERunPhase phase) {
    // Outside a run, or a second time within one run, nothing is logged.
    if (!m_runInProgress || m_sessionEnded) {
        return;
    }
    m_sessionEnded = true;
    // A log failure is swallowed here so that Abandon below still runs.
    try {
        m_log.LogLine(SessionEndedText(phase).c_str());
    } catch (const CLogFileError&) {
        // The session ends whatever the log does; what it holds stays.
    }
    // From here on the run's OpenLog returns early because m_sessionEnded is set.
    m_log.Abandon();
}

void CMainDialog::End(int result) {
    // Set even when the close is deferred, so BeginRun refuses any new run from this point.
    m_ended = true;
    m_result = result;
    if (m_runInProgress) {
        m_endPending = true;  // the window closes once the run is over
        return;
    }
    m_surface.EndDialog(result);
}

void CMainDialog::OpenLog() {
    if (m_sessionEnded) {
        return;  // the session ended before the run opened its log
    }
    m_log.OpenLog(m_applicationTitle, GetBuildString(m_versionRecord));
}

void CMainDialog::LogLine(const char* text) {
    m_log.LogLine(text);
}

void CMainDialog::CloseLog() {
    m_log.CloseLog();
}

void CMainDialog::SetStatus(const char* text) {
    m_surface.SetStatusText(text);
}

void CMainDialog::RestoreStatus() {
    // Restores the text Initialise composed; before Initialise that text is empty.
    m_surface.SetStatusText(m_instructionText.c_str());
}

void CMainDialog::MessageOk(const char* text, const char* caption, std::uint32_t icon) {
    m_surface.ShowMessage(text, caption, icon);
}

bool CMainDialog::AskYesNo(const char* text, const char* caption) {
    return m_surface.AskYesNo(text, caption);
}

void CMainDialog::FinishDialog() {
    m_finished = true;
    // A finished update ends with the cancel result 2, not OK; during a run End defers the close
    // to EndRun.
    End(DIALOG_RESULT_CANCEL);
}

void CMainDialog::ShowNotice(const char* text) {
    // An icon value of 0 shows the box with no icon.
    m_surface.ShowMessage(text, m_applicationTitle.c_str(), 0);
}
