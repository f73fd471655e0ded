#pragma once

#include <vector>

#include "sim/sim_writer.h"
#include "tests/support/whole_run.h"

// The whole runs of the fault tests: the repetitive images, and a writer whose memory
// holds the boot areas and the application area with room for the test application.
SWholeRunSetup FaultRunSetup(const SWriterIdentity& identity, const std::vector<SFault>& faults = {},
                             const std::vector<SReadCorruption>& corruptions = {});

// TESSEL_VERBOSE=1 in the environment: the tests print their tables.
bool Verbose();
