/*
 * Builds the images and setup shared by whole-run tests. STestImages::Get makes the raw and packed
 * images once. Each SRunSetup registers the packed images with records of their raw size and CRC,
 * and gives the writer an old identity. Its query helpers read the simulated writer's transcript
 * and memory after Run.
 */
#include "tests/update/run_fixture.h"

#include <algorithm>
#include <cstring>

#include "tests/support/run_record.h"
#include "tools/firmware_gen.h"
#include "tools/lzari_packer.h"

const char* const BOOT_ANNOUNCEMENT = "Sending boot code version 1.08.00 Build 8462 to Solenne...";
const char* const APPLICATION_ANNOUNCEMENT = "Sending software version 2.06.00 to Solenne...";
const char* const APPLICATION_STATUS = "\n\nSending Build 14186 to Solenne...";

const STestImages& STestImages::Get() {
    // A function-local static is built once, so every test shares one generation and packing.
    static const STestImages images = [] {
        STestImages made;
        made.boot = GenerateBootImage();
        made.application = GenerateApplicationImage();
        // 200000 bytes (0x30D40) in 0x10000-byte chunks is three full chunks plus 3392 bytes, four
        // in all; resize pads with zeros if the image is shorter.
        made.application.resize(200000);  // four application chunks
        made.packedBoot = PackLzari(made.boot);
        made.packedApplication = PackLzari(made.application);
        return made;
    }();
    return images;
}

// CRC-32 of the unpacked bytes, as stored in the image records.
std::uint32_t RawCrc(const std::vector<std::uint8_t>& bytes) {
    CCrc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Value();
}

SRunSetup::SRunSetup() {
    const STestImages& images = STestImages::Get();
    resources.Add(IDR_BOOT_IMAGE, images.packedBoot);
    resources.Add(IDR_APPLICATION_IMAGE, images.packedApplication);
    // The records carry the raw, unpacked size and CRC, not those of the packed bytes.
    resources.AddRecord(IDR_BOOT_IMAGE,
                        {static_cast<std::uint32_t>(images.boot.size()), RawCrc(images.boot)});
    resources.AddRecord(IDR_APPLICATION_IMAGE,
                        {static_cast<std::uint32_t>(images.application.size()), RawCrc(images.application)});
    writer.Identity() = OldSolenne();
}

void SRunSetup::Run() {
    SJobEnvironment environment{transport, clock, &host, resources, allocator, progress};
    CUpdateJob job(host, environment);
    job.Run();
    WriteRunRecordIfAsked(RunRecord(transport.Calls(), host, clock.pauses, &writer));
}

// Machine type 16, application version 0x02050000 build 14000, main boot loader 0x01070000 with
// the given build, no secondary loader.
SWriterIdentity SRunSetup::OldSolenne(std::uint32_t mainBootBuild) {
    return {16, 0x02050000, 0, 14000, 0x01070000, mainBootBuild, 0, 0};
}

std::vector<std::uint16_t> SRunSetup::Commands() const {
    std::vector<std::uint16_t> commands;
    for (const SReceivedRequest& request : writer.Transcript()) {
        commands.push_back(request.header.command);
    }
    return commands;
}

std::uint32_t SRunSetup::CountOf(std::uint16_t command) const {
    return static_cast<std::uint32_t>(writer.RequestsOf(command).size());
}

bool SRunSetup::MemoryHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Holds is checked first; && then keeps memcmp from reading outside the writer's memory.
    return writer.Memory().Holds(address, size) &&
           std::memcmp(writer.Memory().At(address), bytes.data(), size) == 0;
}
