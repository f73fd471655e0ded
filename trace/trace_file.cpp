/*
 * Reads a trace file whole, capped at MAX_TRACE_FILE_SIZE, and picks one run out of the parsed
 * text; a run that damage cut short is never returned.
 */
#include "trace/trace_file.h"

#include <fstream>
#include <iterator>

std::optional<std::string> ReadTraceFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::string text;
    char block[65536];
    // A final partial block fails the read but leaves gcount above zero, so it is still appended;
    // the loop ends once a read yields nothing.
    while (file.read(block, sizeof(block)) || file.gcount() > 0) {
        // Checked before appending, so the text never grows past the cap.
        if (text.size() + static_cast<std::uint64_t>(file.gcount()) > MAX_TRACE_FILE_SIZE) {
            error = path + " is larger than any trace (" + std::to_string(MAX_TRACE_FILE_SIZE) + " bytes)";
            return std::nullopt;
        }
        text.append(block, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return text;
}

std::optional<STraceRun> LoadTraceRun(const std::string& path, std::uint32_t number, std::string& error) {
    const std::optional<std::string> text = ReadTraceFile(path, error);
    if (!text) {
        return std::nullopt;
    }
    STraceParseResult parsed = ParseTrace(*text);
    std::vector<STraceRun>& runs = parsed.file.runs;
    // A damaged line ends the run it is in; the runs before it are whole.
    const std::size_t whole = parsed.error && !runs.empty() ? runs.size() - 1 : runs.size();
    const std::size_t index = number == 0 ? whole : number;
    if (index == 0 || index > whole) {
        // A damaged file reports the damage even for a run number past the end: three parsed runs
        // with an error leave two whole, and asking for run 3 reports the damage.
        error = parsed.error ? path + ": damaged at " + parsed.error->Describe()
                             : path + " has " + std::to_string(runs.size()) + " run(s), not run " +
                                   std::to_string(number);
        return std::nullopt;
    }
    return std::move(runs[index - 1]);
}
