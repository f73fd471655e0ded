#pragma once

#include "trace/trace_recorder.h"
#include "update/update_host.h"
#include "usb/user_notice.h"

// Passes every call of a run to its host and its notice box unchanged, and tells the
// recorder what the user was shown and answered: the boxes, the link's notice, the
// Yes/No question, and the end of the dialog that a successful run asks for.
class CTracingHost final : public IUpdateHost, public IUserNotice {
public:
    CTracingHost(IUpdateHost& host, IUserNotice& notice, CTraceRecorder& recorder)
        : m_host(host), m_notice(notice), m_recorder(recorder) {}

    void OpenLog() override { m_host.OpenLog(); }
    void LogLine(const char* text) override { m_host.LogLine(text); }
    void CloseLog() override { m_host.CloseLog(); }
    void SetStatus(const char* text) override { m_host.SetStatus(text); }
    void RestoreStatus() override { m_host.RestoreStatus(); }
    void MessageOk(const char* text, const char* caption, std::uint32_t icon) override {
        const std::uint64_t start = m_recorder.Now();
        m_host.MessageOk(text, caption, icon);
        m_recorder.Box(start, text, caption, icon);
    }
    bool AskYesNo(const char* text, const char* caption) override {
        const std::uint64_t start = m_recorder.Now();
        const bool answer = m_host.AskYesNo(text, caption);
        m_recorder.Question(start, text, caption, answer);
        return answer;
    }
    void FinishDialog() override {
        m_recorder.Finished();
        m_host.FinishDialog();
    }
    std::uint32_t AllowedTypeMask() override { return m_host.AllowedTypeMask(); }
    const char* ApplicationTitle() override { return m_host.ApplicationTitle(); }

    void ShowNotice(const char* text) override {
        const std::uint64_t start = m_recorder.Now();
        m_notice.ShowNotice(text);
        m_recorder.Notice(start, text);
    }

private:
    IUpdateHost& m_host;
    IUserNotice& m_notice;
    CTraceRecorder& m_recorder;
};
