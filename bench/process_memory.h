// The memory of this process as the kernel counts it.
#pragma once

#include <fstream>
#include <string>

namespace process_memory {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 without it.
inline double status_bytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024;  // kB
    return -1;
}

} // namespace process_memory
