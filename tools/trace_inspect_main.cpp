// trace-inspect FILE [--run N] [--summary]: the runs of a trace file (CVUpdate.trace,
// beside the log), each as a timeline a person can read and then a summary; with --run
// only that run (1 is the oldest kept), with --summary only the summaries.
// A damaged or truncated file shows the runs before the damage and then an error that
// names the offset of the damaged line; the exit status is then 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace/trace_file.h"
#include "trace/trace_parser.h"
#include "trace/trace_report.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: trace-inspect FILE [--run N] [--summary]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::size_t only = 0;
    bool summaryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--summary") {
            summaryOnly = true;
        } else if (argument == "--run" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || value == 0) {
                return Usage();
            }
            only = value;
        } else if (path.empty() && !argument.empty() && argument[0] != '-') {
            path = argument;
        } else {
            return Usage();
        }
    }
    if (path.empty()) {
        return Usage();
    }
    std::string error;
    const std::optional<std::string> text = ReadTraceFile(path, error);
    if (!text) {
        std::fprintf(stderr, "trace-inspect: %s\n", error.c_str());
        return 1;
    }
    const STraceParseResult parsed = ParseTrace(*text);
    const auto& runs = parsed.file.runs;
    // A damaged line cuts the run it is in short: only the runs before it are shown.
    const std::size_t whole = parsed.error && !runs.empty() ? runs.size() - 1 : runs.size();
    if (only > whole && !parsed.error) {
        std::fprintf(stderr, "trace-inspect: %s has %zu run(s)\n", path.c_str(), runs.size());
        return 1;
    }
    for (std::size_t i = 0; i < whole; ++i) {
        if (only != 0 && i + 1 != only) {
            continue;
        }
        std::string report = FormatRunHeading(runs[i], i + 1, whole);
        if (!summaryOnly) {
            report += FormatTimeline(runs[i]);
        }
        report += FormatSummary(runs[i]);
        std::fputs(report.c_str(), stdout);
        if (i + 1 < whole && only == 0) {
            std::fputs("\n", stdout);
        }
    }
    if (parsed.error) {
        std::fflush(stdout);
        std::fprintf(stderr, "trace-inspect: %s is damaged at %s\n", path.c_str(),
                     parsed.error->Describe().c_str());
        return 1;
    }
    return 0;
}
