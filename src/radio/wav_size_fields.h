// The two size fields of a WAV file that another writer appends samples to,
// kept current with one positioned write per block instead of a header
// rewrite with its seeks.
#pragma once

#include "base/file_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wav_size_fields {

class SizeFields {
public:
    // The header the file open at `fd` (for reading and writing; `path`
    // names it) holds now: RIFF, WAVE, chunks up to "data", whose samples
    // begin where the file ends. None for any other file.
    static std::optional<SizeFields> open(file_access::Fd fd, const std::string& path);

    // Sets the RIFF and data sizes for `data_bytes` of samples after the
    // header; false when the write failed or the sizes pass 32 bits.
    bool update(std::uint64_t data_bytes);

private:
    SizeFields(file_access::OpenedFile file, std::vector<std::uint8_t> header);

    file_access::OpenedFile file_;
    std::vector<std::uint8_t> header_;  // the header up to the first sample
};

}  // namespace wav_size_fields
