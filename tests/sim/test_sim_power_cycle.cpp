// The simulated writer switched off and on again: what it comes back as, by the rules
// of sim/sim_power_cycle.h, seen through a new connection as the updater would see it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "images/byte_buffer.h"
#include "images/crc32.h"
#include "sim/sim_power_cycle.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/support/carried_firmware.h"
#include "usb/recording_clock.h"
#include "usb/tessel_usb.h"
#include "usb/usb_codes.h"

namespace {

// The writer as made carries OLD_APP and OLD_BOOT, with a boot build of either CURRENT_BUILD or
// EARLY_BUILD. Which of the two it has decides how the boot areas are treated after a power cycle,
// as the early and current rows of the table show.
constexpr std::uint32_t OLD_APP = 0x02050000, OLD_APP_BUILD = 14000;
// The new firmware is what this build carries, as the catalogue holds it.
const std::uint32_t NEW_APP = carried::Solenne().appVersion, NEW_APP_BUILD = carried::Solenne().appBuild;
constexpr std::uint32_t OLD_BOOT = 0x01070000, CURRENT_BUILD = 8000, EARLY_BUILD = 3183;
const std::uint32_t NEW_BOOT = carried::Solenne().bootVersion, NEW_BOOT_BUILD = carried::Solenne().bootBuild;

// Every power cycle in this file is given CARRIED. The NEW_* values come from the catalogue, so
// the expected identities below follow whatever it holds.
const SCarriedFirmware CARRIED{NEW_APP, NEW_APP_BUILD, NEW_BOOT, NEW_BOOT_BUILD};

// The fields run type, version, boot mode, build, then main boot version and build, as the
// boot-mode identity in MadeInBootMode shows. Only the boot build varies between cases.
SWriterIdentity Solenne(std::uint32_t bootBuild) {
    return {16, OLD_APP, 0, OLD_APP_BUILD, OLD_BOOT, bootBuild, 0, 0};
}

// Three application chunks; a boot image that needs the two-block layout (four chunks
// at either load address).
std::vector<std::uint8_t> Image(std::uint32_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        // The bytes are masked to 0..0x7F and depend on the seed, so APPLICATION and BOOT differ.
        // At 65536 bytes a chunk, 140000 bytes split as 65536 + 65536 + 8928, which gives three
        // application chunks.
        bytes[i] = static_cast<std::uint8_t>((i * 131u + (i >> 9) + seed) & 0x7Fu);
    }
    return bytes;
}
const std::vector<std::uint8_t> APPLICATION = Image(140000, 3);
const std::vector<std::uint8_t> BOOT = Image(130000, 5);

// This is the CRC-32 over the whole image, the value an announcement has to match for a download
// to count as verified.
std::uint32_t Crc(const std::vector<std::uint8_t>& bytes) {
    CCrc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Value();
}

// One connection to the writer, identified as a run would.
struct SSession {
    // Members are built in declaration order: the transport over the writer, then the clock, then
    // the link over both. Destroying a session drops the connection, which PowerCycle relies on.
    explicit SSession(CSimWriter& writer) : transport(&writer) {}
    CSimTransport transport;
    CRecordingClock clock;
    CTesselUsb link{transport, clock, nullptr, SystemAllocator()};
};

struct PowerCycleBench : ::testing::Test {
    // The boot areas and room for the application.
    static SWriterBehaviour SmallMemory() {
        SWriterBehaviour behaviour;
        // The memory ends 0x40000 bytes past APPLICATION_ADDRESS. That holds the 140000-byte
        // application and the 0x20000-byte erases at and after the start of the area.
        behaviour.memorySize = CSimMemory::APPLICATION_ADDRESS + 0x40000;
        return behaviour;
    }

    // The writer is built as made with a current boot build. A case may replace the identity
    // through Made before any link is opened.
    CSimWriter writer{Solenne(CURRENT_BUILD), SmallMemory()};
    std::unique_ptr<SSession> session;

    // This replaces the identity the writer reports. When no session exists yet, the first Link
    // then identifies the new one.
    void Made(const SWriterIdentity& identity) { writer.Identity() = identity; }
    // The link is opened and identified lazily, once per session. After PowerCycle resets the
    // session, the next call opens a fresh connection. A failed Open or Identify records a failure
    // but still returns the link.
    CTesselUsb& Link() {
        if (!session) {
            session = std::make_unique<SSession>(writer);
            EXPECT_EQ(0u, session->link.Open());
            EXPECT_EQ(RESULT_OK, session->link.Identify(nullptr, nullptr, nullptr, nullptr));
        }
        return session->link;
    }
    // The link drops just before the `occurrence`-th request of `command` arrives.
    void CutBefore(std::uint16_t command, std::uint32_t occurrence) {
        // Faults count requests of that command from the moment they are added, and a power cycle
        // clears them, as Faults_CountFromThePowerUp checks.
        writer.AddFault({command, occurrence, EFaultKind::Gone, 0});
    }
    // A wrong announced value still yields a complete download, but one whose CRC does not match
    // the announcement, so the area counts as nothing sound.
    void Application(std::uint32_t announced) {
        Link().SetImageCrc(announced);
        Link().ProgramApplication(APPLICATION.data(), static_cast<std::uint32_t>(APPLICATION.size()), 16);
    }
    void VerifiedApplication() { Application(Crc(APPLICATION)); }
    void UnannouncedApplication() {
        Link().ProgramApplication(APPLICATION.data(), static_cast<std::uint32_t>(APPLICATION.size()), 16);
    }
    // ProgramBoot announces the layout's CRC itself.
    void Boot(std::uint32_t address) {
        Link().ProgramBoot(BOOT.data(), static_cast<std::uint32_t>(BOOT.size()), address);
    }
    // This erases the main boot area (0x40000 bytes from 0x40000), then writes the boot image at
    // address 0, the boot block. The early cases show the main area then counts as nothing sound.
    void EarlyMethod() {
        Link().Erase(0x40000, 0x40000);
        Boot(0);
    }
    void Erase(std::uint32_t address) { Link().Erase(address, 0x20000); }
    void PowerCycle(bool starts = true) {
        session.reset();  // the cable is out while the writer is off
        // PowerCycle reports whether the writer starts again. A writer that does not start stays
        // gone for every later connection.
        EXPECT_EQ(starts, writer.PowerCycle(CARRIED));
    }
};

// These are the five values a new connection reads back: boot mode, version and build from
// Identify, then the main boot version and build from GetBootVersions.
struct SIdentified {
    std::uint32_t bootMode, version, build, mainBootVersion, mainBootBuild;
    bool operator==(const SIdentified&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SIdentified& id) {
    return out << "boot mode " << id.bootMode << ", version " << std::hex << id.version << std::dec
               << " build " << id.build << ", main boot " << std::hex << id.mainBootVersion << std::dec
               << " build " << id.mainBootBuild;
}

// This serves only readable failure messages; a value outside the enum prints as ?.
const char* Name(EAreaContent content) {
    switch (content) {
        case EAreaContent::AsMade:
            return "as made";
        case EAreaContent::NewImage:
            return "new image";
        case EAreaContent::NothingSound:
            return "nothing sound";
    }
    return "?";
}

struct SAreas {
    EAreaContent bootBlock, mainBoot, application;
    bool operator==(const SAreas&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SAreas& areas) {
    return out << "boot block " << Name(areas.bootBlock) << ", main boot " << Name(areas.mainBoot)
               << ", application " << Name(areas.application);
}

constexpr EAreaContent MADE = EAreaContent::AsMade;
constexpr EAreaContent NEW = EAreaContent::NewImage;
constexpr EAreaContent NONE = EAreaContent::NothingSound;

// Each row holds the boot build the writer is made with, the steps taken before power-off, the
// verdict power_cycle::PowerUp must give for each area, whether the writer starts, and what a new
// connection then sees.
struct SPowerCycleCase {
    const char* name;
    std::uint32_t madeBootBuild;
    std::function<void(PowerCycleBench&)> before;  // what happens before the power is cut
    SAreas areas;
    bool starts;
    SIdentified identified;  // what a new connection identifies (when it starts)
};

// This lets gtest print a parameter by its name rather than as a byte dump of the struct.
void PrintTo(const SPowerCycleCase& c, std::ostream* out) {
    *out << c.name;
}

class PowerCycleCase : public PowerCycleBench, public ::testing::WithParamInterface<SPowerCycleCase> {};

TEST_P(PowerCycleCase, ComesBackAsItsMemoryHasIt) {
    const SPowerCycleCase& c = GetParam();
    const SWriterIdentity made = Solenne(c.madeBootBuild);
    Made(made);
    // before runs against this fixture, so it may open a link, add faults, power-cycle or write
    // memory directly.
    c.before(*this);
    PowerCycle(c.starts);

    // PowerUp is asked separately, from the identity as made, the carried firmware, the memory
    // after the power cycle and the download summary. This way the table checks the area verdicts
    // as well as the writer's own behaviour.
    const SPowerUp up = power_cycle::PowerUp(made, CARRIED, writer.Memory(), writer.Summary());
    EXPECT_EQ(c.areas, (SAreas{up.bootBlock, up.mainBoot, up.application}));
    EXPECT_EQ(c.starts, !writer.IsGone());
    // PowerCycle already dropped the fixture's session, so this one is the first connection after
    // power-up.
    SSession fresh(writer);
    if (!c.starts) {
        EXPECT_EQ(CSimTransport::NO_WRITER_ERROR, fresh.link.Open());
        return;
    }
    ASSERT_EQ(0u, fresh.link.Open());
    std::uint32_t type = 0, version = 0, bootMode = 0, build = 0;
    ASSERT_EQ(RESULT_OK, fresh.link.Identify(&type, &version, &bootMode, &build));
    // The secondary outputs start at 1, so the checks below prove that GetBootVersions wrote 0
    // into them.
    std::uint32_t mainVersion = 0, mainBuild = 0, secondaryVersion = 1, secondaryBuild = 1;
    ASSERT_EQ(RESULT_OK,
              fresh.link.GetBootVersions(&mainVersion, &mainBuild, &secondaryVersion, &secondaryBuild));
    EXPECT_EQ(16u, type);
    EXPECT_EQ(c.identified, (SIdentified{bootMode, version, build, mainVersion, mainBuild}));
    EXPECT_EQ(0u, secondaryVersion);
    EXPECT_EQ(0u, secondaryBuild);
}

// The application and current boot loader of the writer as made, in application mode;
// the same with the new loader; boot mode with either loader.
constexpr SIdentified AS_MADE{0, OLD_APP, OLD_APP_BUILD, OLD_BOOT, CURRENT_BUILD};
constexpr SIdentified EARLY_AS_MADE{0, OLD_APP, OLD_APP_BUILD, OLD_BOOT, EARLY_BUILD};
const SIdentified OLD_APP_NEW_BOOT{0, OLD_APP, OLD_APP_BUILD, NEW_BOOT, NEW_BOOT_BUILD};
const SIdentified NEW_APP_OLD_BOOT{0, NEW_APP, NEW_APP_BUILD, OLD_BOOT, CURRENT_BUILD};
const SIdentified UPDATED{0, NEW_APP, NEW_APP_BUILD, NEW_BOOT, NEW_BOOT_BUILD};
constexpr SIdentified BOOT_MODE_OLD_BOOT{1, OLD_BOOT, CURRENT_BUILD, OLD_BOOT, CURRENT_BUILD};
const SIdentified BOOT_MODE_NEW_BOOT{1, NEW_BOOT, NEW_BOOT_BUILD, NEW_BOOT, NEW_BOOT_BUILD};
// LOST is all zeros and is never compared, because rows that do not start return right after the
// Open check.
constexpr SIdentified LOST{};

using B = PowerCycleBench;

// Example: ApplicationCutBeforeItsLastChunk lets chunks 1 and 2 of three land and drops the link
// before the third. The application area then holds part of a new image, which counts as nothing
// sound, and the writer comes back in boot mode with the old loader.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerCycleCase,
    ::testing::Values(
        // The application area.
        SPowerCycleCase{"NothingDone", CURRENT_BUILD, [](B&) {}, {MADE, MADE, MADE}, true, AS_MADE},
        SPowerCycleCase{"OnlyAnnounced",
                        CURRENT_BUILD,
                        [](B& b) { b.Link().SetImageCrc(Crc(APPLICATION)); },
                        {MADE, MADE, MADE},
                        true,
                        AS_MADE},
        SPowerCycleCase{"ApplicationVerified",
                        CURRENT_BUILD,
                        [](B& b) { b.VerifiedApplication(); },
                        {MADE, MADE, NEW},
                        true,
                        NEW_APP_OLD_BOOT},
        SPowerCycleCase{"ApplicationNotAnnounced",
                        CURRENT_BUILD,
                        [](B& b) { b.UnannouncedApplication(); },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"ApplicationAnnouncedOtherCrc",
                        CURRENT_BUILD,
                        [](B& b) { b.Application(Crc(APPLICATION) ^ 1u); },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"ApplicationCutBeforeItsFirstChunk",
                        CURRENT_BUILD,
                        [](B& b) {
                            // The link drops before any chunk arrives, so the application area is
                            // never touched and the writer comes back as made.
                            b.CutBefore(CMD_PROGRAM_APPLICATION, 1);
                            b.VerifiedApplication();
                        },
                        {MADE, MADE, MADE},
                        true,
                        AS_MADE},
        SPowerCycleCase{"ApplicationCutBeforeItsLastChunk",
                        CURRENT_BUILD,
                        [](B& b) {
                            // For the 140000-byte image, the third request is the last chunk.
                            b.CutBefore(CMD_PROGRAM_APPLICATION, 3);
                            b.VerifiedApplication();
                        },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"ApplicationVerifiedThenItsFirstUnitErased",
                        CURRENT_BUILD,
                        [](B& b) {
                            b.VerifiedApplication();
                            // The verified download is followed by an erase of its first
                            // 0x20000-byte unit, so the area no longer holds the image that was
                            // verified.
                            b.Erase(CSimMemory::APPLICATION_ADDRESS);
                        },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"AreaErasedThenApplicationVerified",
                        CURRENT_BUILD,
                        [](B& b) {
                            // Order matters: erasing first and downloading afterwards leaves the
                            // verified image whole.
                            b.Erase(CSimMemory::APPLICATION_ADDRESS);
                            b.VerifiedApplication();
                        },
                        {MADE, MADE, NEW},
                        true,
                        NEW_APP_OLD_BOOT},
        SPowerCycleCase{"AsMadeApplicationErasedBeyondItsStart",
                        CURRENT_BUILD,
                        [](B& b) { b.Erase(CSimMemory::APPLICATION_ADDRESS + 0x20000); },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"VerifiedApplicationThenASecondCutShort",
                        CURRENT_BUILD,
                        [](B& b) {
                            b.VerifiedApplication();
                            // Chunk requests count across downloads. The first download takes
                            // requests 1 to 3, so the fifth is the second chunk of the second
                            // download, which leaves a part-written image over the verified one.
                            b.CutBefore(CMD_PROGRAM_APPLICATION, 5);
                            b.VerifiedApplication();
                        },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"BootImageInTheApplicationArea",
                        CURRENT_BUILD,
                        [](B& b) { b.Boot(CSimMemory::APPLICATION_ADDRESS); },
                        {MADE, MADE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        // The current method: only the main boot area is rewritten.
        SPowerCycleCase{"CurrentMethodVerified",
                        CURRENT_BUILD,
                        [](B& b) { b.Boot(0x40000); },
                        {MADE, NEW, MADE},
                        true,
                        OLD_APP_NEW_BOOT},
        SPowerCycleCase{"CurrentMethodCutBeforeItsSecondChunk",
                        CURRENT_BUILD,
                        [](B& b) {
                            // The boot image takes four chunks, so a cut before the second leaves
                            // the main boot area partly written. A current loader in the boot
                            // block still reports the writer as made.
                            b.CutBefore(CMD_PROGRAM_BOOT, 2);
                            b.Boot(0x40000);
                        },
                        {MADE, NONE, MADE},
                        true,
                        AS_MADE},
        SPowerCycleCase{"CurrentMethodCutShortWithApplicationCutShort",
                        CURRENT_BUILD,
                        [](B& b) {
                            // This inner power cycle calls the writer directly, so whether it
                            // starts is not checked. The old session is dropped after it so that
                            // the next Link opens a connection to the restarted writer. The faults
                            // set earlier are gone, so the application cut counts from 2 anew.
                            b.CutBefore(CMD_PROGRAM_BOOT, 3);
                            b.Boot(0x40000);
                            b.writer.PowerCycle(CARRIED);
                            b.session.reset();
                            b.CutBefore(CMD_PROGRAM_APPLICATION, 2);
                            b.VerifiedApplication();
                        },
                        {MADE, NONE, NONE},
                        true,
                        BOOT_MODE_OLD_BOOT},
        SPowerCycleCase{"CurrentMethodAndApplicationVerified",
                        CURRENT_BUILD,
                        [](B& b) {
                            // With both areas verified through the current method, the new
                            // connection sees the fully updated identity.
                            b.Boot(0x40000);
                            b.VerifiedApplication();
                        },
                        {MADE, NEW, NEW},
                        true,
                        UPDATED},
        // The early method: the boot block itself is rewritten.
        SPowerCycleCase{"EarlyMethodVerified",
                        EARLY_BUILD,
                        [](B& b) { b.EarlyMethod(); },
                        {NEW, NONE, MADE},
                        true,
                        OLD_APP_NEW_BOOT},
        SPowerCycleCase{"EarlyMethodCutBeforeItsFirstChunk",
                        EARLY_BUILD,
                        [](B& b) {
                            // The early method erases the main boot area first, so even a cut
                            // before the first boot chunk leaves that area nothing sound. The boot
                            // block stays as made, and the early loader in it does not run the
                            // main area.
                            b.CutBefore(CMD_PROGRAM_BOOT, 1);
                            b.EarlyMethod();
                        },
                        {MADE, NONE, MADE},
                        true,
                        EARLY_AS_MADE},
        SPowerCycleCase{"EarlyMethodCutBeforeItsSecondChunk",
                        EARLY_BUILD,
                        [](B& b) {
                            // Once part of the boot block has been rewritten and the rest never
                            // comes, the writer does not start. The same holds when only the last
                            // of the four chunks is missing.
                            b.CutBefore(CMD_PROGRAM_BOOT, 2);
                            b.EarlyMethod();
                        },
                        {NONE, NONE, MADE},
                        false,
                        LOST},
        SPowerCycleCase{"EarlyMethodCutBeforeItsLastChunk",
                        EARLY_BUILD,
                        [](B& b) {
                            b.CutBefore(CMD_PROGRAM_BOOT, 4);
                            b.EarlyMethod();
                        },
                        {NONE, NONE, MADE},
                        false,
                        LOST},
        SPowerCycleCase{"BootBlockChangedAfterItsDownload",
                        EARLY_BUILD,
                        [](B& b) {
                            b.EarlyMethod();
                            const std::uint8_t byte = 0;
                            // Changing one byte of the boot block directly in memory, after a
                            // complete download, is enough for the writer not to start.
                            b.writer.Memory().Write(0x100, &byte, 1);
                        },
                        {NONE, NONE, MADE},
                        false,
                        LOST},
        SPowerCycleCase{"EarlyMethodThenApplicationCutShort",
                        EARLY_BUILD,
                        [](B& b) {
                            // The new loader is whole in the boot block but the application is cut
                            // short, so the writer comes up in boot mode and reports the new
                            // loader.
                            b.EarlyMethod();
                            b.CutBefore(CMD_PROGRAM_APPLICATION, 2);
                            b.VerifiedApplication();
                        },
                        {NEW, NONE, NONE},
                        true,
                        BOOT_MODE_NEW_BOOT},
        SPowerCycleCase{"EarlyMethodAndApplicationVerified",
                        EARLY_BUILD,
                        [](B& b) {
                            b.EarlyMethod();
                            b.VerifiedApplication();
                        },
                        {NEW, NONE, NEW},
                        true,
                        UPDATED},
        // An early loader never runs what is at 0x40000.
        SPowerCycleCase{"EarlyLoaderGivenTheCurrentMethod",
                        EARLY_BUILD,
                        [](B& b) { b.Boot(0x40000); },
                        {MADE, NEW, MADE},
                        true,
                        EARLY_AS_MADE},
        // A current loader whose main boot area was erased carries on from its copy.
        SPowerCycleCase{"CurrentLoaderMainBootAreaErased",
                        CURRENT_BUILD,
                        [](B& b) { b.Link().Erase(0x40000, 0x40000); },
                        {MADE, NONE, MADE},
                        true,
                        AS_MADE},
        // What a current loader in the boot block runs is the main boot area's loader,
        // as made only when the writer was made with a current one.
        SPowerCycleCase{"CurrentLoaderGivenTheEarlyMethod",
                        CURRENT_BUILD,
                        [](B& b) { b.EarlyMethod(); },
                        {NEW, NONE, MADE},
                        true,
                        OLD_APP_NEW_BOOT},
        SPowerCycleCase{"CurrentLoaderBootBlockRewrittenMainAreaKept",
                        CURRENT_BUILD,
                        [](B& b) { b.Boot(0); },
                        {NEW, MADE, MADE},
                        true,
                        AS_MADE},
        SPowerCycleCase{"EarlyLoaderBootBlockRewrittenMainAreaKept",
                        EARLY_BUILD,
                        [](B& b) { b.Boot(0); },
                        {NEW, MADE, MADE},
                        true,
                        OLD_APP_NEW_BOOT}),
    [](const ::testing::TestParamInfo<SPowerCycleCase>& param) { return std::string(param.param.name); });

// The writer is made in boot mode with zero main boot fields. An empty power cycle leaves it in
// boot mode. Only a verified application followed by another power cycle brings application mode,
// with the main boot fields then showing OLD_BOOT and CURRENT_BUILD.
TEST_F(PowerCycleBench, MadeInBootMode_StaysThereUntilAnApplicationIsVerified) {
    Made({16, OLD_BOOT, 1, CURRENT_BUILD, 0, 0, 0, 0});
    PowerCycle();
    EXPECT_EQ(1u, writer.Identity().bootMode);
    EXPECT_EQ(OLD_BOOT, writer.Identity().version);
    EXPECT_EQ(CURRENT_BUILD, writer.Identity().build);
    VerifiedApplication();
    PowerCycle();
    EXPECT_EQ((SWriterIdentity{16, NEW_APP, 0, NEW_APP_BUILD, OLD_BOOT, CURRENT_BUILD, 0, 0}),
              writer.Identity());
}

// The first power cycle, after a cut download, lands in boot mode. A second one with nothing done
// in between leaves the identity exactly as it was.
TEST_F(PowerCycleBench, SecondPowerCycleWithNothingDone_ChangesNothing) {
    CutBefore(CMD_PROGRAM_APPLICATION, 2);
    VerifiedApplication();
    PowerCycle();
    const SWriterIdentity first = writer.Identity();
    EXPECT_EQ(1u, first.bootMode);
    PowerCycle();
    EXPECT_EQ(first, writer.Identity());
}

// A cut before the third boot chunk leaves the boot block partly rewritten. Neither power cycle
// starts the writer, and a new connection cannot even open.
TEST_F(PowerCycleBench, LostWriter_StaysLost) {
    Made(Solenne(EARLY_BUILD));
    CutBefore(CMD_PROGRAM_BOOT, 3);
    EarlyMethod();
    PowerCycle(false);
    PowerCycle(false);
    SSession fresh(writer);
    EXPECT_EQ(CSimTransport::NO_WRITER_ERROR, fresh.link.Open());
}

// An announcement made before the power went does not count for a download after it.
TEST_F(PowerCycleBench, AnnouncementBeforeThePowerCycle_IsForgotten) {
    Link().SetImageCrc(Crc(APPLICATION));
    PowerCycle();
    // PendingCrc is empty after the power cycle, and the next download's record carries no
    // announced CRC. That download is therefore unverified, and the writer stays in boot mode
    // after the following power cycle.
    EXPECT_FALSE(writer.PendingCrc().has_value());
    UnannouncedApplication();
    ASSERT_FALSE(writer.Summary().downloads.empty());
    EXPECT_FALSE(writer.Summary().downloads.back().announcedCrc.has_value());
    PowerCycle();
    EXPECT_EQ(1u, writer.Identity().bootMode);
}

// A download cut off mid-way does not go on after the power cycle: its next chunk is a
// chunk without a download under way.
TEST_F(PowerCycleBench, DownloadUnderWay_EndsWithThePower) {
    CutBefore(CMD_PROGRAM_APPLICATION, 2);
    VerifiedApplication();
    PowerCycle();
    // This chunk is built by hand as the second chunk of the interrupted download would have been:
    // type 16, total 140000, offset 65536. After the power cycle it counts as one violation.
    const std::uint32_t parameters[USB_PARAMETER_COUNT] = {16, 0, 140000, 65536, DOWNLOAD_MARKER};
    const std::vector<std::uint8_t> chunk =
        MakeReply(CMD_PROGRAM_APPLICATION, parameters, std::vector<std::uint8_t>(65536, 1));
    ASSERT_TRUE(writer.Violations().empty());
    writer.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    EXPECT_EQ(1u, writer.Violations().size());
}

// The faults set before go with the power; one set afterwards counts from the power-up.
TEST_F(PowerCycleBench, Faults_CountFromThePowerUp) {
    // The fault targets the third identify. The two sessions below use up the first two, and the
    // power cycle then drops the fault unused.
    writer.AddFault({CMD_IDENTIFY, 3, EFaultKind::NoReply, 0});
    for (int i = 0; i < 2; ++i) {
        session.reset();
        Link();  // one identify each
    }
    PowerCycle();
    writer.AddFault({CMD_IDENTIFY, 2, EFaultKind::NoReply, 0});
    SSession fresh(writer);
    ASSERT_EQ(0u, fresh.link.Open());
    EXPECT_EQ(RESULT_OK, fresh.link.Identify(nullptr, nullptr, nullptr, nullptr));  // the old third
    EXPECT_NE(RESULT_OK, fresh.link.Identify(nullptr, nullptr, nullptr, nullptr));  // the new second
    EXPECT_EQ(RESULT_OK, fresh.link.Identify(nullptr, nullptr, nullptr, nullptr));
}

// The identify packet is handed to the writer directly, so its reply sits unread in the writer
// when the power goes.
TEST_F(PowerCycleBench, UnreadReply_IsDropped) {
    const std::uint32_t none[USB_PARAMETER_COUNT] = {};
    const std::vector<std::uint8_t> identify = MakeReply(CMD_IDENTIFY, none);
    writer.Write(identify.data(), static_cast<std::uint32_t>(identify.size()));
    PowerCycle();
    EXPECT_FALSE(writer.Read().has_value());
}

}  // namespace
