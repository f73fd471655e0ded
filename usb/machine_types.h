#pragma once

#include <cstdint>

// Every rule that follows from the machine type alone, in one place: identification
// and the downloads in the link, the catalogue, the served-type test and the job's
// choice of version layout and stages all ask here.

// The link holds any reported type above 17 as 18: a type without a catalogue row,
// never served.
constexpr std::uint32_t MAX_MACHINE_TYPE = 18;

// The largest chunk of a boot download and of a read-back piece.
constexpr std::uint32_t SMALL_TRANSFER_BLOCK = 8192;
constexpr std::uint32_t LARGE_TRANSFER_BLOCK = 65536;

struct SMachineTypeRules {
    std::uint32_t transferBlockSize;
    // The new generation: versions in the new layout (major.minor.patch.beta with a
    // build), boot loaders that report their versions, boot code laid out by a boot
    // geometry, and a restart at the end of an update.
    bool newLayout;
    // Identify's parameter 3 is the writer's build number.
    bool reportsBuild;
    // This build carries firmware for the type: its bit is in the served-type mask.
    bool served;
};

// Row `type` for types 0 to 17, row 18 for every type above.
inline constexpr SMachineTypeRules MACHINE_TYPE_RULES[MAX_MACHINE_TYPE + 1] = {
    // transfer block      new    build  served
    {LARGE_TRANSFER_BLOCK, false, false, false},  // 0
    {LARGE_TRANSFER_BLOCK, false, false, false},  // 1
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 2: the first Quint model takes small transfers
    {LARGE_TRANSFER_BLOCK, false, false, false},  // 3
    {LARGE_TRANSFER_BLOCK, false, false, false},  // 4
    {LARGE_TRANSFER_BLOCK, false, false, false},  // 5
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 6 to 15: so do the Ambit and the later Quint models
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 7
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 8
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 9
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 10
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 11
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 12
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 13
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 14
    {SMALL_TRANSFER_BLOCK, false, false, false},  // 15
    {LARGE_TRANSFER_BLOCK, true, true, true},     // 16
    {LARGE_TRANSFER_BLOCK, true, true, true},     // 17
    {LARGE_TRANSFER_BLOCK, false, true, false},   // 18: a later type; it reports a build as 16 and 17 do
};

constexpr std::uint32_t ClampMachineType(std::uint32_t reportedType) {
    return reportedType < MAX_MACHINE_TYPE ? reportedType : MAX_MACHINE_TYPE;
}

constexpr const SMachineTypeRules& MachineTypeRules(std::uint32_t type) {
    return MACHINE_TYPE_RULES[ClampMachineType(type)];
}

constexpr std::uint32_t TransferBlockSize(std::uint32_t type) {
    return MachineTypeRules(type).transferBlockSize;
}

// Types 16 and 17; every other type uses the old version layout and has no boot stage.
constexpr bool UsesNewLayout(std::uint32_t type) {
    return MachineTypeRules(type).newLayout;
}

constexpr bool ReportsBuild(std::uint32_t type) {
    return MachineTypeRules(type).reportsBuild;
}

// The served-type mask has bit type - 1 for each type from 1 to 17 (bit 0 for type 1).
constexpr std::uint32_t ServedTypeBit(std::uint32_t type) {
    return 1u << (type - 1);
}

// A type is served when it is from 1 to 17 and its bit is set in `mask`; types 0 and
// 18 never are.
constexpr bool IsServedType(std::uint32_t type, std::uint32_t mask) {
    return type >= 1 && type < MAX_MACHINE_TYPE && (mask & ServedTypeBit(type)) != 0;
}

constexpr std::uint32_t MakeServedTypeMask() {
    std::uint32_t mask = 0;
    for (std::uint32_t type = 1; type < MAX_MACHINE_TYPE; ++type) {
        if (MACHINE_TYPE_RULES[type].served) {
            mask |= ServedTypeBit(type);
        }
    }
    return mask;
}

// The types this build serves: 0x18000, types 16 and 17.
inline constexpr std::uint32_t SERVED_TYPE_MASK = MakeServedTypeMask();

// Identification corrects what some writers report.

// Type-1 writers with an application 1.xx (versions 0x100 to 0x1FF) set the boot-mode
// flag although they run their application. Returns the flag as it really is.
std::uint32_t CorrectBootMode(std::uint32_t type, std::uint32_t version, std::uint32_t bootMode);

// Boot loaders that answer with another machine type than their writer's: the version
// they report tells the writer apart.
struct SBootLoaderTypeWindow {
    std::uint32_t reportedType;
    std::uint32_t firstVersion;
    std::uint32_t lastVersion;
    std::uint32_t writerType;

    constexpr bool Holds(std::uint32_t version) const {
        return version >= firstVersion && version <= lastVersion;
    }
};

inline constexpr SBootLoaderTypeWindow BOOT_LOADER_TYPE_WINDOWS[] = {
    // The boot loaders of the G2 hardware answer as type 3 for the A3 and the halcyon
    // as well.
    {3, 0x50, 0x53, 4},
    {3, 0x60, 0x62, 5},
};

// The writer's type for the type and version a writer in boot mode reports (the
// type as it is outside boot mode or outside the windows).
std::uint32_t CorrectMachineType(std::uint32_t type, std::uint32_t version, std::uint32_t bootMode);

// The type a download names for an identified writer: a boot loader that answered
// with another type in a window above still expects that type; any other writer its own.
std::uint32_t DownloadMachineType(std::uint32_t identifiedType, std::uint32_t version,
                                  std::uint32_t bootMode);
