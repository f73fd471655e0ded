/*
 * Acceptance tests of whole update runs against a simulated writer. They cover a missing writer, a
 * silent identify, refusal of machine types not served, the identification lines and downgrade
 * question, and a No answer. Each test sets the writer's identity or a fault and runs the job. It
 * then compares the host's calls and log lines, and the requests the writer received.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/carried_firmware.h"
#include "tests/support/whole_run.h"
#include "usb/usb_codes.h"

namespace {

const char* const OPEN_FAILURE =
    "Unable to open a connection with your steno machine.\n"
    "Please make sure the writer is turned On and the USB cable is firmly connected";

using AcceptanceRun = WholeRunTest;

// With no writer plugged, the open failure is logged and boxed, no write reaches the wire and the
// clock never pauses.
TEST_F(AcceptanceRun, NoWriter_LogsAndShowsTheOpenFailure_SendsNothing) {
    SWholeRunSetup unplugged;
    unplugged.writerPlugged = false;
    SWholeRun absent(unplugged);
    absent.Run();

    EXPECT_EQ((std::vector<SCall>{Call("OpenLog"), Log(OPEN_FAILURE), ErrorBox(OPEN_FAILURE),
                                  Call("RestoreStatus"), Call("CloseLog")}),
              absent.host.calls);
    EXPECT_EQ(0u, absent.transport.Count(CSimTransport::ECall::Write));
    EXPECT_TRUE(absent.clock.pauses.empty());
}

TEST_F(AcceptanceRun, SilentIdentify_LogsNotRealThenCode111_AndClosesAfterAnEmptyText) {
    writer.AddFault({CMD_IDENTIFY, 1, EFaultKind::NoReply, 0});
    Run();

    const char* error = "Unable to communicate with your steno machine.  Error Code 111";
    // With no identify reply, the identity reads as type 0 version 0.00 and is logged as Not Real
    // before Error Code 111.
    EXPECT_EQ((std::vector<SCall>{Call("OpenLog"), Log("USB found Not Real(0), App. Ver. 0.00 "), Log(error),
                                  ErrorBox(error), Call("RestoreStatus"), Call("CloseLog")}),
              host.calls);
    // The exit path: an empty text to the display, then the pauses around Close.
    ASSERT_EQ(2u, writer.Transcript().size());
    EXPECT_EQ(CMD_SHOW_TEXT, writer.Transcript()[1].header.command);
    EXPECT_EQ(0u, writer.Transcript()[1].header.length);
    EXPECT_EQ(1u, writer.DisplayClears());
    EXPECT_EQ((std::vector<std::uint32_t>{100, 2000, 100}), clock.pauses);
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_EQ(1u, transport.Count(CSimTransport::ECall::Close));
}

// reportedType, version and bootMode fill the identity; identificationLine is the expected
// old-layout log line, and name is the machine name the refusal uses.
struct SRefusalCase {
    const char* title;
    std::uint32_t reportedType, version, bootMode;
    const char* identificationLine;
    const char* name;
};

void PrintTo(const SRefusalCase& c, std::ostream* out) {
    *out << c.title;
}

class Refusal : public WholeRunTest, public ::testing::WithParamInterface<SRefusalCase> {};

// A type the run does not serve gets one old-layout line, then the refusal. Boot versions are
// never asked, and only identify and the closing show-text are sent.
TEST_P(Refusal, UnservedType_OneOldLayoutLineThenTheRefusal) {
    const SRefusalCase& c = GetParam();
    // Builds and boot versions are all zero; only type, version and boot mode matter here.
    writer.Identity() = {c.reportedType, c.version, c.bootMode, 0, 0, 0, 0, 0};
    Run();

    const std::string refusal = std::string("Improper Machine Type.  This update is not for ") + c.name + "!";
    EXPECT_EQ((std::vector<SCall>{Call("OpenLog"), Log(c.identificationLine), Log(refusal), ErrorBox(refusal),
                                  Call("RestoreStatus"), Call("CloseLog")}),
              host.calls);
    EXPECT_TRUE(writer.RequestsOf(CMD_BOOT_VERSIONS).empty());
    ASSERT_EQ(2u, writer.Transcript().size());
    EXPECT_EQ(CMD_SHOW_TEXT, writer.Transcript()[1].header.command);
}

// The logged number and name need not be the reported ones: type 3 in boot mode is logged as 4,
// and type 25 as Unknown(18).
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(SRefusalCase{"Type5Application", 5, 0x0105, 0,
                                   "USB found Marlow halcyon(5), App. Ver. 1.05 ", "Marlow halcyon"},
                      SRefusalCase{"Type5BootMode", 5, 0x0105, 1,
                                   "USB found Marlow halcyon(5), Boot Ver. 1.05 ", "Marlow halcyon"},
                      // The old layout prints the whole upper part as the major number.
                      SRefusalCase{"UpperPartUnmasked", 1, 0x12345, 0,
                                   "USB found Pavo Tessel(1), App. Ver. 123.45 ", "Pavo Tessel"},
                      // A type-3 boot loader answering for an A3 is named as one.
                      SRefusalCase{"Type3BootLoaderOfAnA3", 3, 0x51, 1,
                                   "USB found Pavo Tessel A3(4), Boot Ver. 0.51 ", "Pavo Tessel A3"},
                      SRefusalCase{"TypeBeyondTheCatalogue", 25, 0x0200, 0,
                                   "USB found Unknown(18), App. Ver. 2.00 ", "Unknown"},
                      SRefusalCase{"NotReal", 0, 0, 0, "USB found Not Real(0), App. Ver. 0.00 ", "Not Real"}),
    [](const ::testing::TestParamInfo<SRefusalCase>& param) { return param.param.title; });

// `lines` are the expected first log lines, and `question` is the downgrade question expected
// after them.
struct SIdentificationCase {
    const char* title;
    SWriterIdentity identity;
    bool bootVersionsFail;
    std::vector<std::string> lines;
    std::string question;  // empty: no question
};

void PrintTo(const SIdentificationCase& c, std::ostream* out) {
    *out << c.title;
}

class Identification : public WholeRunTest, public ::testing::WithParamInterface<SIdentificationCase> {};

// What this build carries, as the catalogue holds it, and the texts that name it.
const SMachineInfo& CARRIED = carried::Solenne();
// The expected texts come from the carried catalogue, so these cases follow whatever versions this
// build carries.
const std::string APP = carried::VersionText(CARRIED.appVersion);
const std::string APP_BUILD = std::to_string(CARRIED.appBuild);
const std::string BOOT = carried::VersionText(CARRIED.bootVersion);
const std::string BOOT_BUILD = std::to_string(CARRIED.bootBuild);
const std::uint32_t NEWER_APP = carried::NewerVersion(CARRIED.appVersion);

// The downgrade question in the new layout: the carried version and build first, then the running
// ones.
std::string DowngradeQuestion(const std::string& runningVersion, const std::string& runningBuild) {
    return "You are about to install version " + APP + ", Build " + APP_BUILD +
           "\non a Machine that is running version " + runningVersion + ", Build " + runningBuild +
           ".\n              Are you sure you want to do this?";
}

TEST_P(Identification, LogsTheLinesAndAsksOnlyBeforeADowngrade) {
    const SIdentificationCase& c = GetParam();
    writer.Identity() = c.identity;
    if (c.bootVersionsFail) {
        writer.AddFault({CMD_BOOT_VERSIONS, 1, EFaultKind::WrongCommand, CMD_IDENTIFY});
    }
    // Any question gets No, so a run that asks stops before programming.
    host.answers = {false};
    Run();

    const std::vector<std::string> logged = host.LogLines();
    // min keeps a short log from being read past its end; the comparison then fails on length.
    const std::size_t identificationLines = std::min(c.lines.size(), logged.size());
    EXPECT_EQ(c.lines, std::vector<std::string>(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(
                                                                                     identificationLines)));
    const auto questions = host.CallsOf("AskYesNo");
    if (c.question.empty()) {
        EXPECT_TRUE(questions.empty());
    } else {
        ASSERT_EQ(1u, questions.size());
        EXPECT_EQ(Question(c.question), questions[0]);
        // at() throws rather than reading past the log when the question was not logged.
        EXPECT_EQ(c.question, logged.at(c.lines.size()));  // logged before it is asked
    }
    // Boot versions are asked once in application mode and never in boot mode.
    EXPECT_EQ(c.identity.bootMode != 0 ? 0u : 1u, writer.RequestsOf(CMD_BOOT_VERSIONS).size());
}

// Beta bits are cleared from the version and printed as "Beta n". A newer version or build asks
// the question, and a failed boot-versions request leaves only the application line. Boot mode
// logs 0.00.00 build 0 and asks only when the boot loader's own version is above the carried one.
INSTANTIATE_TEST_SUITE_P(
    Table, Identification,
    ::testing::Values(
        SIdentificationCase{
            "SameVersion",
            {16, CARRIED.appVersion, 0, CARRIED.appBuild, CARRIED.bootVersion, CARRIED.bootBuild, 0, 0},
            false,
            {"USB found Solenne(16), App. Ver. " + APP + ", Build " + APP_BUILD + "\n",
             "USB found Solenne(16), Main Boot Ver. " + BOOT + ", Build " + BOOT_BUILD + "\n"},
            ""},
        SIdentificationCase{
            "BetaByteIsCleared",
            {16, CARRIED.appVersion | 1, 0, CARRIED.appBuild, CARRIED.bootVersion | 2, CARRIED.bootBuild,
             0x01090000, 9000},
            false,
            {"USB found Solenne(16), App. Ver. " + APP + " Beta 1, Build " + APP_BUILD + "\n",
             "USB found Solenne(16), Main Boot Ver. " + BOOT + " Beta 2, Build " + BOOT_BUILD + "\n",
             "USB found Solenne(16), Secondary Boot Ver. 1.09.00, Build 9000\n"},
            ""},
        SIdentificationCase{"NewerVersion",
                            {16, NEWER_APP, 0, CARRIED.appBuild, 0, 0, 0, 0},
                            false,
                            {"USB found Solenne(16), App. Ver. " + carried::VersionText(NEWER_APP) +
                             ", Build " + APP_BUILD + "\n"},
                            DowngradeQuestion(carried::VersionText(NEWER_APP), APP_BUILD)},
        SIdentificationCase{
            "NewerBuild",
            {17, CARRIED.appVersion, 0, CARRIED.appBuild + 1, CARRIED.bootVersion, CARRIED.bootBuild, 0, 0},
            false,
            {"USB found Brisa(17), App. Ver. " + APP + ", Build " + std::to_string(CARRIED.appBuild + 1) +
                 "\n",
             "USB found Brisa(17), Main Boot Ver. " + BOOT + ", Build " + BOOT_BUILD + "\n"},
            DowngradeQuestion(APP, std::to_string(CARRIED.appBuild + 1))},
        SIdentificationCase{"BootVersionsFail",
                            {16, 0x02050000, 0, 14000, CARRIED.bootVersion, CARRIED.bootBuild, 0, 0},
                            true,
                            {"USB found Solenne(16), App. Ver. 2.05.00, Build 14000\n"},
                            ""},
        // In boot mode the line shows the row's boot-mode version and build 0, and the
        // question compares the boot loader's own version.
        SIdentificationCase{"BootMode",
                            {17, CARRIED.bootVersion, 1, CARRIED.bootBuild, 0, 0, 0, 0},
                            false,
                            {"USB found Brisa(17), Boot. Ver. 0.00.00, Build 0\n"},
                            ""},
        SIdentificationCase{"BootModeNewerThanTheApplication",
                            {16, 0x03000000, 1, CARRIED.bootBuild, 0, 0, 0, 0},
                            false,
                            {"USB found Solenne(16), Boot. Ver. 0.00.00, Build 0\n"},
                            DowngradeQuestion("3.00.00", "0")}),
    [](const ::testing::TestParamInfo<SIdentificationCase>& param) { return param.param.title; });

TEST_F(AcceptanceRun, DowngradeAnsweredNo_EndsWithNothingSentButTheEmptyText) {
    // The application is newer than the carried one, so the job asks before a downgrade.
    writer.Identity() = {16, NEWER_APP, 0, CARRIED.appBuild, CARRIED.bootVersion, CARRIED.bootBuild, 0, 0};
    host.answers = {false};
    Run();

    const std::string question = DowngradeQuestion(carried::VersionText(NEWER_APP), APP_BUILD);
    EXPECT_EQ((std::vector<SCall>{
                  Call("OpenLog"),
                  Log("USB found Solenne(16), App. Ver. " + carried::VersionText(NEWER_APP) + ", Build " +
                      APP_BUILD + "\n"),
                  Log("USB found Solenne(16), Main Boot Ver. " + BOOT + ", Build " + BOOT_BUILD + "\n"),
                  Log(question), Question(question), Call("RestoreStatus"), Call("CloseLog")}),
              host.calls);
    std::vector<std::uint16_t> commands;
    for (const auto& request : writer.Transcript()) {
        commands.push_back(request.header.command);
    }
    // After No, only the closing empty text follows identify and boot versions.
    EXPECT_EQ((std::vector<std::uint16_t>{CMD_IDENTIFY, CMD_BOOT_VERSIONS, CMD_SHOW_TEXT}), commands);
    EXPECT_TRUE(writer.RequestsOf(CMD_RESTART).empty());
}

TEST_F(AcceptanceRun, OldLayoutServedType_AsksWithTheOldLayoutQuestion) {
    // A build serving type 1 would ask before replacing a newer application; this build's
    // row for type 1 carries version 0, so any running version is newer.
    writer.Identity() = {1, 0x0210, 0, 0, 0, 0, 0, 0};
    // With the mask the run serves type 1, so instead of refusing it asks in the old layout.
    host.allowedTypeMask = 0x1;
    host.answers = {false};
    Run();
    // 0x0210 is printed as version 2.10.
    const char* question =
        "You are about to install 0.00 version on a Tessel that is running 2.10 version.\n"
        "              Are you sure you want to do this?";
    ASSERT_EQ(1u, host.CallsOf("AskYesNo").size());
    EXPECT_EQ(Question(question), host.CallsOf("AskYesNo")[0]);
    // Only the identification line and the question are logged: no refusal and no error.
    EXPECT_EQ((std::vector<std::string>{"USB found Pavo Tessel(1), App. Ver. 2.10 ", question}),
              host.LogLines());
}

}  // namespace
