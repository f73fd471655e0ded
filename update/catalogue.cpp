#include "update/catalogue.h"

#include "images/resource_source.h"

namespace {

constexpr std::uint32_t BOOT_VERSION = 0x01080000;  // 1.08.00
constexpr std::uint32_t BOOT_BUILD = 8462;
constexpr std::uint32_t APP_VERSION = 0x02060000;  // 2.06.00
constexpr std::uint32_t APP_BUILD = 14186;

constexpr SMachineInfo Unserved(std::uint32_t type, const char* name) {
    return {type, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

constexpr SMachineInfo Served(std::uint32_t type, const char* name) {
    return {type, name, BOOT_VERSION,          BOOT_BUILD,    APP_VERSION, APP_BUILD, 0, 0, 0, IDR_PICTURE,
            0,    0,    IDR_APPLICATION_IMAGE, IDR_BOOT_IMAGE};
}

// The types this build serves (machine_types.h) carry its firmware; the others none.
constexpr SMachineInfo Row(std::uint32_t type, const char* name) {
    return MachineTypeRules(type).served ? Served(type, name) : Unserved(type, name);
}

// Rows 12 to 15 are the later hardware of the student and professional models of rows
// 7 to 10: other machine types under the same names.
constexpr SMachineInfo CATALOGUE[CATALOGUE_SIZE] = {
    Row(0, "Not Real"),
    Row(1, "Pavo Tessel"),
    Row(2, "Pavo Quint"),
    Row(3, "Pavo Tessel G2"),
    Row(4, "Pavo Tessel A3"),
    Row(5, "Marlow halcyon"),
    Row(6, "Marlow Ambit"),
    Row(7, "Pavo Quint Student"),
    Row(8, "Pavo Quint Professional"),
    Row(9, "Pavo Quint Student GJ"),
    Row(10, "Pavo Quint Professional GJ"),
    Row(11, "Marlow Ambit Full"),
    Row(12, "Pavo Quint Student"),
    Row(13, "Pavo Quint Professional"),
    Row(14, "Pavo Quint Student GJ"),
    Row(15, "Pavo Quint Professional GJ"),
    Row(16, "Solenne"),
    Row(17, "Brisa"),
};

constexpr SMachineInfo UNKNOWN_MACHINE = Unserved(MAX_MACHINE_TYPE, "Unknown");

// A served model as the dialog's summary lists it: the catalogue row's name and
// versions, without image ids.
constexpr SMachineInfo ServedModel(const SMachineInfo& row) {
    return {
        row.type, row.name, row.bootVersion, row.bootBuild, row.appVersion, row.appBuild, 0, 0, 0, 0, 0, 0,
        0,        0};
}

constexpr SMachineInfo SERVED_MODELS[] = {
    ServedModel(CATALOGUE[16]),
    ServedModel(CATALOGUE[17]),
    Unserved(0, ""),
};

}  // namespace

const SMachineInfo& LookupMachine(std::uint32_t type) {
    return type < CATALOGUE_SIZE ? CATALOGUE[type] : UNKNOWN_MACHINE;
}

std::span<const SMachineInfo> ServedModels() {
    return SERVED_MODELS;
}
