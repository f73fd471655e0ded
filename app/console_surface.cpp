/*
 * Plays the main dialog's window on a text console. Captions, status, boxes and button choices are
 * printed as tagged lines, and answers are read line by line from the input stream. A progress
 * line is redrawn in place on its own optional stream, and every other output wipes it first.
 * Interactive runs print prompts; scripted runs print none and echo each line they read as an
 * [input] line.
 */
#include "app/console_surface.h"

#include <sstream>

namespace {

// Only the icon bits of flags are compared; any value other than the four known icons prints as
// plain.
const char* BoxKind(std::uint32_t flags) {
    switch (flags & MESSAGE_ICON_MASK) {
        case MESSAGE_ICON_STOP:
            return "stop";
        case MESSAGE_ICON_QUESTION:
            return "question";
        case MESSAGE_ICON_WARNING:
            return "warning";
        case MESSAGE_ICON_INFORMATION:
            return "information";
        default:
            return "plain";
    }
}

// Every line of `text` indented under its heading; a text ending in a line break shows
// the empty line it leaves.
void PrintIndented(std::ostream& output, const char* text) {
    std::istringstream lines(text != nullptr ? text : "");
    std::string line;
    while (std::getline(lines, line)) {
        output << "    " << line << '\n';
    }
}

std::string Trimmed(const std::string& text) {
    // Strips spaces, tabs and carriage returns at both ends, so a script line "yes\r" compares as
    // "yes"; a line of nothing else becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

CConsoleSurface::CConsoleSurface(std::istream& input, std::ostream& output, bool interactive,
                                 std::ostream* progress)
    : m_input(input), m_output(output), m_interactive(interactive), m_progress(progress) {}

std::string CConsoleSurface::ProgressLine(std::uint64_t done, std::uint64_t total) {
    // A zero total gives 0 and done at or past total gives 100; for example, 3 of 8 gives 300 / 8
    // = 37 %.
    const std::uint64_t percent = total == 0 ? 0 : done >= total ? 100 : done * 100 / total;
    return "Updating the writer: " + std::to_string(percent) + " %";
}

void CConsoleSurface::Progress(std::uint64_t done, std::uint64_t total) {
    if (m_progress == nullptr) {
        return;
    }
    const std::string line = ProgressLine(done, total);
    // An unchanged line is not reprinted, so the stream is written only when the percentage
    // changes.
    if (line == m_progressLine) {
        return;
    }
    // Each line is at least as long as the last, so it covers it.
    *m_progress << '\r' << line << std::flush;
    m_progressLine = line;
}

void CConsoleSurface::ClearProgress() {
    // There is nothing to wipe without a progress stream or a shown line; otherwise spaces as long
    // as the line overwrite it and the cursor goes back to the line's start.
    if (m_progress == nullptr || m_progressLine.empty()) {
        return;
    }
    *m_progress << '\r' << std::string(m_progressLine.size(), ' ') << '\r' << std::flush;
    m_progressLine.clear();
}

void CConsoleSurface::SetCaption(const char* text) {
    ClearProgress();
    m_output << "[caption] " << text << '\n' << std::flush;
}

void CConsoleSurface::SetStatusText(const char* text) {
    ClearProgress();
    const std::string status = text != nullptr ? text : "";
    // An unchanged status prints nothing, and null counts as empty; the progress line is still
    // wiped first.
    if (m_status == status) {
        return;
    }
    m_status = status;
    m_output << "[status]\n";
    PrintIndented(m_output, text);
    m_output << "[/status]\n" << std::flush;
}

void CConsoleSurface::PrintBox(const char* kind, const char* caption, const char* text, const char* buttons) {
    ClearProgress();
    m_output << "[box " << kind << "] " << caption << '\n';
    PrintIndented(m_output, text);
    m_output << "[buttons] " << buttons << '\n' << std::flush;
}

void CConsoleSurface::ShowMessage(const char* text, const char* caption, std::uint32_t flags) {
    PrintBox(BoxKind(flags), caption, text, "OK");
    ReadLine("OK (press Enter) > ");  // any line, or the end of input, closes the box
}

bool CConsoleSurface::AskYesNo(const char* text, const char* caption) {
    PrintBox("question", caption, text, "Yes No");
    const std::optional<std::string> answer = ReadLine("Yes/No > ");
    // Only "yes" or "y" after trimming counts, case and all; "Yes", the end of input or anything
    // else is No, and the answer is printed either way.
    const bool yes = answer && (*answer == "yes" || *answer == "y");
    m_output << "[answer] " << (yes ? "Yes" : "No") << '\n' << std::flush;
    return yes;
}

void CConsoleSurface::EndDialog(int) {
    // The window closes once the current handler has returned: the program's loop sees
    // the dialog ended and says so then.
}

void CConsoleSurface::ShowAbout(const char* caption, const char* text) {
    PrintBox("about", caption, text, "OK");
    ReadLine("OK (press Enter) > ");
}

std::optional<std::string> CConsoleSurface::ReadCommand(const std::string& aboutEntry) {
    ClearProgress();
    m_output << "[buttons] &Go! (go)  &Quit (quit)  [system menu] " << aboutEntry << " (about)\n"
             << std::flush;
    return ReadLine("go/quit/about > ");
}

std::optional<std::string> CConsoleSurface::ReadLine(const char* prompt) {
    if (m_interactive) {
        m_output << prompt << std::flush;
    }
    std::string line;
    // At the end of input, an interactive run finishes the prompt's line and returns nothing,
    // which AskYesNo takes as No.
    if (!std::getline(m_input, line)) {
        if (m_interactive) {
            m_output << '\n';
        }
        return std::nullopt;
    }
    line = Trimmed(line);
    if (!m_interactive) {
        m_output << "[input] " << line << '\n' << std::flush;  // echoes what the script answered
    }
    return line;
}
