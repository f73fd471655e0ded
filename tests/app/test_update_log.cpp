/*
 * Tests CUpdateLog over an in-memory file system with a fixed clock, so every line is stamped
 * STAMP. OpenLog appends a header after any existing contents, LogLine appends stamped events and
 * flushes each one, and CloseLog writes the exit line; destroying an open log closes it without
 * one. Seek, write and flush failures raise CLogFileError but leave the handle open for the next
 * run. A missing folder or a failed open leaves the log closed. FormatLogTimestamp is checked
 * month by month, for out-of-range months, and under a non-English locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

#include "app/build_string.h"
#include "app/update_log.h"
#include "tests/app/memory_log_file_system.h"

namespace {

// Converts calendar values to std::tm's offsets: MakeTime(2016, 3, …) gives tm_year 116 and tm_mon
// 2.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

const std::string PATH = "/home/user/Documents/CVUpdate.log";
const std::string STAMP = "March 07, 2016  18:49:30";
// The build string of this build's own version record, as the dialog hands it over.
const std::string BUILD = GetBuildString(SystemVersionRecord());

struct UpdateLog : ::testing::Test {
    CMemoryLogFileSystem fileSystem;
    // Every line this log writes carries the fixed time's stamp.
    CUpdateLog log{fileSystem, [] { return MakeTime(2016, 3, 7, 18, 49, 30); }};

    // operator[] adds an empty entry if the file was never written, so File() reads "" rather than
    // failing.
    const std::string& File() { return fileSystem.files[PATH]; }
};

TEST_F(UpdateLog, OneRun_WritesHeaderEventsAndExitLine) {
    log.OpenLog("Solenne/Brisa Update", BUILD);
    // LogLine adds its own line feed, so an event that already ends in "\n" leaves a blank line
    // after it.
    log.LogLine("USB found Solenne(16), App. Ver. 2.05.00, Build 14000\n");
    log.LogLine("Successfully updated the Solenne.");
    log.CloseLog();

    EXPECT_EQ(File(), STAMP + " - Solenne/Brisa Update Server: Build: " + BUILD + "\n" +            //
                          STAMP + " - USB found Solenne(16), App. Ver. 2.05.00, Build 14000\n\n" +  //
                          STAMP + " - Successfully updated the Solenne.\n" +                        //
                          STAMP + " - Exiting\n");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(fileSystem.closes, 1);
}

TEST_F(UpdateLog, EventWithLineBreaks_IsWrittenVerbatim_ContinuationsWithoutTimestamp) {
    log.OpenLog("T", "1");
    // Text is written as given: the "\r\n" stays, and the line after a break gets no stamp.
    log.LogLine("Unable to open a connection with your steno machine.\r\nPlease make sure\n");
    EXPECT_NE(File().find(STAMP +
                          " - Unable to open a connection with your steno machine.\r\nPlease make sure\n\n"),
              std::string::npos);
}

// Nothing is left unflushed after the header or after an event.
TEST_F(UpdateLog, EveryLineIsFlushedAsItIsWritten) {
    log.OpenLog("T", "1");
    EXPECT_EQ(fileSystem.unflushed, "");
    log.LogLine("event");
    EXPECT_EQ(fileSystem.unflushed, "");
}

TEST_F(UpdateLog, ExistingContents_StayInPlace_NewLinesGoAtTheEnd) {
    fileSystem.files[PATH] = "earlier start\n";
    log.OpenLog("T", "1");
    log.CloseLog();
    EXPECT_EQ(File(), "earlier start\n" + STAMP + " - T Server: Build: 1\n" + STAMP + " - Exiting\n");
}

// A second OpenLog while open neither reopens the file nor writes another header.
TEST_F(UpdateLog, OpenWhileOpen_DoesNothing) {
    log.OpenLog("T", "1");
    log.OpenLog("T", "1");
    EXPECT_EQ(fileSystem.opens, 1);
    EXPECT_EQ(File(), STAMP + " - T Server: Build: 1\n");
}

// With no Documents folder the log stays closed, and later lines and the close write nothing.
TEST_F(UpdateLog, NoDocumentsFolder_StaysClosed_LinesAndCloseDoNothing) {
    fileSystem.documents.reset();
    log.OpenLog("T", "1");
    log.LogLine("event");
    log.CloseLog();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(fileSystem.files.empty());
}

// A failed open leaves the log closed without creating content, and the next OpenLog tries again.
TEST_F(UpdateLog, FileCannotBeOpened_StaysClosed_NextRunTriesAgain) {
    fileSystem.openFails = true;
    log.OpenLog("T", "1");
    log.LogLine("event");
    log.CloseLog();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(File(), "");

    fileSystem.openFails = false;
    log.OpenLog("T", "1");
    EXPECT_TRUE(log.IsOpen());
}

// Destruction closes the handle once but writes no exit line.
TEST_F(UpdateLog, DestroyedWhileOpen_ClosesWithoutExitLine) {
    {
        CUpdateLog scoped(fileSystem, [] { return MakeTime(2016, 3, 7, 18, 49, 30); });
        scoped.OpenLog("T", "1");
    }
    EXPECT_EQ(fileSystem.closes, 1);
    EXPECT_EQ(File(), STAMP + " - T Server: Build: 1\n");
}

struct SFailureCase {
    const char* name;
    CMemoryLogFileSystem::SFailures failures;
};

// Names the case in gtest's output instead of dumping its bytes.
void PrintTo(const SFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateLogFailure : public UpdateLog, public ::testing::WithParamInterface<SFailureCase> {};

// Whichever open step fails, the handle stays open, and the next OpenLog carries on through it.
TEST_P(UpdateLogFailure, FailureWhileOpening_IsRaised_AndTheLogStaysOpen) {
    fileSystem.failures = GetParam().failures;
    EXPECT_THROW(log.OpenLog("T", "1"), CLogFileError);
    EXPECT_TRUE(log.IsOpen());

    // The next run neither reopens the file nor writes a header: it goes on writing
    // through the handle that is still open.
    fileSystem.failures = {};
    log.OpenLog("T", "1");
    log.LogLine("next run");
    EXPECT_EQ(fileSystem.opens, 1);
    // find equals rfind only when the header appears at most once, so the second OpenLog wrote no
    // header of its own.
    EXPECT_EQ(File().find("Server: Build:"), File().rfind("Server: Build:"));
    EXPECT_NE(File().find(STAMP + " - next run\n"), std::string::npos);
}

// The three flags are in the order seek, write, flush, as the case names show.
INSTANTIATE_TEST_SUITE_P(Operations, UpdateLogFailure,
                         ::testing::Values(SFailureCase{"Seek", {true, false, false}},
                                           SFailureCase{"Write", {false, true, false}},
                                           SFailureCase{"Flush", {false, false, true}}),
                         [](const auto& param) { return std::string(param.param.name); });

// Only write and flush failures are tried here; a failing event still leaves the log open.
TEST_F(UpdateLog, FailureOfAnEvent_IsRaised_AndTheLogStaysOpen) {
    for (const CMemoryLogFileSystem::SFailures failures :
         {CMemoryLogFileSystem::SFailures{false, true, false},
          CMemoryLogFileSystem::SFailures{false, false, true}}) {
        CMemoryLogFileSystem files;
        CUpdateLog failing(files);
        failing.OpenLog("T", "1");
        files.failures = failures;
        EXPECT_THROW(failing.LogLine("event"), CLogFileError);
        EXPECT_TRUE(failing.IsOpen());
    }
}

TEST_F(UpdateLog, FailedExitLine_IsRaised) {
    log.OpenLog("T", "1");
    fileSystem.failures.write = true;
    EXPECT_THROW(log.CloseLog(), CLogFileError);
}

struct STimestampCase {
    const char* name;
    std::tm time;
    const char* expected;
};

void PrintTo(const STimestampCase& c, std::ostream* out) {
    *out << c.name;
}

class LogTimestamp : public ::testing::TestWithParam<STimestampCase> {};

TEST_P(LogTimestamp, FormatsEnglishMonthTwoDigitFieldsAndTwoBlanks) {
    EXPECT_EQ(FormatLogTimestamp(GetParam().time), GetParam().expected);
}

// Covers every month name, single-digit fields padded to two digits, and midnight and the last
// second.
INSTANTIATE_TEST_SUITE_P(
    MonthTable, LogTimestamp,
    ::testing::Values(
        STimestampCase{"March", MakeTime(2016, 3, 7, 18, 49, 30), "March 07, 2016  18:49:30"},
        STimestampCase{"JanuaryAtMidnight", MakeTime(2024, 1, 1, 0, 0, 0), "January 01, 2024  00:00:00"},
        STimestampCase{"FebruaryWithOneDigitFields", MakeTime(2023, 2, 28, 9, 5, 7),
                       "February 28, 2023  09:05:07"},
        STimestampCase{"April", MakeTime(2023, 4, 10, 1, 2, 3), "April 10, 2023  01:02:03"},
        STimestampCase{"May", MakeTime(2023, 5, 11, 1, 2, 3), "May 11, 2023  01:02:03"},
        STimestampCase{"June", MakeTime(2023, 6, 12, 1, 2, 3), "June 12, 2023  01:02:03"},
        STimestampCase{"July", MakeTime(2023, 7, 13, 1, 2, 3), "July 13, 2023  01:02:03"},
        STimestampCase{"August", MakeTime(2023, 8, 14, 1, 2, 3), "August 14, 2023  01:02:03"},
        STimestampCase{"September", MakeTime(2023, 9, 15, 1, 2, 3), "September 15, 2023  01:02:03"},
        STimestampCase{"October", MakeTime(2023, 10, 16, 1, 2, 3), "October 16, 2023  01:02:03"},
        STimestampCase{"November", MakeTime(2023, 11, 17, 1, 2, 3), "November 17, 2023  01:02:03"},
        STimestampCase{"DecemberLastSecond", MakeTime(2023, 12, 31, 23, 59, 59),
                       "December 31, 2023  23:59:59"},
        // No valid month: an empty timestamp rather than a read past the table.
        STimestampCase{"MonthThirteenGivesNoTimestamp", MakeTime(2023, 13, 1, 0, 0, 0), ""},
        STimestampCase{"MonthZeroGivesNoTimestamp", MakeTime(2023, 0, 1, 0, 0, 0), ""}),
    [](const ::testing::TestParamInfo<STimestampCase>& param) { return param.param.name; });

// Restores the process locale after a test that changes it.
struct LocaleGuard {
    // Copied into a string because setlocale's returned pointer may be overwritten by the next
    // call.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~LocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
};

TEST(LogTimestampLocale, NonEnglishLocale_MonthNamesStayEnglish) {
    LocaleGuard guard;
    const char* chosen = nullptr;
    // Tries a few common non-English locales, since which ones are installed varies.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "es_ES.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no non-English locale installed; the month table cases cover the names";
    }
    char localised[64];
    const std::tm time = MakeTime(2016, 3, 7, 18, 49, 30);
    // The check is only meaningful if %B really gives a non-English name here; FormatLogTimestamp
    // must still say March.
    std::strftime(localised, sizeof(localised), "%B", &time);
    ASSERT_STRNE(localised, "March") << chosen << " should name the month in its own language";
    EXPECT_EQ(FormatLogTimestamp(time), "March 07, 2016  18:49:30");
}

}  // namespace
