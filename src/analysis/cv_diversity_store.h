// Diversity data of carrier views: both channels' spectra of every row, kept
// as three 16-bit planes (level of A, level of B, phase of A against B) in a
// Zstandard frame per row, and the ".orcd" file beside the companion file
// that holds one such record per row. The file is appended to as rows are
// stored and never held open between calls.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_value.h"

namespace cv_diversity_store {

inline constexpr const char* SUFFIX = ".orcd";
inline constexpr int FORMAT = 1;

inline constexpr double LEVEL_STEP_DB = 0.00390625;
inline constexpr double LEVEL_FLOOR_DB = 16 - 65536 * LEVEL_STEP_DB;  // -240 dB: code 0
inline constexpr double PHASE_STEP_RAD = 2 * std::numbers::pi / 65536;
inline constexpr std::array<const char*, 3> PLANES{"level_a", "level_b", "phase_ab"};

// Three planes of two bytes each per pixel, before compression.
inline constexpr int RAW_BYTES_PER_PIXEL = 6;
// What one pixel is reckoned to take in a stored file (noise compresses little).
inline constexpr int COMPRESSED_BYTES_PER_PIXEL = 6;

inline constexpr std::size_t COPY_ROWS = 256;

using Payload = std::vector<std::uint8_t>;

// Decoded rows: (rows x width) arrays, row-major. Magnitudes are relative to
// the FFT length (0 where a channel was below the stored range); the phase
// is arg(A * conj(B)) in radians.
struct Rows {
    std::size_t rows = 0;
    std::size_t width = 0;
    std::vector<float> magnitude_a;
    std::vector<float> magnitude_b;
    std::vector<float> phase_ab;
};

// --- row codec ---------------------------------------------------------------

// The compressed payload of one row: the bins a view shows of channel A and
// of channel B (equal lengths), from an FFT of fft_length.
Payload encode_row(std::span<const std::complex<float>> spectrum_a, std::span<const std::complex<float>> spectrum_b,
                   std::size_t fft_length);
// The rows of payloads, in order, each `width` pixels wide. A payload of
// another size throws std::invalid_argument; one that is no Zstandard frame
// with its size stated throws std::runtime_error.
Rows decode_rows(std::span<const Payload> payloads, std::size_t width);

std::vector<std::uint16_t> _level_codes(std::span<const std::complex<float>> spectrum, std::size_t fft_length);
std::vector<std::uint16_t> _phase_codes(std::span<const std::complex<float>> spectrum_a,
                                        std::span<const std::complex<float>> spectrum_b);
// 3 x width codes of one payload, planes in PLANES order.
std::vector<std::uint16_t> _decode_codes(const Payload& payload, std::size_t width);
std::vector<float> _magnitude(std::span<const std::uint16_t> codes);

// --- the file ----------------------------------------------------------------

// Rows of a view's file as another process reads them: the (payload offset,
// payload length) of each row, in order.
struct Span {
    std::string path;
    std::size_t width = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> records;
};

// The "diversity" member of a new entry: a new random file name and the format.
json_value::Json new_entry_value();
// True for a name the data folder may hold: one plain component ending in
// SUFFIX (no folder, no "..", not absolute).
bool is_file_name(std::string_view name);
// The view's file, or none when the entry has no "diversity" member, its
// "file" is no plain file name or there is no data folder.
std::optional<std::string> path_of(const json_value::Json& entry, const std::optional<std::string>& data_dir);

// The rows of one view's file. Reads the file's index when made: a missing,
// foreign or damaged file gives no rows (and no width), without an error.
// A file whose head is an .orcd's but whose header does not fit it (or is
// longer than any header written) is damaged(): nothing is ever written to
// it, so that it can be kept aside as it is.
class DiversityFile {
public:
    explicit DiversityFile(std::string path);

    const std::string& path() const { return _path; }
    std::optional<std::size_t> width() const { return _width; }
    std::size_t size() const { return _index.size(); }
    bool damaged() const { return _damaged; }
    double sdr_offset_hz(std::size_t row) const { return std::get<2>(_index.at(row)); }

    // Adds rows first_row.. (one payload and one SDR offset per row). False,
    // adding nothing, when the file does not end at first_row, is of
    // another width or is damaged; rows it holds from first_row on are
    // dropped first.
    // Operating-system errors throw std::system_error.
    bool append(std::size_t first_row, std::span<const Payload> payloads, std::span<const double> sdr_offsets_hz,
                std::size_t width);
    // Every row of `source` as rows first_row.., COPY_ROWS at a time.
    bool append_from(std::size_t first_row, const DiversityFile& source);

    std::vector<Payload> payloads(std::size_t start, std::size_t stop) const;
    Rows read(std::size_t start, std::size_t stop) const;
    Span span(std::size_t start, std::size_t stop) const;

    void _read_index();
    bool _ready_for(std::size_t first_row, std::size_t width);
    void _create(std::size_t width);
    void _write(std::size_t first_row, std::span<const Payload> payloads, std::span<const double> sdr_offsets_hz);

private:
    std::string _path;
    std::optional<std::size_t> _width;
    std::vector<std::tuple<std::uint64_t, std::uint32_t, double>> _index;  // payload offset, length, SDR offset
    std::uint64_t _end = 0;
    bool _damaged = false;
};

std::vector<Payload> _read_payloads(const Span& span);
// The rows of a span, in any process.
Rows read_span(const Span& span);

// Deletes every ".orcd" file in data_dir not named in used_names, except
// those kept aside, then the folder when it is empty; errors of single files
// are ignored. Nothing happens when data_dir is none or no folder.
void remove_unused(const std::optional<std::string>& data_dir, const std::vector<std::string>& used_names);

}  // namespace cv_diversity_store
