// A zip archive read from bytes in memory (libzip): its member names in
// archive order and a member read as a stream of pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zip_memory {

// Not a zip archive, a damaged member, a member too large; the text says
// which.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Archive {
public:
    // The bytes must outlive the archive. Throws ZipError.
    explicit Archive(std::string_view bytes);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Member names, as stored, in archive order.
    const std::vector<std::string>& names() const { return names_; }

    // Hands the member's bytes to `sink` piece by piece, checked against the
    // archive's checksum. Throws ZipError for a damaged member or one of more
    // than max_bytes (after having handed over at most that many).
    void read_member(std::size_t index, const std::function<void(std::string_view piece)>& sink,
                     std::uint64_t max_bytes) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::vector<std::string> names_;
};

} // namespace zip_memory
