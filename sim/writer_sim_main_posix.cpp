// writer-sim: a simulated writer on the writer port, for the demo, the end-to-end tests
// and anyone who wants to try the updater without a machine. It prints every line the
// writer shows on its display and, when the connection ends, what happened to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "sim/replay_writer.h"
#include "sim/sim_writer.h"
#include "sim/writer_port_server_posix.h"
#include "trace/trace_file.h"
#include "usb/usb_codes.h"
#include "usb/writer_port_posix.h"

namespace {

// One entry of the table that ParseCommand, CommandName and PrintSummary all use to map names to
// command codes.
struct SCommandName {
    const char* name;
    std::uint16_t command;
};

// PrintSummary lists request counts in this order. A command missing from the table can still be
// given by number to --fault, but it is neither counted in the summary nor named.
constexpr SCommandName COMMAND_NAMES[] = {
    {"identify", CMD_IDENTIFY},
    {"program-application", CMD_PROGRAM_APPLICATION},
    {"show-text", CMD_SHOW_TEXT},
    {"set-image-crc", CMD_SET_IMAGE_CRC},
    {"read-memory", CMD_READ_MEMORY},
    {"program-boot", CMD_PROGRAM_BOOT},
    {"restart", CMD_RESTART},
    {"erase", CMD_ERASE},
    {"boot-versions", CMD_BOOT_VERSIONS},
    {"info-block", CMD_INFO_BLOCK},
};

// Maps a --fault KIND word to its fault kind; ParseFault looks names up here.
struct SFaultName {
    const char* name;
    EFaultKind kind;
};

// WriteFails is left out: over a socket the updater's write has already succeeded, so
// the core's refused write could only look like a missing reply.
constexpr SFaultName FAULT_NAMES[] = {
    {"no-reply", EFaultKind::NoReply},
    {"short-reply", EFaultKind::ShortReply},
    {"wrong-command", EFaultKind::WrongCommand},
    {"error-reply", EFaultKind::ErrorReply},
    {"gone", EFaultKind::Gone},
    {"short-block", EFaultKind::ShortBlock},
    {"other-address", EFaultKind::OtherAddress},
    {"flip-byte", EFaultKind::FlipByte},
};

// A memory larger than this is a typing error, not a writer.
constexpr std::uint32_t MAX_MEMORY_SIZE = 64u << 20;

// Printed when the options cannot be parsed or --help is given. main then returns 2.
void PrintUsage() {
    std::fprintf(
        stderr,
        "usage: writer-sim [options]\n"
        "  --type N                  machine type (default 16)\n"
        "  --version HEX             application version, or boot-loader version in boot mode\n"
        "                            (default 0x02050000)\n"
        "  --build N                 application build (default 14000)\n"
        "  --boot-mode N             nonzero: the writer answers from its boot loader (default 0)\n"
        "  --main-boot HEX:N         main boot loader version and build (default 0x01070000:8000)\n"
        "  --secondary-boot HEX:N    secondary boot loader version and build (default 0:0)\n"
        "  --fault CMD:N:KIND[:AMOUNT]\n"
        "                            misbehave at the N-th request of CMD (a number or one of\n"
        "                            identify, program-application, show-text, set-image-crc,\n"
        "                            read-memory, program-boot, restart, erase, boot-versions,\n"
        "                            info-block); KIND: no-reply (the updater waits 30 s),\n"
        "                            short-reply, wrong-command, error-reply, gone, short-block,\n"
        "                            other-address, flip-byte; AMOUNT as the kind takes it\n"
        "  --corrupt-read ADDR:PASS  invert the byte at ADDR (hex) in the PASS-th read covering it\n"
        "  --memory-size N           bytes of memory from address 0 (default 0x480000, at most 64 MiB)\n"
        "  --memory-fill KIND        erased or old-firmware (default old-firmware)\n"
        "  --info-length N           payload length of the boot geometry block (default 44)\n"
        "  --boot-block-size N       boot block size the writer reports (default 0x20000)\n"
        "  --boot-reserve N          boot reserve the writer reports (default 2048)\n"
        "  --program-refusal CODE    refuse every download chunk with CODE (3: a file is open)\n"
        "  --refuse-restart BITS     refuse the restart; BITS 1: a file is open, 2: real-time\n"
        "  --name NAME               socket name in the writer-port directory (default writer-sim)\n"
        "  --serve-forever           serve one connection after another instead of ending\n"
        "  --stop-reading-after N    read and answer N requests of a connection, then read nothing\n"
        "                            more: the connection stays open and what the updater sends\n"
        "                            piles up unread until it hangs up\n"
        "  --never-accept            listen but never accept, with the listen queue kept full, so\n"
        "                            the updater's connect waits (the updater gives up after 30 s)\n"
        "  --replay FILE             play back a run recorded in the trace FILE (CVUpdate.trace):\n"
        "                            answer each request as recorded, check that it is the recorded\n"
        "                            one, and at the first that is not, say which and how and answer\n"
        "                            nothing more; the identity and fault options do not apply\n"
        "  --run N                   the run of the trace to play back (1: the oldest kept; default\n"
        "                            the last)\n"
        "The writer-port directory is $XDG_RUNTIME_DIR/steno-writers (or /tmp/steno-writers-UID).\n");
}

// Parses an unsigned 32-bit number in the given base: 16 for versions and addresses, 10 for
// counts, or 0 for strtoull's own prefix rules. With base 0, "0x20" is 32 and "010" is octal 8.
std::optional<std::uint32_t> ParseNumber(const std::string& text, int base) {
    if (text.empty()) {
        return std::nullopt;
    }
    const char* digits = text.c_str();
    // A 0x prefix is stripped for base 16 so that the sign test below looks at the first digit.
    // For example, "0x02050000" parses as 0x02050000, while a bare "0x" leaves no digits and
    // fails.
    if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        digits += 2;
    }
    // A sign is refused because strtoull would accept and negate it, turning "-1" into a huge
    // value.
    if (*digits == '\0' || *digits == '-' || *digits == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(digits, &end, base);
    // The value must use the whole text and fit in 32 bits, so "12k" and "0x100000000" are both
    // refused.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "HEX:N": a hexadecimal value (a version, an address) and a decimal one (a build, a pass).
bool ParseHexAndDecimal(const std::string& text, std::uint32_t& version, std::uint32_t& build) {
    // Both outputs are left unchanged unless both halves parse. A missing colon fails at once.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    // The hexadecimal half may carry a 0x prefix. The decimal half may not, since base 10 stops at
    // the x.
    const auto parsedVersion = ParseNumber(text.substr(0, colon), 16);
    const auto parsedBuild = ParseNumber(text.substr(colon + 1), 10);
    if (!parsedVersion || !parsedBuild) {
        return false;
    }
    version = *parsedVersion;
    build = *parsedBuild;
    return true;
}

// Names are tried before numbers, so a command can be given either by name or as any number that
// fits in 16 bits. For example, "0x10000" is refused.
std::optional<std::uint16_t> ParseCommand(const std::string& text) {
    for (const SCommandName& entry : COMMAND_NAMES) {
        if (text == entry.name) {
            return entry.command;
        }
    }
    // Base 0 lets a command number be written in decimal, hexadecimal or octal.
    const auto number = ParseNumber(text, 0);
    if (number && *number <= 0xFFFF) {
        return static_cast<std::uint16_t>(*number);
    }
    return std::nullopt;
}

// Splits CMD:N:KIND[:AMOUNT] on colons into at most four parts. For example,
// "read-memory:1:short-block:16" gives all four, and "identify:2:no-reply" leaves amount at its
// default.
std::optional<SFault> ParseFault(const std::string& text) {
    std::string parts[4];
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        // This is checked before a part is stored, so a fifth part makes the whole text invalid.
        if (count == 4) {
            return std::nullopt;
        }
        parts[count++] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count < 3) {
        return std::nullopt;
    }
    SFault fault;
    const auto command = ParseCommand(parts[0]);
    const auto occurrence = ParseNumber(parts[1], 10);
    // Occurrences count from 1, so 0 is refused: "identify:1:..." means the first identify
    // request.
    if (!command || !occurrence || *occurrence == 0) {
        return std::nullopt;
    }
    fault.command = *command;
    fault.occurrence = *occurrence;
    bool known = false;
    for (const SFaultName& entry : FAULT_NAMES) {
        if (parts[2] == entry.name) {
            fault.kind = entry.kind;
            known = true;
        }
    }
    // KIND must be one of the FAULT_NAMES words exactly; there is no numeric form.
    if (!known) {
        return std::nullopt;
    }
    if (count == 4) {
        // AMOUNT, like the command, takes base 0, so it may be written in hexadecimal.
        const auto amount = ParseNumber(parts[3], 0);
        if (!amount) {
            return std::nullopt;
        }
        fault.amount = *amount;
    }
    return fault;
}

// Holds everything the command line can set. The faults and read corruptions are handed to the
// writer before serving begins.
struct SOptions {
    SWriterIdentity identity;
    SWriterBehaviour behaviour;
    std::vector<SFault> faults;
    std::vector<SReadCorruption> corruptions;
    std::string name = "writer-sim";
    bool serveForever = false;
    // Empty when the option is absent. When present, the server stops reading each connection
    // after that many requests.
    std::optional<std::uint32_t> stopReadingAfter;
    bool neverAccept = false;
    std::string replay;
    // Stays 0 unless --run is given, because --run refuses 0.
    std::uint32_t replayRun = 0;
};

// Returns false for help, an unknown option, a missing value or a bad value, after printing the
// reason; main then prints the usage and returns 2.
bool ParseOptions(int argc, char** argv, SOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // --serve-forever and --never-accept are the only options that take no value, so they are
        // checked before the value is fetched.
        if (option == "--serve-forever") {
            options.serveForever = true;
            continue;
        }
        if (option == "--never-accept") {
            options.neverAccept = true;
            continue;
        }
        if (option == "--help" || option == "-h") {
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "writer-sim: %s needs a value\n", option.c_str());
            return false;
        }
        const std::string value = argv[++i];
        bool good = true;
        SWriterIdentity& id = options.identity;
        // Sets `good` from the parse, and writes the field only when the parse succeeded.
        const auto assign = [&](std::uint32_t& field, int base) {
            const auto number = ParseNumber(value, base);
            good = number.has_value();
            if (number) {
                field = *number;
            }
        };
        if (option == "--type") {
            assign(id.machineType, 10);
        } else if (option == "--version") {
            assign(id.version, 16);
        } else if (option == "--build") {
            assign(id.build, 10);
        } else if (option == "--boot-mode") {
            assign(id.bootMode, 10);
        } else if (option == "--main-boot") {
            good = ParseHexAndDecimal(value, id.mainBootVersion, id.mainBootBuild);
        } else if (option == "--secondary-boot") {
            good = ParseHexAndDecimal(value, id.secondaryBootVersion, id.secondaryBootBuild);
        } else if (option == "--fault") {
            const auto fault = ParseFault(value);
            good = fault.has_value();
            if (fault) {
                options.faults.push_back(*fault);
            }
        } else if (option == "--corrupt-read") {
            SReadCorruption corruption;
            // The pass counts from 1, so 0 is refused. The address is hexadecimal and the pass
            // decimal.
            good = ParseHexAndDecimal(value, corruption.address, corruption.pass) && corruption.pass > 0;
            options.corruptions.push_back(corruption);
        } else if (option == "--memory-size") {
            assign(options.behaviour.memorySize, 0);
            // Keeps the size between 1 byte and MAX_MEMORY_SIZE, that is 64 << 20 = 67108864
            // bytes.
            good =
                good && options.behaviour.memorySize > 0 && options.behaviour.memorySize <= MAX_MEMORY_SIZE;
        } else if (option == "--memory-fill") {
            // Only the two words are accepted; any other value fails through `good`.
            good = value == "erased" || value == "old-firmware";
            options.behaviour.memoryFill =
                value == "erased" ? CSimMemory::EFill::Erased : CSimMemory::EFill::OldFirmware;
        } else if (option == "--info-length") {
            assign(options.behaviour.infoLength, 0);
        } else if (option == "--boot-block-size") {
            assign(options.behaviour.reportedBootBlockSize, 0);
        } else if (option == "--boot-reserve") {
            assign(options.behaviour.reportedBootReserve, 0);
        } else if (option == "--program-refusal") {
            assign(options.behaviour.programRefusal, 0);
        } else if (option == "--refuse-restart") {
            // The restart is refused whenever this option is given; its value only chooses the
            // status bits reported.
            options.behaviour.refuseRestart = true;
            assign(options.behaviour.restartStatusBits, 0);
        } else if (option == "--stop-reading-after") {
            options.stopReadingAfter = ParseNumber(value, 10);
            good = options.stopReadingAfter.has_value();
        } else if (option == "--replay") {
            good = !value.empty();
            options.replay = value;
        } else if (option == "--run") {
            assign(options.replayRun, 10);
            good = good && options.replayRun > 0;
        } else if (option == "--name") {
            // A slash is refused so that the socket stays inside the writer-port directory that
            // Listen checks.
            good = !value.empty() && value.find('/') == std::string::npos;
            options.name = value;
        } else {
            std::fprintf(stderr, "writer-sim: unknown option %s\n", option.c_str());
            return false;
        }
        if (!good) {
            std::fprintf(stderr, "writer-sim: bad value for %s: %s\n", option.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

// Prints the display lines and clears that appeared since the last call.
class CDisplayPrinter {
public:
    // Keeps a reference to the writer, which must outlive the printer.
    explicit CDisplayPrinter(const CSimWriter& writer) : m_writer(writer) {}

    // Called after each request. Within one call, all new lines are printed before all new clears.
    void PrintNew() {
        const auto& lines = m_writer.DisplayLines();
        // m_lines carries over between calls, so each display line is printed exactly once.
        for (; m_lines < lines.size(); ++m_lines) {
            std::printf("writer display: %s\n", lines[m_lines].c_str());
        }
        for (; m_clears < m_writer.DisplayClears(); ++m_clears) {
            std::printf("writer display: (cleared)\n");
        }
        std::fflush(stdout);
    }

private:
    // Read-only: the printer only reads the writer's display state.
    const CSimWriter& m_writer;
    std::size_t m_lines = 0;
    std::uint32_t m_clears = 0;
};

// Linear lookup in COMMAND_NAMES; codes missing from the table print as "?".
const char* CommandName(std::uint16_t command) {
    for (const SCommandName& entry : COMMAND_NAMES) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return "?";
}

// Prints what happened over all connections. Only commands that were requested at least once get a
// count line.
void PrintSummary(const CSimWriter& writer, const CWriterPortServer& server) {
    const SWriterSummary& summary = writer.Summary();
    std::printf("writer-sim summary:\n");
    for (const SCommandName& entry : COMMAND_NAMES) {
        const std::size_t count = writer.RequestsOf(entry.command).size();
        if (count > 0) {
            std::printf("  %-20s %zu request(s)\n", entry.name, count);
        }
    }
    if (summary.downloads.empty()) {
        std::printf("  programmed: nothing\n");
    }
    for (const SDownloadRecord& download : summary.downloads) {
        std::printf("  programmed: %s at 0x%X, %u of %u byte(s), %s, CRC 0x%08X",
                    CommandName(download.command), download.address, download.received, download.total,
                    download.complete ? "complete" : "INCOMPLETE", download.crc);
        // An announced CRC is compared with the received one; without an announcement there is
        // nothing to verify against.
        if (download.announcedCrc) {
            std::printf(", announced 0x%08X: %s\n", *download.announcedCrc,
                        download.MatchesAnnouncement() ? "verified" : "MISMATCH");
        } else {
            std::printf(", no CRC announced\n");
        }
    }
    for (const SEraseRecord& erase : summary.erases) {
        std::printf("  erased: 0x%X bytes at 0x%X\n", erase.length, erase.address);
    }
    std::printf("  read back: %zu request(s)\n", writer.RequestsOf(CMD_READ_MEMORY).size());
    std::printf("  restarted: %s", summary.restarted ? "yes" : "no");
    // Refusals are counted even when a later restart succeeded, so "yes" and a refusal count can
    // appear together.
    if (summary.restartRefusals > 0) {
        std::printf(" (refused %u time(s))", summary.restartRefusals);
    }
    std::printf("\n");
    for (const std::string& violation : writer.Violations()) {
        std::printf("  protocol violation: %s\n", violation.c_str());
    }
    // Printed only when the server had to cut a request.
    if (server.OversizedRequests() > 0) {
        std::printf("  oversized requests cut: %u\n", server.OversizedRequests());
    }
    std::fflush(stdout);
}

// The socket entry to remove when the program is interrupted, so no dead writer stays
// listed in the writer-port directory: its name in the checked directory, which the
// server holds open.
int g_directory = -1;
// snprintf below cuts a longer name to fit the buffer and always ends it with a NUL.
char g_socketName[108];

// Runs as a signal handler, so it uses only fstatat, unlinkat and _exit, and never runs exit
// handlers or destructors. The entry is removed only if it is still a socket, and a symbolic link
// is not followed. The exit status is 128 plus the signal, for example 130 for SIGINT.
extern "C" void RemoveSocketAndExit(int signalNumber) {
    struct stat info {};
    if (fstatat(g_directory, g_socketName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode)) {
        unlinkat(g_directory, g_socketName, 0);
    }
    _exit(128 + signalNumber);
}

// Must be called after Listen, since the directory descriptor is -1 before that. The name and
// descriptor are copied into globals because the handler can reach nothing else.
void RemoveSocketOnSignals(const CWriterPortServer& server) {
    g_directory = server.DirectoryDescriptor();
    std::snprintf(g_socketName, sizeof(g_socketName), "%s", server.Name().c_str());
    struct sigaction action {};
    action.sa_handler = RemoveSocketAndExit;
    sigemptyset(&action.sa_mask);
    // Interrupt, terminate and hang-up all remove the socket; other signals keep their default
    // action.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

// Serves one connection as the recorded run's writer. 0 when the run went as recorded,
// 3 when it diverged, 1 when the trace cannot be played.
int Replay(const SOptions& options) {
    // Returns 1 when the trace cannot be loaded or the port cannot be served, 0 when the recorded
    // run could not open the writer, and otherwise 0 or 3 from the verdict.
    std::string error;
    std::optional<STraceRun> run = LoadTraceRun(options.replay, options.replayRun, error);
    if (!run) {
        std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
        return 1;
    }
    CReplayWriter replay(std::move(*run));
    replay.SetWritesAlwaysArrive(true);  // a socket takes every write
    std::printf("writer-sim: replaying %s, %u recorded request(s)\n", options.replay.c_str(),
                replay.RequestsRecorded());
    // Returns before Listen, so no socket is created and the updater finds no writer.
    if (replay.OpenFailed()) {
        // The recorded run found no writer: neither does this one.
        std::printf("writer-sim: the recorded run could not open the writer; none is offered\n");
        return 0;
    }
    CWriterPortServer server(replay, WriterPortDirectory(), options.name);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
        return 1;
    }
    // Installed right after Listen so that an interrupted replay still removes its socket.
    RemoveSocketOnSignals(server);
    std::printf("writer-sim: ready on %s\n", server.Path().c_str());
    std::fflush(stdout);
    bool told = false;
    // Runs after every request, but prints only once, when the first divergence appears; `told`
    // keeps later requests from printing it again.
    const auto tellDivergence = [&replay, &told] {
        if (replay.Divergence() && !told) {
            told = true;
            std::printf("writer-sim: %s\nwriter-sim: answering nothing more\n", replay.Verdict().c_str());
            std::fflush(stdout);
        }
    };
    // Only one connection is served in replay, even if --serve-forever was given.
    if (!server.ServeConnection(tellDivergence, error)) {
        std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
        return 1;
    }
    replay.Finish();
    // Called again after Finish so that a divergence first found by Finish is also printed.
    tellDivergence();
    if (replay.Divergence()) {
        return 3;
    }
    // A run that ended in a Gone fault, as recorded, still counts as a match.
    std::printf("writer-sim: replay: %s%s\n", replay.Verdict().c_str(),
                replay.IsGone() ? " (then unplugged, as recorded)" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SOptions options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    if (!options.replay.empty()) {
        return Replay(options);
    }
    // Faults and read corruptions are added before the server listens, so they apply from the
    // first request.
    CSimWriter writer(options.identity, options.behaviour);
    for (const SFault& fault : options.faults) {
        writer.AddFault(fault);
    }
    for (const SReadCorruption& corruption : options.corruptions) {
        writer.AddReadCorruption(corruption);
    }

    CWriterPortServer server(writer, WriterPortDirectory(), options.name);
    std::string error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
        return 1;
    }
    // Installed right after Listen and before any waiting, so an interrupt at any later point
    // removes the socket.
    RemoveSocketOnSignals(server);
    // The queue is filled before "ready" is printed, so a client that waits for that line always
    // finds the queue full.
    if (options.neverAccept && !server.FillListenQueue(error)) {
        std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
        return 1;
    }
    if (options.stopReadingAfter) {
        const std::uint32_t requests = *options.stopReadingAfter;
        // The callback prints once each time the limit is reached, once per connection.
        server.StopReadingAfter(requests, [requests] {
            std::printf("writer-sim: stopped reading after %u request(s)\n", requests);
            std::fflush(stdout);
        });
    }
    const SWriterIdentity& id = options.identity;
    std::printf(
        "writer-sim: type %u, version 0x%08X build %u, boot mode %u, main boot 0x%08X build %u, "
        "secondary boot 0x%08X build %u\n",
        id.machineType, id.version, id.build, id.bootMode, id.mainBootVersion, id.mainBootBuild,
        id.secondaryBootVersion, id.secondaryBootBuild);
    std::printf("writer-sim: ready on %s\n", server.Path().c_str());
    std::fflush(stdout);
    // Nothing else happens from here on. Only a signal ends the program, through the handler that
    // removes the socket, so no summary is printed.
    if (options.neverAccept) {
        std::printf("writer-sim: never accepting; the listen queue is full\n");
        std::fflush(stdout);
        for (;;) {
            pause();  // until a signal ends the program
        }
    }

    CDisplayPrinter display(writer);
    int status = 0;
    // At least one connection is always served; --serve-forever keeps accepting until the writer
    // is gone.
    do {
        // The display is printed after each request, so lines appear while the updater is still
        // running.
        if (!server.ServeConnection([&display] { display.PrintNew(); }, error)) {
            std::fprintf(stderr, "writer-sim: %s\n", error.c_str());
            status = 1;
            break;
        }
        std::printf("writer-sim: connection closed\n");
        std::fflush(stdout);
    } while (options.serveForever && !writer.IsGone());
    // The summary is printed even after a failed connection, and it covers every connection
    // served.
    PrintSummary(writer, server);
    return status;
}
