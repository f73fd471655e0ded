#include <windows.h>

#include "app/system_description.h"

namespace {

// The version the system itself reports: GetVersionEx answers with what the manifest
// declares, the kernel's own call with the truth.
using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

const char* PlatformName() {
    return "win32";
}

std::string SystemDescription() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // ntdll is in every process; it is looked up, never loaded.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto call = ntdll != nullptr ? reinterpret_cast<RtlGetVersionCall>(
                                             reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                                       : nullptr;
    if (call == nullptr || call(&info) != 0) {
        return "Windows (version unknown)";
    }
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
           " build " + std::to_string(info.dwBuildNumber);
}
