// Whole-file reading for the Web Interface's server and certificates.
#pragma once

#include <filesystem>
#include <string>

namespace remote_files {

// The bytes of the file; throws std::system_error naming the path.
std::string read_file(const std::filesystem::path& path);
// The rest of an open file (the path names it in errors).
std::string read_rest(int fd, const std::filesystem::path& path);

} // namespace remote_files
