/*
 * Applies the corrections that identification and downloads need for some writers: a boot-mode fix
 * for type-1 applications, and the boot-loader type windows, read in both directions between the
 * type a boot loader reports and its writer's type.
 */
#include "usb/machine_types.h"

std::uint32_t CorrectBootMode(std::uint32_t type, std::uint32_t version, std::uint32_t bootMode) {
    // For example, type 1 with version 0x105 and the flag set returns 0.
    if (type == 1 && version >= 0x100 && version <= 0x1FF) {
        return 0;
    }
    return bootMode;
}

std::uint32_t CorrectMachineType(std::uint32_t type, std::uint32_t version, std::uint32_t bootMode) {
    // Outside boot mode no window applies, so the reported type stands.
    if (bootMode == 0) {
        return type;
    }
    for (const SBootLoaderTypeWindow& window : BOOT_LOADER_TYPE_WINDOWS) {
        // For example, type 3 reporting version 0x52 in boot mode becomes writer type 4.
        if (type == window.reportedType && window.Holds(version)) {
            return window.writerType;
        }
    }
    return type;
}

std::uint32_t DownloadMachineType(std::uint32_t identifiedType, std::uint32_t version,
                                  std::uint32_t bootMode) {
    if (bootMode == 0) {
        return identifiedType;
    }
    for (const SBootLoaderTypeWindow& window : BOOT_LOADER_TYPE_WINDOWS) {
        // The reverse lookup: identified type 4 at version 0x52 in boot mode gives 3, the type
        // that boot loader answered with.
        if (identifiedType == window.writerType && window.Holds(version)) {
            return window.reportedType;
        }
    }
    return identifiedType;
}
