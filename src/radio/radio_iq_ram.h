// Files of the analysis buffer in RAM, as far as the recording readers ask
// about them. The buffer itself (shared-memory segments) is not built yet, so
// no path names a RAM file and every path is a disk path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace radio_iq_ram {

// Whether the path names a RAM file rather than a disk file; decided by the
// name alone. Without the buffer this is false for every path.
bool is_ram_path(const std::filesystem::path& path) noexcept;

// Whether the path names an existing file: a RAM path by whether that RAM
// file exists, any other path by whether a regular file is there on disk.
bool path_isfile(const std::filesystem::path& path) noexcept;

// Size in bytes of the RAM file's content, or the file system's size of a
// disk path (std::filesystem::filesystem_error when it is missing).
std::int64_t path_getsize(const std::filesystem::path& path);

// Up to `count` bytes of a RAM file from `offset`; std::system_error
// (no such file) when no RAM file of that path exists.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path, std::int64_t offset, std::int64_t count);

}  // namespace radio_iq_ram
