/*
 * Keeps a trace file in the documents folder that holds the most recent KEEP_RUNS runs. The
 * constructor opens the file exclusively, reads what is there, keeps the previous KEEP_RUNS - 1
 * runs behind a fresh header, and then hands the file to a recorder for the new run. COutput turns
 * write exceptions into a false return for the recorder. Any failure during setup leaves the
 * object with no recorder, and the destructor ends the recorder, if there is one, before it
 * flushes the file.
 */
#include "app/run_trace.h"

#include "app/build_string.h"
#include "app/update_log.h"
#include "trace/trace_file.h"
#include "trace/trace_format.h"
#include "trace/trace_parser.h"

// Lines go straight to the file as they come, without a flush each: the system keeps
// them even if the program ends in the middle of the run.
class CRunTrace::COutput final : public ITraceOutput {
public:
    explicit COutput(IRewritableFile& file) : m_file(file) {}
    bool Write(std::string_view text) override {
        try {
            m_file.Write(text.data(), text.size());
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    IRewritableFile& m_file;
};

std::string KeepLastRuns(const std::string& text, std::size_t runs) {
    std::string kept = FormatTraceHeader();
    const std::optional<std::vector<std::size_t>> starts = FindRunStarts(text);
    // With no parseable run starts, or with runs equal to 0, only the header is kept.
    if (!starts || starts->empty() || runs == 0) {
        return kept;
    }
    // With five starts and runs 2, first is starts[3], so the last two runs are kept; with three
    // starts and runs 5, the text is kept from the first start.
    const std::size_t first = starts->size() > runs ? (*starts)[starts->size() - runs] : starts->front();
    const std::size_t end = text.rfind('\n');  // a line the last program did not finish is dropped
    // When the last line break lies before first, nothing of the old runs is kept; otherwise the
    // text is kept through that break.
    if (end != std::string::npos && end >= first) {
        kept.append(text, first, end + 1 - first);
    }
    return kept;
}

CTraceRecorder::RunInfo DescribeRun(IVersionRecord& versionRecord, const std::tm& now,
                                    const std::string& platform, const std::string& system) {
    std::string version;
    if (const std::optional<SProductVersion> product = versionRecord.ReadProductVersion()) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                version += '.';
            }
            version += std::to_string(product->component[i]);
        }
    }
    return {{"build", GetBuildString(versionRecord)},
            {"version", version},
            {"platform", platform},
            {"system", system},
            {"started", FormatLogTimestamp(now)}};
}

CRunTrace::CRunTrace(ILogFileSystem& fileSystem, ITraceClock& clock, const CTraceRecorder::RunInfo& info,
                     CTraceRecorder::OpenErrorText openErrorText) {
    try {
        const std::optional<std::string> documents = fileSystem.DocumentsFolder();
        if (!documents) {
            return;
        }
        std::unique_ptr<IRewritableFile> file =
            fileSystem.OpenExclusiveForRewrite(fileSystem.JoinPath(*documents, FILE_NAME));
        if (!file) {
            return;
        }
        std::string old;
        if (!file->ReadAll(old, MAX_TRACE_FILE_SIZE)) {
            old.clear();  // unreadable or too large: it starts again
        }
        // KEEP_RUNS - 1 old runs leave room for the one this run adds.
        const std::string kept = KeepLastRuns(old, KEEP_RUNS - 1);
        // The file is emptied and rewritten through the same exclusively opened handle.
        file->Truncate();
        file->Write(kept.data(), kept.size());
        m_file = std::move(file);
        m_output = std::make_unique<COutput>(*m_file);
        m_recorder = std::make_unique<CTraceRecorder>(*m_output, clock, info, std::move(openErrorText));
    } catch (...) {
        // A throw at any step, such as from Truncate or Write, resets the members in reverse
        // order, leaving no recorder without its output and file.
        m_recorder.reset();
        m_output.reset();
        m_file.reset();
    }
}

CRunTrace::~CRunTrace() {
    if (m_recorder) {
        // Ends the run's record while its output and file still exist.
        m_recorder->End();
    }
    // The members are reset in this order because the recorder refers to m_output, and m_output
    // refers to m_file.
    m_recorder.reset();
    m_output.reset();
    if (m_file) {
        try {
            m_file->Flush();
        } catch (...) {
            // The trace is given up, never the program.
        }
    }
}
