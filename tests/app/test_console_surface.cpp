/*
 * Checks the console dialog surface against exact text: which typed answers count as Yes, how a
 * message box is printed and how much input it takes, that status is printed only on change, and
 * how the progress line on its own stream is drawn, erased and kept out of the dialog's output.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "app/console_surface.h"
#include "update/update_host.h"

namespace {

struct SAnswerCase {
    const char* name;
    const char* input;
    bool yes;
};

// Lets gtest name a failing case by its name field.
void PrintTo(const SAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsoleYesNo : public ::testing::TestWithParam<SAnswerCase> {};

TEST_P(ConsoleYesNo, OnlyYesOrYAnswerYes_EverythingElseAndEndOfInputNo) {
    std::istringstream input(GetParam().input);
    std::ostringstream output;
    CConsoleSurface surface(input, output, false);
    EXPECT_EQ(surface.AskYesNo("Are you sure?", "Warning"), GetParam().yes);
}

// Blanks and a CR around the word are allowed, but the word must match whole, so "yess" is No.
INSTANTIATE_TEST_SUITE_P(Answers, ConsoleYesNo,
                         ::testing::Values(SAnswerCase{"Yes", "yes\n", true}, SAnswerCase{"Y", "y\n", true},
                                           SAnswerCase{"YesAmidBlanksAndCrLf", "  yes \r\n", true},
                                           SAnswerCase{"No", "no\n", false},
                                           SAnswerCase{"YesWithATrailingLetter", "yess\n", false},
                                           SAnswerCase{"EmptyLine", "\n", false},
                                           SAnswerCase{"EndOfInput", "", false}),
                         [](const ::testing::TestParamInfo<SAnswerCase>& param) { return param.param.name; });

TEST(ConsoleSurface, Box_ShowsKindCaptionEveryTextLineAndTakesOneLine) {
    std::istringstream input("\ngo\n");
    std::ostringstream output;
    CConsoleSurface surface(input, output, false);
    // The box takes one line of input, here the empty first line, so "go" is left for ReadCommand.
    surface.ShowMessage("Unable to open.\nPlease check.", "Error", MESSAGE_ICON_STOP);
    EXPECT_EQ(output.str(),
              "[box stop] Error\n"
              "    Unable to open.\n"
              "    Please check.\n"
              "[buttons] OK\n"
              "[input] \n");
    // The box took exactly one line: the next command is still there.
    EXPECT_EQ(surface.ReadCommand("&About"), "go");
}

TEST(ConsoleSurface, Status_IsPrintedOnlyWhenItChanges) {
    std::istringstream input;
    std::ostringstream output;
    CConsoleSurface surface(input, output, false);
    surface.SetStatusText("one");
    // The second "one" prints nothing because the text has not changed.
    surface.SetStatusText("one");
    surface.SetStatusText("two");
    EXPECT_EQ(output.str(), "[status]\n    one\n[/status]\n[status]\n    two\n[/status]\n");
}

TEST(ConsoleSurface, EndOfInput_NoCommand) {
    std::istringstream input;
    std::ostringstream output;
    CConsoleSurface surface(input, output, false);
    // With no input left there is no command at all, not an empty one.
    EXPECT_FALSE(surface.ReadCommand("&About").has_value());
}

}  // namespace

namespace {

TEST(ConsoleProgress, OneLineThatOverwritesItself_TakenAwayBeforeTheNextOutput) {
    std::istringstream input;
    std::ostringstream output;
    std::ostringstream progress;
    CConsoleSurface surface(input, output, false, &progress);
    surface.Progress(0, 400);
    surface.Progress(1, 400);  // still 0 %: nothing new to show
    // 399 of 400 is 99.75 %, shown as 99 because the percent rounds down.
    surface.Progress(399, 400);
    // Output to the dialog first erases the progress line with as many blanks as it had
    // characters, 25 for the 99 % line, which is what blank holds.
    surface.SetStatusText("Sending");
    surface.Progress(400, 400);
    // The 100 % line is one character longer, so its erasure uses 26 blanks.
    surface.ShowMessage("Done.", "Title", MESSAGE_ICON_INFORMATION);

    const std::string blank(std::string("Updating the writer: 99 %").size(), ' ');
    EXPECT_EQ(progress.str(), "\rUpdating the writer: 0 %\rUpdating the writer: 99 %\r" + blank +
                                  "\r\rUpdating the writer: 100 %\r" + std::string(blank.size() + 1, ' ') +
                                  "\r");
    // The dialog's own output is what it is without progress.
    std::istringstream sameInput;
    std::ostringstream sameOutput;
    CConsoleSurface plain(sameInput, sameOutput, false);
    plain.Progress(399, 400);
    plain.SetStatusText("Sending");
    plain.ShowMessage("Done.", "Title", MESSAGE_ICON_INFORMATION);
    // Progress writes only to its own stream: the dialog's output matches that of a surface given
    // no progress stream.
    EXPECT_EQ(output.str(), sameOutput.str());
}

TEST(ConsoleProgress, Percent_Reaches100OnlyAtTheEnd) {
    // A total of zero gives 0 %, and one byte short of a large total still gives 99 %.
    EXPECT_EQ(CConsoleSurface::ProgressLine(0, 0), "Updating the writer: 0 %");
    EXPECT_EQ(CConsoleSurface::ProgressLine(6397167, 6397168), "Updating the writer: 99 %");
    EXPECT_EQ(CConsoleSurface::ProgressLine(6397168, 6397168), "Updating the writer: 100 %");
}

}  // namespace
