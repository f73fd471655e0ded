// One complete simulated update with the images this build carries, next to the cost
// of unpacking both images and computing their CRCs, which is the floor of a run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "images/arithmetic_compression.h"
#include "images/crc32.h"
#include "images/firmware_image.h"
#include "images/resource_source.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "trace/recording_transport.h"
#include "trace/trace_recorder.h"
#include "trace/tracing_host.h"
#include "update/recording_host.h"
#include "update/update_job.h"
#include "usb/recording_clock.h"

namespace {

void BM_DecodeAndCrcBothImages(benchmark::State& state) {
    CArithmeticCompression decoder;
    CCrc32 crc;
    for (auto _ : state) {
        for (std::uint32_t id : {IDR_BOOT_IMAGE, IDR_APPLICATION_IMAGE}) {
            const SFirmwareImage image =
                LoadFirmwareImage(decoder, id, 1024, BuiltInResources(), SystemAllocator());
            crc.Reset();
            crc.Update(image.data.get(), image.length);
            benchmark::DoNotOptimize(crc.Value());
        }
    }
}
BENCHMARK(BM_DecodeAndCrcBothImages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The trace as the programs write it: each line straight to a file, no flush.
class CFileTraceOutput final : public ITraceOutput {
public:
    CFileTraceOutput() {
        char path[] = "/tmp/bench-trace-XXXXXX";
        m_fd = mkstemp(path);
        if (m_fd >= 0) {
            unlink(path);
        }
    }
    ~CFileTraceOutput() override {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CFileTraceOutput(const CFileTraceOutput&) = delete;
    CFileTraceOutput& operator=(const CFileTraceOutput&) = delete;

    bool Write(std::string_view text) override {
        bytes += text.size();
        return m_fd >= 0 && write(m_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    std::size_t bytes = 0;

private:
    int m_fd = -1;
};

// One whole simulated update, with its trace recorded (state.range(0) == 1) or not. The
// two run side by side, so their ratio is the cost of recording on this machine.
void BM_WholeSimulatedRun(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    CSteadyTraceClock traceClock;
    std::size_t traceBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto writer =
            std::make_unique<CSimWriter>(SWriterIdentity{16, 0x02050000, 0, 14000, 0x01070000, 8000, 0, 0});
        CSimTransport transport(writer.get());
        transport.SetRecordBytes(false);
        CRecordingClock clock;
        CRecordingHost host;
        auto output = std::make_unique<CFileTraceOutput>();
        state.ResumeTiming();

        if (recording) {
            CTraceRecorder recorder(*output, traceClock, {{"build", "14186"}}, {});
            CRecordingTransport recorded(transport, recorder);
            CTracingHost tracedHost(host, host, recorder);
            SJobEnvironment environment{recorded, clock, &tracedHost, BuiltInResources(), SystemAllocator()};
            CUpdateJob(tracedHost, environment).Run();
            recorder.End();
        } else {
            SJobEnvironment environment{transport, clock, &host, BuiltInResources(), SystemAllocator()};
            CUpdateJob(host, environment).Run();
        }

        state.PauseTiming();
        if (!writer->Summary().restarted) {
            state.SkipWithError("the run did not complete");
        }
        traceBytes = output->bytes;
        output.reset();
        writer.reset();
        state.ResumeTiming();
    }
    state.counters["trace_bytes"] = static_cast<double>(traceBytes);
}
BENCHMARK(BM_WholeSimulatedRun)
    ->ArgName("recording")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // The simulated writer builds a vector for every packet it takes and every reply it
    // gives. With glibc's defaults the freed pages go back to the system at once, and the
    // page faults of fetching them again, costly in a virtual machine, then outweigh
    // the run itself. Keeping freed memory in the process measures the work of the run;
    // both benchmarks run under the same setting.
    if (std::getenv("TESSEL_BENCH_DEFAULT_MALLOC") == nullptr) {
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
