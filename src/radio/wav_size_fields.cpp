#include "radio/wav_size_fields.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <utility>

namespace wav_size_fields {

namespace {

// Headers libsndfile writes are 44 bytes, or a few chunks more.
constexpr std::size_t kMaxHeader = 4096;

std::uint32_t read_u32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void write_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// True when `h` is RIFF/WAVE whose chunks end with the header of "data" at its end.
bool is_wav_header(const std::vector<std::uint8_t>& h)
{
    if (h.size() < 20 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0)
        return false;
    std::size_t pos = 12;
    while (pos + 8 <= h.size()) {
        if (std::memcmp(h.data() + pos, "data", 4) == 0)
            return pos + 8 == h.size();
        const std::uint64_t size = read_u32(h.data() + pos + 4);
        pos += 8 + static_cast<std::size_t>(size + (size & 1));
    }
    return false;
}

}  // namespace

std::optional<SizeFields> SizeFields::open(file_access::Fd fd, const std::string& path)
{
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    try {
        file_access::OpenedFile file(std::move(fd), path, status);
        if (file.size() == 0)
            return std::nullopt;
        const std::string read = file.read_all(kMaxHeader);
        std::vector<std::uint8_t> header(read.begin(), read.end());
        if (!is_wav_header(header))
            return std::nullopt;
        return SizeFields(std::move(file), std::move(header));
    } catch (const file_access::Refused&) {
        return std::nullopt;  // no regular file, a longer one, or one cut short meanwhile
    }
}

SizeFields::SizeFields(file_access::OpenedFile file, std::vector<std::uint8_t> header)
    : file_(std::move(file)), header_(std::move(header))
{
}

bool SizeFields::update(std::uint64_t data_bytes)
{
    const std::uint64_t riff = header_.size() - 8 + data_bytes;
    if (riff > std::numeric_limits<std::uint32_t>::max())
        return false;
    write_u32(header_.data() + 4, static_cast<std::uint32_t>(riff));
    write_u32(header_.data() + header_.size() - 4, static_cast<std::uint32_t>(data_bytes));
    // both fields lie in the header's first bytes: one write from the start
    const std::size_t n = header_.size();
    return ::pwrite(file_.fd(), header_.data(), n, 0) == static_cast<ssize_t>(n);
}

}  // namespace wav_size_fields
