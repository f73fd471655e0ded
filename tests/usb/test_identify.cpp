/*
 * Tests the identify and boot-version queries of CTesselUsb against a scripted transport that
 * hands back canned reply packets and records each write. A table of reported type, version and
 * boot flag pins down what Identify stores after correction: large types are clamped to 18,
 * boot-flag rules apply to types 1 and 3, and the transfer block size depends on the type. A build
 * is taken only for types 16 and up. A failed reply must leave both the caller's variables and the
 * stored identity untouched. GetBootVersions must copy its four parameters, accept null pointers
 * and store nothing on a wrong reply.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "images/byte_buffer.h"
#include "tests/usb/scripted_transport.h"
#include "usb/recording_clock.h"
#include "usb/tessel_usb.h"

namespace {

// The reported fields go into the reply packet; type, transferBlockSize and flag are what Identify
// must store after correction.
struct SIdentifyCase {
    const char* name;
    std::uint32_t reportedType, version, bootMode;
    std::uint32_t type, transferBlockSize, flag;
};

void PrintTo(const SIdentifyCase& c, std::ostream* out) {
    *out << c.name;
}

class IdentifyCorrections : public ::testing::TestWithParam<SIdentifyCase> {};

TEST_P(IdentifyCorrections, StoresCorrectedIdentity) {
    const SIdentifyCase& c = GetParam();
    CScriptedTransport transport;
    CRecordingClock clock;
    CTesselUsb link(transport, clock, nullptr, SystemAllocator());
    // Opened before the exchange, since a closed link writes nothing and reports no reply.
    link.Open();
    // Reply parameters in order: type, version, boot mode, and build 777.
    transport.replies.push_back(
        CScriptedTransport::Packet(CMD_IDENTIFY, c.reportedType, c.version, c.bootMode, 777));

    // Sentinels that show which outputs Identify overwrote; build keeps 12345 when the type
    // reports none.
    std::uint32_t type = 99, version = 99, flag = 99, build = 12345;
    ASSERT_EQ(RESULT_OK, link.Identify(&type, &version, &flag, &build));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.type, link.GetMachineType());
    EXPECT_EQ(c.version, version);
    EXPECT_EQ(c.flag, flag);
    EXPECT_EQ(c.flag, link.GetBootMode());
    EXPECT_EQ(c.transferBlockSize, link.GetTransferBlockSize());
    // Only types 16 and above report a build; for the others the caller's value stays.
    EXPECT_EQ(c.type >= 16 ? 777u : 12345u, build);
    // For types below 16 the link stores a build of 0.
    EXPECT_EQ(c.type >= 16 ? 777u : 0u, link.GetBuild());

    // The request: command 1, no parameters, no payload.
    ASSERT_EQ(1u, transport.writes.size());
    // The single write is decoded to check the request that Identify sent.
    const SUsbHeader request = ReadUsbHeader(transport.writes[0].data());
    EXPECT_EQ(CMD_IDENTIFY, request.command);
    EXPECT_EQ(0u, request.length);
    for (std::uint32_t p : request.parameter) {
        EXPECT_EQ(0u, p);
    }
    // Exactly one header's worth of bytes, so no payload follows it.
    EXPECT_EQ(USB_HEADER_SIZE, transport.writes[0].size());
}

// Worked rows: types 2, 6 and 15 get 8192-byte blocks, while the other listed types get 65536.
// Type 25 is stored as 18. Type 1 with the boot flag and a version from 0x100 to 0x1FF gets flag
// 0. Type 3 in boot mode becomes 4 at versions 0x50, 0x52 and 0x53 and becomes 5 at 0x60 and 0x62,
// keeping 65536-byte blocks; at 0x54 and 0x63 it stays 3.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentifyCorrections,
    ::testing::Values(
        // Transfer block size by type.
        SIdentifyCase{"Type0Blocks64KiB", 0, 0x100, 0, 0, 65536, 0},
        SIdentifyCase{"Type2Blocks8KiB", 2, 0x100, 0, 2, 8192, 0},
        SIdentifyCase{"Type5Blocks64KiB", 5, 0x100, 0, 5, 65536, 0},
        SIdentifyCase{"Type6Blocks8KiB", 6, 0x100, 0, 6, 8192, 0},
        SIdentifyCase{"Type15Blocks8KiB", 15, 0x100, 0, 15, 8192, 0},
        SIdentifyCase{"Type16Blocks64KiB", 16, 0x02050000, 0, 16, 65536, 0},
        SIdentifyCase{"Type17InBootMode", 17, 0x01070000, 1, 17, 65536, 1},
        // Types above 18 are held as 18.
        SIdentifyCase{"Type18Kept", 18, 0, 0, 18, 65536, 0},
        SIdentifyCase{"Type25HeldAs18", 25, 0, 0, 18, 65536, 0},
        SIdentifyCase{"LargestTypeHeldAs18", 0xFFFFFFFF, 0, 0, 18, 65536, 0},
        // Type 1: boot mode with an application 1.xx is not boot mode.
        SIdentifyCase{"Type1BootFlagVersion0x100IsNotBootMode", 1, 0x100, 1, 1, 65536, 0},
        SIdentifyCase{"Type1BootFlagVersion0x180IsNotBootMode", 1, 0x180, 1, 1, 65536, 0},
        SIdentifyCase{"Type1BootFlagVersion0x1FFIsNotBootMode", 1, 0x1FF, 1, 1, 65536, 0},
        SIdentifyCase{"Type1BootFlagVersion0xFFIsBootMode", 1, 0xFF, 1, 1, 65536, 1},
        SIdentifyCase{"Type1BootFlagVersion0x200IsBootMode", 1, 0x200, 1, 1, 65536, 1},
        // Type 3 in boot mode: the version tells type 4 and 5 apart; the transfer block
        // size stays that of type 3.
        SIdentifyCase{"Type3BootModeVersion0x4FStaysType3", 3, 0x4F, 1, 3, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x50AsType4", 3, 0x50, 1, 4, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x52AsType4", 3, 0x52, 1, 4, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x53AsType4", 3, 0x53, 1, 4, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x54StaysType3", 3, 0x54, 1, 3, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x60AsType5", 3, 0x60, 1, 5, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x62AsType5", 3, 0x62, 1, 5, 65536, 1},
        SIdentifyCase{"Type3BootModeVersion0x63StaysType3", 3, 0x63, 1, 3, 65536, 1},
        SIdentifyCase{"Type3ApplicationVersion0x52StaysType3", 3, 0x52, 0, 3, 65536, 0},
        SIdentifyCase{"Type3ApplicationVersion0x62StaysType3", 3, 0x62, 0, 3, 65536, 0}),
    [](const ::testing::TestParamInfo<SIdentifyCase>& param) { return param.param.name; });

// Opens the link in SetUp, so each test starts with an open link and no exchange yet.
struct QueryFixture : ::testing::Test {
    CScriptedTransport transport;
    CRecordingClock clock;
    CTesselUsb link{transport, clock, nullptr, SystemAllocator()};
    void SetUp() override { link.Open(); }
};

TEST_F(QueryFixture, FailedIdentify_Returns111AndChangesNothing) {
    // A good identify comes first, so each failure below can be checked against the stored 16,
    // 0x02050000, 14000 and 65536-byte blocks.
    transport.replies.push_back(CScriptedTransport::Packet(CMD_IDENTIFY, 16, 0x02050000, 0, 14000));
    ASSERT_EQ(RESULT_OK, link.Identify(nullptr, nullptr, nullptr, nullptr));

    // An empty entry is no reply and 20 bytes is a cut-off header; the last two are whole packets
    // with the wrong command code.
    const std::vector<std::uint8_t> failures[] = {
        {},                                                          // no reply
        std::vector<std::uint8_t>(20, 1),                            // part of a header
        CScriptedTransport::Packet(CMD_BOOT_VERSIONS, 3, 0x100, 1),  // another command code
        CScriptedTransport::Packet(CMD_ERROR, 3, 0x100, 1),
    };
    for (const auto& failure : failures) {
        transport.replies.push_back(failure);
        // Sentinel 5 in every output shows that a failed identify writes none of them.
        std::uint32_t type = 5, version = 5, flag = 5, build = 5;
        EXPECT_EQ(RESULT_INVALID_REPLY, link.Identify(&type, &version, &flag, &build));
        EXPECT_EQ(5u, type);
        EXPECT_EQ(5u, version);
        EXPECT_EQ(5u, flag);
        EXPECT_EQ(5u, build);
        EXPECT_EQ(16u, link.GetMachineType());
        EXPECT_EQ(0x02050000u, link.GetVersion());
        EXPECT_EQ(14000u, link.GetBuild());
        EXPECT_EQ(65536u, link.GetTransferBlockSize());
    }
}

TEST_F(QueryFixture, GetBootVersions_StoresTheFourParameters) {
    transport.replies.push_back(
        CScriptedTransport::Packet(CMD_BOOT_VERSIONS, 0x01070000, 8000, 0x01090100, 9000));
    // Zeroed, so each check below shows a value copied from the reply.
    std::uint32_t values[4] = {};
    ASSERT_EQ(RESULT_OK, link.GetBootVersions(&values[0], &values[1], &values[2], &values[3]));
    EXPECT_EQ(0x01070000u, values[0]);
    EXPECT_EQ(8000u, values[1]);
    EXPECT_EQ(0x01090100u, values[2]);
    EXPECT_EQ(9000u, values[3]);
    EXPECT_EQ(CMD_BOOT_VERSIONS, ReadUsbHeader(transport.writes.back().data()).command);

    // Null pointers are allowed.
    transport.replies.push_back(CScriptedTransport::Packet(CMD_BOOT_VERSIONS, 1, 2, 3, 4));
    // Only the second pointer is given, so only values[1] changes.
    EXPECT_EQ(RESULT_OK, link.GetBootVersions(nullptr, &values[1], nullptr, nullptr));
    EXPECT_EQ(2u, values[1]);
}

TEST_F(QueryFixture, GetBootVersionsWithAnotherCommand_Returns111AndStoresNothing) {
    // An empty reply and an identify reply both count as invalid for a boot-version query.
    for (const auto& failure :
         {std::vector<std::uint8_t>{}, CScriptedTransport::Packet(CMD_IDENTIFY, 1, 2, 3, 4)}) {
        transport.replies.push_back(failure);
        // Refilled with 9 on each pass, so a partial store would show.
        std::uint32_t values[4] = {9, 9, 9, 9};
        EXPECT_EQ(RESULT_INVALID_REPLY, link.GetBootVersions(&values[0], &values[1], &values[2], &values[3]));
        for (std::uint32_t v : values) {
            EXPECT_EQ(9u, v);
        }
    }
}

}  // namespace
