/*
 * Fixture for job tests over one simulated writer. Run builds the environment from the fixture's
 * members with the system allocator, runs one update job, then writes a run record if one was
 * asked for. The static helpers build expected host calls for comparison with host.calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/byte_buffer.h"
#include "images/resource_source.h"
#include "sim/sim_transport.h"
#include "sim/sim_writer.h"
#include "tests/support/run_record.h"
#include "tests/support/test_resources.h"
#include "update/recording_host.h"
#include "update/update_job.h"
#include "usb/recording_clock.h"

// One simulated writer, the in-process wire, a recording host and clock.
struct JobFixture : ::testing::Test {
    CSimWriter writer;
    // Declared after `writer`, so the writer exists when the transport takes its address.
    CSimTransport transport{&writer};
    CRecordingClock clock;
    CRecordingHost host;
    CTestResources resources;

    void Run() {
        SJobEnvironment environment{transport, clock, &host, resources, SystemAllocator()};
        CUpdateJob job(host, environment);
        job.Run();
        // Built from the wire's calls, the host, the clock's pauses and the writer.
        WriteRunRecordIfAsked(RunRecord(transport.Calls(), host, clock.pauses, &writer));
    }

    using SCall = CRecordingHost::SCall;
    static SCall Log(const std::string& text) { return {"LogLine", text, "", 0}; }
    static SCall ErrorBox(const std::string& text) { return {"MessageOk", text, "Error", MESSAGE_ICON_STOP}; }
    static SCall Question(const std::string& text) { return {"AskYesNo", text, "Warning", 0x24}; }
    static SCall Call(const std::string& operation) { return {operation, "", "", 0}; }
};
