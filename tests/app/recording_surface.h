/*
 * Stands in for the dialog's window: each surface call is appended to calls as one record, the
 * last status text is also kept in status, and Yes/No questions take their answers from the front
 * of answers.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/dialog_surface.h"

// Test surface: records every call in order and answers Yes/No boxes from a script
// (No when the script is used up).
class CRecordingSurface final : public IDialogSurface {
public:
    struct SCall {
        std::string operation;  // "SetCaption", "SetStatusText", "ShowMessage", "AskYesNo", "EndDialog"
        std::string text;
        std::string caption;
        std::uint32_t flags = 0;

        // Defaulted equality lets a test compare a whole expected call list at once.
        bool operator==(const SCall&) const = default;
    };

    void SetCaption(const char* text) override { calls.push_back({"SetCaption", text, "", 0}); }
    void SetStatusText(const char* text) override {
        status = text;
        calls.push_back({"SetStatusText", text, "", 0});
    }
    void ShowMessage(const char* text, const char* caption, std::uint32_t flags) override {
        calls.push_back({"ShowMessage", text, caption, flags});
    }
    bool AskYesNo(const char* text, const char* caption) override {
        calls.push_back({"AskYesNo", text, caption, MESSAGE_YES_NO_QUESTION});
        // Each question uses up one scripted answer: with answers {true, false}, the first
        // question gets Yes, the second No, and any further one No.
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return answer;
    }
    // The result is stored as decimal text, so 2 becomes "2".
    void EndDialog(int result) override { calls.push_back({"EndDialog", std::to_string(result), "", 0}); }

    std::vector<SCall> CallsOf(const std::string& operation) const {
        std::vector<SCall> matching;
        for (const SCall& call : calls) {
            if (call.operation == operation) {
                matching.push_back(call);
            }
        }
        return matching;
    }

    std::vector<SCall> calls;
    std::deque<bool> answers;
    std::string status;
};
