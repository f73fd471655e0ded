/*
 * Appends each host and notice call to calls as an SCall, in call order. AskYesNo also takes the
 * next scripted answer, and the two query helpers filter that record.
 */
#include "update/recording_host.h"

void CRecordingHost::OpenLog() {
    calls.push_back({"OpenLog", "", "", 0});
}
void CRecordingHost::LogLine(const char* text) {
    calls.push_back({"LogLine", text, "", 0});
}
void CRecordingHost::CloseLog() {
    calls.push_back({"CloseLog", "", "", 0});
}
void CRecordingHost::SetStatus(const char* text) {
    calls.push_back({"SetStatus", text, "", 0});
}
void CRecordingHost::RestoreStatus() {
    calls.push_back({"RestoreStatus", "", "", 0});
}
void CRecordingHost::FinishDialog() {
    calls.push_back({"FinishDialog", "", "", 0});
}
void CRecordingHost::ShowNotice(const char* text) {
    calls.push_back({"ShowNotice", text, "", 0});
}

void CRecordingHost::MessageOk(const char* text, const char* caption, std::uint32_t icon) {
    calls.push_back({"MessageOk", text, caption, icon});
}

bool CRecordingHost::AskYesNo(const char* text, const char* caption) {
    // Records the question flags (0x24) as the icon, since the interface fixes that box's buttons
    // and icon.
    calls.push_back({"AskYesNo", text, caption, MESSAGE_YES_NO_QUESTION});
    // An empty or used-up script answers No. Each scripted answer is used once, front first.
    if (answers.empty()) {
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::vector<CRecordingHost::SCall> CRecordingHost::CallsOf(const std::string& operation) const {
    std::vector<SCall> matching;
    for (const SCall& call : calls) {
        if (call.operation == operation) {
            matching.push_back(call);
        }
    }
    return matching;
}

std::vector<std::string> CRecordingHost::LogLines() const {
    std::vector<std::string> lines;
    // LogLine records only the text, so the lines come back as logged, without the time stamp the
    // host interface describes.
    for (const SCall& call : CallsOf("LogLine")) {
        lines.push_back(call.text);
    }
    return lines;
}
