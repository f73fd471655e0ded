#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/log_file.h"
#include "app/version_record.h"
#include "trace/trace_recorder.h"

// The trace of one run, written as it happens to "CVUpdate.trace" beside the log in the
// Documents folder, opened the way the log is (ILogFileSystem: owner only, no links).
// The file keeps the last KEEP_RUNS runs: the oldest are dropped when a run starts.
//
// A trace that cannot be opened or written is given up silently for the run; the run
// does not notice either way.
class CRunTrace {
public:
    static constexpr const char* FILE_NAME = "CVUpdate.trace";
    // The runs a file keeps, this one included: enough for a customer's few tries
    // before calling support, and a full update's run is about 30 KiB.
    static constexpr std::size_t KEEP_RUNS = 8;

    // Opens the file, drops all but the last KEEP_RUNS - 1 runs and starts this run's
    // record with `info`.
    CRunTrace(ILogFileSystem& fileSystem, ITraceClock& clock, const CTraceRecorder::RunInfo& info,
              CTraceRecorder::OpenErrorText openErrorText);
    // Ends the run's record if the run did not, and closes the file.
    ~CRunTrace();

    CRunTrace(const CRunTrace&) = delete;
    CRunTrace& operator=(const CRunTrace&) = delete;

    // The run's recorder; null when the trace could not be opened.
    CTraceRecorder* Recorder() { return m_recorder.get(); }

private:
    class COutput;

    std::unique_ptr<IRewritableFile> m_file;
    std::unique_ptr<COutput> m_output;
    std::unique_ptr<CTraceRecorder> m_recorder;
};

// `text` (a trace file's contents) with only its last `runs` runs, behind a fresh header;
// a file that is not a trace of this version, or a line cut off at its end, is dropped.
std::string KeepLastRuns(const std::string& text, std::size_t runs);

// The run's description in its trace: build, version, platform, system, start time.
// The platform and system come from system_description.h, which each build has its own
// of.
CTraceRecorder::RunInfo DescribeRun(IVersionRecord& versionRecord, const std::tm& now,
                                    const std::string& platform, const std::string& system);
