/*
 * Builds the whole-run setup of the fault tests from a writer identity, its faults and its read
 * corruptions, and reads the switch that makes the tests print their tables.
 */
#include "tests/fault/fault_run.h"

#include <cstdlib>
#include <cstring>

SWholeRunSetup FaultRunSetup(const SWriterIdentity& identity, const std::vector<SFault>& faults,
                             const std::vector<SReadCorruption>& corruptions) {
    SWholeRunSetup setup;
    setup.identity = identity;
    setup.behaviour.memorySize = CSimMemory::APPLICATION_ADDRESS + 0x40000;
    setup.images = &SRunImages::Repetitive();
    setup.faults = faults;
    setup.corruptions = corruptions;
    return setup;
}

bool Verbose() {
    const char* verbose = std::getenv("TESSEL_VERBOSE");
    // An unset variable or exactly "0" keeps the tables quiet; any other value prints them.
    return verbose != nullptr && std::strcmp(verbose, "0") != 0;
}
