#pragma once
// Small sample files written by the ostrelalib tests themselves.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrelalib_test {

// A private folder removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrelalib-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Little-endian 16-bit values 0, 1, 2, ... (wrapping), count of them.
inline std::vector<std::uint8_t> ramp16(std::size_t count)
{
    std::vector<std::uint8_t> bytes(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 7 - 1000);
        bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return bytes;
}

// The float a 16-bit unit at byte position pos of ramp16 converts to.
inline float ramp16_at(const std::vector<std::uint8_t>& bytes, std::size_t pos)
{
    const auto v = static_cast<std::int16_t>(bytes[pos] | (bytes[pos + 1] << 8));
    return static_cast<float>(v) / 32768.0f;
}

}  // namespace ostrelalib_test
