#include "radio/radio_iq_ram.h"

#include <cerrno>
#include <system_error>

namespace radio_iq_ram {

bool is_ram_path(const std::filesystem::path&) noexcept
{
    return false;
}

bool path_isfile(const std::filesystem::path& path) noexcept
{
    if (is_ram_path(path))
        return false;  // the buffer holds no files yet
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::int64_t path_getsize(const std::filesystem::path& path)
{
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path, std::int64_t, std::int64_t)
{
    // The buffer holds no files, so no RAM file of any path exists.
    throw std::system_error(ENOENT, std::generic_category(), path.string());
}

}  // namespace radio_iq_ram
