/*
 * Builds the program's user agent text from its build, the system's name and version, and the
 * processor type. System texts pass through one_line before they are inserted.
 */
#include "os/osapi_user_agent.h"

#include "base/version.h"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace osapi_user_agent {
namespace {

// One line of printable ASCII, so the header stays well-formed.
std::string one_line(std::string s)
{
    // Works byte by byte, so a two-byte UTF-8 character becomes two spaces.
    for (auto& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = ' ';
    return s;
}

} // namespace

std::string get_user_agent_string()
{
    std::string platform, machine;
#ifdef _WIN32
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Looked up at run time in ntdll, which is already loaded in the process.
    if (auto fn = reinterpret_cast<RtlGetVersion>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")))
        fn(&info);
    platform = fmt::format("Windows {}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    SYSTEM_INFO si{};
    // The native variant gives AMD64 even to a 32-bit process on such a machine.
    GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: machine = "AMD64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: machine = "ARM64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: machine = "x86"; break;
    default: machine = "unknown";
    }
#else
    struct utsname u{};
    // On failure both texts stay empty and the result ends in "(; )".
    if (::uname(&u) == 0) {
        platform = fmt::format("{} {} {}", u.sysname, u.release, u.version);
        machine = u.machine;
    }
#endif
    return fmt::format("Ostrela/{} ({}; {})", version::program_build, one_line(platform), one_line(machine));
}

} // namespace osapi_user_agent
