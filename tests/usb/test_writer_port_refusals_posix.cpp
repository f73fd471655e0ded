/*
 * Checks that the writer port transport refuses a port directory that has been tampered with in
 * one specific way. The PLANTED_PORTS table builds a working writer with exactly one flaw in each
 * case, and each case runs once as a parameterized test. The test then requires four things: Open
 * fails, Write sends nothing, every fixture listener receives nothing, and the refusal stream
 * holds exactly one line naming the flaw. A case whose plant step returns false (usually because
 * it needs root) is skipped rather than failed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/usb/writer_port_fixture.h"
#include "usb/transport_posix.h"

namespace {

// A writer port someone else may have planted. Each case is a working writer but for
// one thing, so a check that let that one thing pass would connect.
struct SPlantedPort {
    const char* name;
    // What the refusal line must say after "refused: "; "%u" stands for our uid.
    const char* reason;
    // Plants the port; false when this machine cannot (the case is skipped).
    std::function<bool(class PlantedPort& port)> plant;
};

// googletest calls this to print a parameter in its messages, so a failing case shows by its name
// instead of as raw bytes.
void PrintTo(const SPlantedPort& planted, std::ostream* out) {
    *out << planted.name;
}

// The using-declarations make the fixture's members public so the plant lambdas in the table,
// which are not members, can call them through the reference they receive.
class PlantedPort : public WriterPortFixture, public ::testing::WithParamInterface<SPlantedPort> {
public:
    using WriterPortFixture::Listen;
    using WriterPortFixture::ListenAsNobody;
    using WriterPortFixture::ListenAt;
    using WriterPortFixture::MakePortDirectory;
    using WriterPortFixture::NOBODY;
    using WriterPortFixture::PortDirectory;
    using WriterPortFixture::Root;
};

// Replaces only the first "%u" with the effective uid. For example, with euid 1000, "owned by uid
// 65534, not by uid %u" becomes "owned by uid 65534, not by uid 1000". A reason with no "%u" comes
// back unchanged.
std::string Expected(const char* reason) {
    std::string text = reason;
    if (const std::size_t at = text.find("%u"); at != std::string::npos) {
        text.replace(at, 2, std::to_string(geteuid()));
    }
    return text;
}

// Planting happens inside the test body, after fixture setup, so each case starts from the
// fixture's fresh root.
TEST_P(PlantedPort, OpenFails_TransportStaysClosed_NothingIsSent_OneLineSaysWhy) {
    if (!GetParam().plant(*this)) {
        GTEST_SKIP() << "cannot plant this here (not run as root?)";
    }
    std::ostringstream refusals;
    CWriterPortTransport transport(50, &refusals);
    EXPECT_NE(0u, transport.Open());
    const std::uint8_t packet[32] = {0x43, 0x56};
    // After the refused Open, Write must report zero bytes sent rather than reach any listener.
    EXPECT_EQ(0u, transport.Write(packet, sizeof packet));

    // The comparison is for the whole stream, so a second line, a missing newline or a different
    // path all fail the test.
    const std::string line =
        "writer port " + PortDirectory().string() + ": refused: " + Expected(GetParam().reason) + "\n";
    EXPECT_EQ(line, refusals.str());
    // This covers every listener the fixture created, including a real writer that sits behind the
    // flawed entry.
    for (const int listener : Listeners()) {
        EXPECT_TRUE(NothingArrived(listener));
    }
}

// lchown changes the entry itself and does not follow a link. It usually needs privileges, and a
// false result makes the case skip.
bool Chown(const std::filesystem::path& path) {
    return lchown(path.c_str(), PlantedPort::NOBODY, PlantedPort::NOBODY) == 0;
}

const SPlantedPort PLANTED_PORTS[] = {
    {"SymlinkedDirectory", "is a symbolic link",
     [](PlantedPort& port) {
         // The real directory gets mode 0700 and holds a live writer, so the only thing wrong is
         // that the port path is a link to it.
         const std::filesystem::path real = port.Root() / "real";
         std::filesystem::create_directory(real);
         std::filesystem::permissions(real, std::filesystem::perms::owner_all);
         port.ListenAt(real / "writer");
         std::filesystem::create_directory_symlink(real, port.PortDirectory());
         return true;
     }},
    {"DirectoryOpenToItsGroup", "group or others have access (mode 0750)",
     [](PlantedPort& port) {
         port.Listen("writer");
         return chmod(port.PortDirectory().c_str(), 0750) == 0;
     }},
    // Access for others alone, the group's bits clear: a search bit is enough to reach
    // a socket whose name is known, a write bit to replace it.
    {"DirectorySearchableByOthers", "group or others have access (mode 0701)",
     [](PlantedPort& port) {
         port.Listen("writer");
         return chmod(port.PortDirectory().c_str(), 0701) == 0;
     }},
    {"DirectoryWritableByOthers", "group or others have access (mode 0703)",
     [](PlantedPort& port) {
         port.Listen("writer");
         return chmod(port.PortDirectory().c_str(), 0703) == 0;
     }},
    {"DirectoryOpenToEveryone", "group or others have access (mode 0777)",
     [](PlantedPort& port) {
         port.Listen("writer");
         return chmod(port.PortDirectory().c_str(), 0777) == 0;
     }},
    {"DirectoryOfAnotherUser", "owned by uid 65534, not by uid %u",
     [](PlantedPort& port) {
         port.Listen("writer");
         return Chown(port.PortDirectory());
     }},
    {"PortIsAFile", "is not a directory",
     [](PlantedPort& port) {
         // A plain file takes the place of the port directory, so nothing listens at all.
         std::ofstream(port.PortDirectory()) << "not a directory";
         return true;
     }},
    {"FirstEntryIsAFile", "a-writer is not a socket",
     [](PlantedPort& port) {
         port.Listen("b-writer");  // a real writer, but not the first: never looked at
         // "a-writer" sorts before "b-writer", and the expected reason names a-writer as the entry
         // that is refused.
         std::ofstream(port.PortDirectory() / "a-writer") << "not a socket";
         return true;
     }},
    {"FirstEntryIsAFifo", "a-writer is not a socket",
     [](PlantedPort& port) {
         port.Listen("b-writer");
         return mkfifo((port.PortDirectory() / "a-writer").c_str(), 0600) == 0;
     }},
    {"FirstEntryLinksToASocketElsewhere", "a-writer is not a socket",
     [](PlantedPort& port) {
         port.MakePortDirectory();
         port.ListenAt(port.Root() / "elsewhere");
         // The link points at a live socket owned by us, yet the expected reason still calls
         // a-writer not a socket, so the link is judged as itself and not by its target.
         std::filesystem::create_symlink(port.Root() / "elsewhere", port.PortDirectory() / "a-writer");
         return true;
     }},
    {"SocketOfAnotherUser", "writer is owned by uid 65534, not by uid %u",
     [](PlantedPort& port) {
         port.Listen("writer");
         return Chown(port.PortDirectory() / "writer");
     }},
    {"PeerOfAnotherUser", "the peer runs as uid 65534, not as uid %u",
     [](PlantedPort& port) {
         port.MakePortDirectory();
         // The directory and socket path are ours, but the listening process runs under another
         // uid, so only the peer's credentials give it away.
         return port.ListenAsNobody(port.PortDirectory() / "writer");
     }},
};

// googletest requires each generated test name to be unique and made only of letters, digits and
// underscores, which the table's names are.
INSTANTIATE_TEST_SUITE_P(Cases, PlantedPort, ::testing::ValuesIn(PLANTED_PORTS),
                         [](const ::testing::TestParamInfo<SPlantedPort>& planted) {
                             return planted.param.name;
                         });

}  // namespace
