// writer-pipe: the simulated writer for the Windows program under Wine. It stands in
// for the writer behind a registered device interface, serves the program's
// connections, and writes what happened to the writer to a summary file at the end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/pipe_writer_server_win32.h"
#include "sim/replay_writer.h"
#include "sim/sim_writer.h"
#include "trace/trace_file.h"
#include "usb/usb_codes.h"

namespace {

// Holds everything the command line can set. Fields not given keep these defaults, or those of the
// writer's identity and behaviour types.
struct SOptions {
    SWriterIdentity identity;
    SWriterBehaviour behaviour;
    // How many connections main serves one after another before it writes the summary and ends.
    std::uint32_t connections = 1;
    std::uint32_t replyDelayMs = 0;
    // Empty when --stop-reading was not given. A given value, even 0, is passed to the server.
    std::optional<std::uint32_t> stopReading;
    bool silent = false;
    std::string summaryPath;
    std::string devicePath = "root#stenowriter#0000#{202e68c5-5980-4a60-b761-77c4de9d5dbf}";
    std::string pipeName = "tessel-writer";
    std::string replay;
    // 0 is the default, which the usage text describes as the last run of the trace.
    std::uint32_t replayRun = 0;
};

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: writer-pipe [options]\n"
                 "  --type N                machine type (default 16)\n"
                 "  --version HEX           application version, or boot-loader version in boot mode\n"
                 "  --build N               application build\n"
                 "  --boot-mode N           nonzero: the writer answers from its boot loader\n"
                 "  --main-boot HEX:N       main boot loader version and build\n"
                 "  --program-refusal N     refuse every download chunk with writer code N\n"
                 "  --silent                take every request and never answer\n"
                 "  --reply-delay MS        wait MS milliseconds before sending each reply\n"
                 "  --stop-reading N        answer N requests, then never read again (0: none)\n"
                 "  --connections N         serve N connections, then unplug (default 1)\n"
                 "  --summary FILE          where to write what happened to the writer\n"
                 "  --device-path PATH      device path without \\\\?\\ (default the registered writer)\n"
                 "  --pipe NAME             pipe name (default tessel-writer)\n"
                 "  --replay FILE           play back a run of the trace FILE; the summary then says\n"
                 "                          whether the program's requests were the recorded ones\n"
                 "  --run N                 the run of the trace to play back (default the last)\n");
}

// Accepts only an unsigned number that fills the whole text and fits in 32 bits. A leading sign is
// refused here because strtoull would accept and negate it.
std::optional<std::uint32_t> ParseNumber(const std::string& text, int base) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    // The end check refuses trailing text such as "12ms", and the bound refuses "4294967296",
    // which is one past the 32-bit range.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Returns false on the first unknown option, missing value or bad number, and main then prints the
// usage. Options given earlier stay set in `options`.
bool ParseOptions(int argc, char** argv, SOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--silent") {
            options.silent = true;
            continue;
        }
        // Every option except --silent takes the next argument as its value, so an option at the
        // very end is an error.
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        std::optional<std::uint32_t> number;
        // Numeric options only point `field` (and, for --version, `base`) at their target and fall
        // through to the shared parse below. Options that need something else finish with
        // continue.
        std::uint32_t* field = nullptr;
        int base = 10;
        SWriterIdentity& id = options.identity;
        if (option == "--type") {
            field = &id.machineType;
        } else if (option == "--version") {
            field = &id.version;
            base = 16;
        } else if (option == "--build") {
            field = &id.build;
        } else if (option == "--boot-mode") {
            field = &id.bootMode;
        } else if (option == "--program-refusal") {
            field = &options.behaviour.programRefusal;
        } else if (option == "--connections") {
            field = &options.connections;
        } else if (option == "--reply-delay") {
            field = &options.replyDelayMs;
        } else if (option == "--stop-reading") {
            options.stopReading = ParseNumber(value, 10);
            if (!options.stopReading) {
                return false;
            }
            continue;
        } else if (option == "--main-boot") {
            // With no colon, the whole text is taken as the version and the build counts as
            // missing, so the option fails. For example, "1070000:8000" gives version 0x1070000
            // and build 8000.
            const std::size_t colon = value.find(':');
            const auto version = ParseNumber(value.substr(0, colon), 16);
            const auto build =
                colon == std::string::npos ? std::nullopt : ParseNumber(value.substr(colon + 1), 10);
            if (!version || !build) {
                return false;
            }
            id.mainBootVersion = *version;
            id.mainBootBuild = *build;
            continue;
        } else if (option == "--summary") {
            options.summaryPath = value;
            continue;
        } else if (option == "--device-path") {
            options.devicePath = value;
            continue;
        } else if (option == "--pipe") {
            options.pipeName = value;
            continue;
        } else if (option == "--replay") {
            options.replay = value;
            continue;
        } else if (option == "--run") {
            field = &options.replayRun;
        } else {
            return false;
        }
        // Only --version is read as hexadecimal; the other numeric options are decimal.
        number = ParseNumber(value, base);
        if (!number) {
            return false;
        }
        *field = *number;
    }
    return true;
}

// Names only the two download commands, since the summary lists nothing else by command.
const char* CommandName(std::uint16_t command) {
    switch (command) {
        case CMD_PROGRAM_APPLICATION:
            return "program-application";
        case CMD_PROGRAM_BOOT:
            return "program-boot";
        default:
            return "?";
    }
}

// Writes one line per fact in a fixed order: requests, downloads, erases, read-backs, restart,
// display lines and clears, violations, then oversized requests.
void WriteSummary(std::FILE* out, const CSimWriter& writer, const CPipeWriterServer& server) {
    const SWriterSummary& summary = writer.Summary();
    // Counts every request in the transcript, whatever its command.
    std::fprintf(out, "requests: %zu\n", writer.Transcript().size());
    for (const SDownloadRecord& download : summary.downloads) {
        std::fprintf(out, "programmed: %s at 0x%X, %u of %u byte(s), %s, CRC 0x%08X, %s\n",
                     CommandName(download.command), download.address, download.received, download.total,
                     download.complete ? "complete" : "INCOMPLETE", download.crc,
                     download.MatchesAnnouncement() ? "verified" : "NOT VERIFIED");
    }
    for (const SEraseRecord& erase : summary.erases) {
        std::fprintf(out, "erased: 0x%X bytes at 0x%X\n", erase.length, erase.address);
    }
    // Counts memory reads by request, not by bytes read.
    std::fprintf(out, "read back: %zu request(s)\n", writer.RequestsOf(CMD_READ_MEMORY).size());
    std::fprintf(out, "restarted: %s\n", summary.restarted ? "yes" : "no");
    for (const std::string& line : writer.DisplayLines()) {
        std::fprintf(out, "display: %s\n", line.c_str());
    }
    std::fprintf(out, "display clears: %u\n", writer.DisplayClears());
    for (const std::string& violation : writer.Violations()) {
        std::fprintf(out, "protocol violation: %s\n", violation.c_str());
    }
    std::fprintf(out, "oversized requests: %u\n", server.OversizedRequests());
}

// Serves one connection as the writer of a recorded run and writes the verdict to the
// summary: 0 when the program's run went as recorded, 3 when it diverged.
int Replay(const SOptions& options) {
    // Returns 1 when the trace cannot be loaded or the pipe cannot be served; in that case no
    // summary is written.
    std::string error;
    std::optional<STraceRun> run = LoadTraceRun(options.replay, options.replayRun, error);
    if (!run) {
        std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
        return 1;
    }
    CReplayWriter replay(std::move(*run));
    replay.SetWritesAlwaysArrive(true);  // a pipe takes every write
    {
        // The braces end the server's lifetime before Finish, so the verdict is reached only after
        // the connection is over.
        CPipeWriterServer server(replay, options.devicePath, options.pipeName);
        // When the recorded run could not open the writer, no pipe is offered at all, and the code
        // goes straight to the verdict.
        if (!replay.OpenFailed()) {
            if (!server.Listen(error)) {
                std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
                return 1;
            }
            std::printf("writer-pipe: replaying %u recorded request(s), ready on \\\\?\\%s\n",
                        replay.RequestsRecorded(), options.devicePath.c_str());
            std::fflush(stdout);
            // Only one connection is served in replay, whatever --connections says.
            if (!server.AwaitConnection(error) || !server.ServeConnection(error)) {
                std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
                return 1;
            }
        }
    }
    // Finish is called after serving, so the verdict covers the whole connection.
    replay.Finish();
    const std::string verdict = "replay: " + replay.Verdict();
    std::printf("writer-pipe: %s\n", verdict.c_str());
    if (!options.summaryPath.empty()) {
        // If the summary file cannot be opened, the verdict is only printed, and the exit status
        // stays as it is.
        if (std::FILE* out = std::fopen(options.summaryPath.c_str(), "w")) {
            std::fprintf(out, "%s\n", verdict.c_str());
            std::fclose(out);
        }
    }
    return replay.Divergence() ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    SOptions options;
    // Status 2 means bad options; 1 and 3 come from failures and replay divergence.
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    if (!options.replay.empty()) {
        return Replay(options);
    }
    // The identity and fault options are not used when a replay is requested.
    CSimWriter writer(options.identity, options.behaviour);
    // --silent adds a no-reply fault to each of the first eight identify requests; other requests
    // are still answered.
    if (options.silent) {
        for (std::uint32_t occurrence = 1; occurrence <= 8; ++occurrence) {
            writer.AddFault({CMD_IDENTIFY, occurrence, EFaultKind::NoReply, 0});
        }
    }
    int status = 0;
    {
        // The server lives in this block so that it is destroyed before main returns, after the
        // summary has been written.
        CPipeWriterServer server(writer, options.devicePath, options.pipeName);
        server.SetReplyDelay(options.replyDelayMs);
        // Without --stop-reading the server is not told to stop, and it reads for as long as each
        // connection lasts.
        if (options.stopReading) {
            const std::uint32_t requests = *options.stopReading;
            server.SetStopReading(requests, [requests] {
                std::printf("writer-pipe: stopped reading after %u request(s)\n", requests);
                std::fflush(stdout);
            });
        }
        std::string error;
        if (!server.Listen(error)) {
            std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
            return 1;
        }
        std::printf("writer-pipe: ready on \\\\?\\%s\n", options.devicePath.c_str());
        std::fflush(stdout);
        // Serving stops early once the writer is gone, so a Gone fault ends the program after the
        // connection it happened in.
        for (std::uint32_t served = 0; served < options.connections && !writer.IsGone(); ++served) {
            if (!server.AwaitConnection(error)) {
                std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
                // A failed connection ends the loop but still lets the summary below be written,
                // with status 1.
                status = 1;
                break;
            }
            std::printf("writer-pipe: connected\n");
            std::fflush(stdout);
            if (!server.ServeConnection(error)) {
                std::fprintf(stderr, "writer-pipe: %s\n", error.c_str());
                status = 1;
                break;
            }
            std::printf("writer-pipe: connection closed\n");
            std::fflush(stdout);
        }
        // The summary is written only after every connection has ended, so it covers all of them
        // together.
        if (!options.summaryPath.empty()) {
            std::FILE* out = std::fopen(options.summaryPath.c_str(), "w");
            if (out == nullptr) {
                std::fprintf(stderr, "writer-pipe: cannot write %s\n", options.summaryPath.c_str());
                // Returning here leaves the block, so the server is destroyed before the program
                // ends with status 1.
                return 1;
            }
            WriteSummary(out, writer, server);
            std::fclose(out);
        }
    }
    return status;
}
