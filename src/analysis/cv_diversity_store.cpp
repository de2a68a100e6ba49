/*
 * Turns pairs of channel spectra into compressed rows and keeps them in a file that grows by
 * appending. encode_row quantises both spectra to 16-bit codes, splits these into byte planes and
 * compresses them; decode_rows goes the same way back. DiversityFile scans the record heads when
 * made and then works from _index and _end, which must match the file. An append first passes
 * _ready_for, which may create the file or drop rows; then _write cuts the file at _end and adds
 * the records. Reads go through a Span, which is enough to fetch and decode rows without the
 * DiversityFile.
 */
#include "analysis/cv_diversity_store.h"

#include "base/file_access.h"
#include "base/store_file.h"

#include <QUuid>

#include <zstd.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace cv_diversity_store {

namespace {

constexpr std::string_view MAGIC = "ORCD";
constexpr std::size_t HEADER_BYTES = 10;  // magic, format, header length
// A record is this head followed by its payload: the 32-bit payload length at 0, the 32-bit row
// number at 4, the float SDR offset at 8. _ready_for also steps back by this size from a payload
// to the start of its record.
constexpr std::size_t RECORD_BYTES = 12;  // length, row, SDR offset
constexpr int COMPRESSION_LEVEL = 3;
// Widths beyond this are no carrier view's: such a header counts as unreadable.
constexpr std::size_t MAX_WIDTH = 1000000;
// A header written is some 240 bytes: a longer one is no header of ours.
constexpr std::uint64_t MAX_HEADER_BYTES = 65536;

// --- little-endian fields ---

template <typename T>
T get(const std::uint8_t* p)
{
    T value;
    // Copied rather than cast because a field may lie unaligned: the header length starts at byte
    // 6. Bounds are not checked here, so the caller makes sure that sizeof(T) bytes follow p.
    std::memcpy(&value, p, sizeof value);  // the host is little-endian
    return value;
}

template <typename T>
void put(std::vector<std::uint8_t>& out, T value)
{
    // T alone sets how many bytes are added, so the calls spell it out: put<std::uint16_t>(head,
    // FORMAT) adds two bytes although FORMAT is an int.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// --- Zstandard contexts, one per thread ---

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// A context can serve only one compression at a time, so each thread makes its own on first use
// and keeps it until the thread ends. Parameters stay set from one ZSTD_compress2 call to the next
// and are therefore given just once.
ZSTD_CCtx* compressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> cctx;
    if (!cctx) {
        cctx.reset(ZSTD_createCCtx());
        if (!cctx)
            throw std::bad_alloc();
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
        // Puts the raw size into the frame. _decode_codes tests it before decompressing and
        // refuses a frame that lacks it.
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
    }
    return cctx.get();
}

// Kept per thread like compressor(), but with no parameters to set, as the frame itself tells how
// it is to be decoded.
ZSTD_DCtx* decompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
    if (!dctx) {
        dctx.reset(ZSTD_createDCtx());
        if (!dctx)
            throw std::bad_alloc();
    }
    return dctx.get();
}

[[noreturn]] void throw_os_error(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Writes all of `bytes` at `offset`.
void write_at(const file_access::OpenedFile& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
        throw_os_error("writing " + file.path().string());
    // The error number comes back as the result, 0 for success, so it is thrown directly rather
    // than through errno.
    if (const int error = file_access::write_all(
            file.fd(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        throw std::system_error(error, std::generic_category(), "writing " + file.path().string());
}

// Up to `size` bytes at `offset`; fewer where the file ended when it was opened.
std::vector<std::uint8_t> read_at(const file_access::OpenedFile& file, std::uint64_t offset, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    // Cuts the buffer to the bytes really read, so that callers can tell a short read by the size.
    out.resize(file.read_into(offset, reinterpret_cast<char*>(out.data()), size));
    return out;
}

// Only "width" is read back, by header_width. The floor and the steps stand here as text, so a
// change to LEVEL_FLOOR_DB, LEVEL_STEP_DB or PHASE_STEP_RAD has to be repeated in it.
std::string header_text(std::size_t width)
{
    return "{\"width\": " + std::to_string(width) +
           ", \"planes\": [\"level_a\", \"level_b\", \"phase_ab\"], \"level_floor_db\": -240.0, "
           "\"level_step_db\": 0.00390625, \"phase_step_rad\": 9.587379924285257e-05, "
           "\"compression\": \"zstd\", \"byte_shuffle\": true}";
}

// The width a header gives, or none.
std::optional<std::size_t> header_width(std::string_view text)
{
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // ends as no width.
    const auto header = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (header.is_discarded() || !header.is_object())
        return std::nullopt;
    const auto it = header.find("width");
    if (it == header.end())
        return std::nullopt;
    // The type is tested first, so 1024 is taken while -5, 1024.0 and "1024" are refused, as are 0
    // and 1000001.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= MAX_WIDTH)
        return it->get<std::size_t>();
    return std::nullopt;
}

// 10^(level / 20) of every level code, 0 for code 0.
const std::array<float, 65536>& magnitude_table()
{
    // Filled on the first call, while other threads that arrive wait for it. Starting at code 1
    // leaves entry 0 at exactly 0. Code 61440 stands for 61440 / 256 - 240 = 0 dB and so gives
    // 1.0.
    static const auto table = [] {
        std::array<float, 65536> t{};
        for (std::size_t code = 1; code < t.size(); ++code)
            t[code] = static_cast<float>(
                std::pow(10.0, (static_cast<double>(code) * LEVEL_STEP_DB + LEVEL_FLOOR_DB) / 20.0));
        return t;
    }();
    return table;
}

}  // namespace

// --- row codec -----------------------------------------------------------------

std::vector<std::uint16_t> _level_codes(std::span<const std::complex<float>> spectrum, std::size_t fft_length)
{
    std::vector<std::uint16_t> codes(spectrum.size());
    const double n = static_cast<double>(fft_length);
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        const double magnitude = std::abs(spectrum[i]);  // at float precision, then widened
        // A bin of 0 gives -inf here and ends as code 0. A bin of half the FFT length gives -6.02
        // dB, then (240 - 6.02) * 256 = 59898.7, which is stored as 59899.
        const double level = 20.0 * std::log10(magnitude / n);
        const double code = std::nearbyint((level - LEVEL_FLOOR_DB) / LEVEL_STEP_DB);
        // Written as a negation because every ordered comparison with NaN is false, which sends
        // NaN to code 0 too. Both ends have to be caught before the cast, since converting a
        // double outside the range of uint16_t is undefined.
        if (!(code >= 1.0))  // below the range, -inf and NaN
            codes[i] = 0;
        else if (code > 65535.0)
            codes[i] = 65535;
        else
            codes[i] = static_cast<std::uint16_t>(code);
    }
    return codes;
}

std::vector<std::uint16_t> _phase_codes(std::span<const std::complex<float>> spectrum_a,
                                        std::span<const std::complex<float>> spectrum_b)
{
    // The length is taken from A and B is indexed with it, so B must be at least as long.
    std::vector<std::uint16_t> codes(spectrum_a.size());
    for (std::size_t i = 0; i < spectrum_a.size(); ++i) {
        const std::complex<double> a(spectrum_a[i]);
        const std::complex<double> b(spectrum_b[i]);
        double phi = std::arg(a * std::conj(b));
        // NaN cannot be converted to an integer below, so such a bin is stored as phase 0.
        if (std::isnan(phi))
            phi = 0.0;
        // k runs from -32768 to 32768, and the mask keeps it modulo 65536, which is one full turn.
        // A phase of -pi/2 gives -16384, stored as 49152. Both +pi and -pi give code 32768, which
        // decode_rows reads as -pi.
        const auto k = static_cast<std::int64_t>(std::nearbyint(phi / PHASE_STEP_RAD));
        codes[i] = static_cast<std::uint16_t>(static_cast<std::uint64_t>(k) & 0xFFFFu);
    }
    return codes;
}

Payload encode_row(std::span<const std::complex<float>> spectrum_a, std::span<const std::complex<float>> spectrum_b,
                   std::size_t fft_length)
{
    const std::size_t w = spectrum_a.size();
    const std::array<std::vector<std::uint16_t>, 3> planes{_level_codes(spectrum_a, fft_length),
                                                           _level_codes(spectrum_b, fft_length),
                                                           _phase_codes(spectrum_a, spectrum_b)};
    // Each plane takes 2 * w bytes: the low bytes of all its codes, then the high bytes. With w =
    // 4, plane 1 has its low bytes at 8..11 and its high bytes at 12..15. Neighbouring high bytes
    // are often alike, so grouping them helps the compressor.
    std::vector<std::uint8_t> raw(PLANES.size() * 2 * w);
    for (std::size_t p = 0; p < planes.size(); ++p) {
        std::uint8_t* low = raw.data() + p * 2 * w;
        std::uint8_t* high = low + w;
        for (std::size_t i = 0; i < w; ++i) {
            low[i] = static_cast<std::uint8_t>(planes[p][i] & 0xFF);
            high[i] = static_cast<std::uint8_t>(planes[p][i] >> 8);
        }
    }
    // The bound is the largest size the compressed data can have, so the buffer cannot prove too
    // small; it is cut to the real size afterwards.
    Payload out(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress2(compressor(), out.data(), out.size(), raw.data(), raw.size());
    if (ZSTD_isError(n))
        throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::vector<std::uint16_t> _decode_codes(const Payload& payload, std::size_t width)
{
    const std::size_t expected = PLANES.size() * width * 2;
    // The stated size is tested before anything is allocated or decompressed, so the buffer size
    // follows from the caller's width and not from the payload. For a width of 1000 just 6000
    // bytes are accepted.
    const unsigned long long size = ZSTD_getFrameContentSize(payload.data(), payload.size());
    if (size == ZSTD_CONTENTSIZE_ERROR)
        throw std::runtime_error("Unknown frame descriptor");
    if (size == ZSTD_CONTENTSIZE_UNKNOWN)
        throw std::runtime_error("Frame does not state its decompressed size");
    if (size != expected)
        throw std::invalid_argument("a row of " + std::to_string(size) + " bytes, not of " +
                                    std::to_string(PLANES.size()) + " planes " + std::to_string(width) + " wide");
    std::vector<std::uint8_t> raw(expected);
    const std::size_t n = ZSTD_decompressDCtx(decompressor(), raw.data(), raw.size(), payload.data(), payload.size());
    if (ZSTD_isError(n))
        throw std::runtime_error(ZSTD_getErrorName(n));
    if (n != expected)
        throw std::invalid_argument("a row of " + std::to_string(n) + " bytes, not of " +
                                    std::to_string(PLANES.size()) + " planes " + std::to_string(width) + " wide");
    // Undoes the byte split of encode_row. The planes follow one another, so the codes of plane p
    // start at p * width.
    std::vector<std::uint16_t> codes(PLANES.size() * width);
    for (std::size_t p = 0; p < PLANES.size(); ++p) {
        const std::uint8_t* low = raw.data() + p * 2 * width;
        const std::uint8_t* high = low + width;
        std::uint16_t* out = codes.data() + p * width;
        for (std::size_t i = 0; i < width; ++i)
            out[i] = static_cast<std::uint16_t>(low[i] | (high[i] << 8));
    }
    return codes;
}

std::vector<float> _magnitude(std::span<const std::uint16_t> codes)
{
    const auto& table = magnitude_table();
    std::vector<float> out(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        out[i] = table[codes[i]];
    return out;
}

// Every payload must decode to the same width; the first that does not throws, and no rows are
// returned at all. No payloads give empty arrays with the width still set.
Rows decode_rows(std::span<const Payload> payloads, std::size_t width)
{
    Rows rows;
    rows.rows = payloads.size();
    rows.width = width;
    const std::size_t pixels = payloads.size() * width;
    rows.magnitude_a.resize(pixels);
    rows.magnitude_b.resize(pixels);
    rows.phase_ab.resize(pixels);
    const auto& table = magnitude_table();
    const float step = static_cast<float>(PHASE_STEP_RAD);
    for (std::size_t r = 0; r < payloads.size(); ++r) {
        const std::vector<std::uint16_t> codes = _decode_codes(payloads[r], width);
        const std::size_t at = r * width;
        for (std::size_t i = 0; i < width; ++i) {
            rows.magnitude_a[at + i] = table[codes[i]];
            rows.magnitude_b[at + i] = table[codes[width + i]];
            // The cast to int16_t restores the sign lost in the 16-bit code: 49152 becomes -16384,
            // which times the step is -pi/2. Without it phases would run from 0 to 2 pi.
            rows.phase_ab[at + i] = static_cast<float>(static_cast<std::int16_t>(codes[2 * width + i])) * step;
        }
    }
    return rows;
}

// --- names -------------------------------------------------------------------------

json_value::Json new_entry_value()
{
    // Id128 gives 32 hex digits without braces or dashes, so the name passes is_file_name.
    const std::string hex = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    return json_value::Json{{"file", hex + SUFFIX}, {"format", FORMAT}};
}

bool is_file_name(std::string_view name)
{
    // The length 3 is given because the set contains a NUL, at which a plain literal would end.
    // "a.orcd" passes; ".orcd" alone, "../a.orcd" and "x\\a.orcd" do not.
    const std::string_view suffix = SUFFIX;
    return name.size() > suffix.size() && name.ends_with(suffix) &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> path_of(const json_value::Json& entry, const std::optional<std::string>& data_dir)
{
    if (!data_dir || !entry.is_object())
        return std::nullopt;
    const auto diversity = entry.find("diversity");
    if (diversity == entry.end() || !diversity->is_object())
        return std::nullopt;
    const auto file = diversity->find("file");
    // The tests depend on their order: get_ref throws on a value that is not a string. The name is
    // checked before it is joined, as a path with folders or an absolute one could lead out of
    // data_dir.
    if (file == diversity->end() || !file->is_string() || !is_file_name(file->get_ref<const std::string&>()))
        return std::nullopt;
    return (fs::path(*data_dir) / file->get_ref<const std::string&>()).string();
}

// --- the file ----------------------------------------------------------------------

DiversityFile::DiversityFile(std::string path) : _path(std::move(path)) { _read_index(); }

// Ends in one of three states. With _damaged set, appends are refused. Without a width, an append
// at row 0 creates the file. With a width, _index holds the records up to the first that does not
// fit, and _end is where the next one goes.
void DiversityFile::_read_index()
{
    // the heads only: payloads are skipped, so a large file costs one small read a row
    std::optional<file_access::OpenedFile> file;
    try {
        file.emplace(file_access::open_for_reading(_path));
    } catch (const file_access::Refused&) {
        return;  // missing or unreadable: no rows
    }
    if (!file->regular()) {
        _damaged = true;  // never read from or written through
        return;
    }
    const std::uint64_t size = file->size();
    std::vector<std::uint8_t> head;
    try {
        head = read_at(*file, 0, HEADER_BYTES);
    } catch (const std::system_error&) {
        return;
    }
    // The size is tested first, as the fields read after it need all ten bytes.
    if (head.size() < HEADER_BYTES || std::string_view(reinterpret_cast<const char*>(head.data()), 4) != MAGIC ||
        get<std::uint16_t>(head.data() + 4) != FORMAT)
        return;
    // Widened to 64 bits so that the sum below cannot wrap. The upper limit also bounds the buffer
    // for the header text.
    const std::uint64_t header_length = get<std::uint32_t>(head.data() + 6);
    if (header_length > MAX_HEADER_BYTES || HEADER_BYTES + header_length > size) {
        _damaged = true;  // its records would lie past its end
        return;
    }
    std::optional<std::size_t> width;
    try {
        const std::vector<std::uint8_t> header =
            read_at(*file, HEADER_BYTES, static_cast<std::size_t>(header_length));
        width = header_width(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    } catch (const std::system_error&) {
        return;
    }
    if (!width)
        return;
    _width = width;
    std::uint64_t offset = HEADER_BYTES + header_length;
    // Set before the scan, so that a file with a header and no records is appended to right behind
    // the header.
    _end = offset;
    std::uint8_t record[RECORD_BYTES];
    while (offset + RECORD_BYTES <= size) {
        try {
            if (file->read_into(offset, reinterpret_cast<char*>(record), RECORD_BYTES) != RECORD_BYTES)
                break;
        } catch (const std::system_error&) {
            break;
        }
        const std::uint32_t length = get<std::uint32_t>(record);
        const std::uint32_t row = get<std::uint32_t>(record + 4);
        const float sdr_offset = get<float>(record + 8);
        const std::uint64_t payload = offset + RECORD_BYTES;
        // A row number out of sequence or a payload running past the file's end stops the scan,
        // and _end stays behind the last good record. With a header of 240 bytes the first record
        // starts at 250 and its payload at 262; at length 1000 the next record starts at 1262. If
        // that one is cut short, _end stays 1262 and the next _write removes the remainder.
        if (row != _index.size() || payload + length > size)
            break;
        _index.emplace_back(payload, length, sdr_offset);
        offset = payload + length;
        _end = offset;
    }
}

// Brings the file to the point where first_row is the next row to write. The refusals come before
// rows are dropped, so a false result leaves the index as it was.
bool DiversityFile::_ready_for(std::size_t first_row, std::size_t width)
{
    if (_damaged)
        return false;
    if (!_width) {
        if (first_row != 0)
            return false;
        _create(width);
    }
    if (width != *_width || first_row > _index.size())
        return false;
    if (first_row < _index.size()) {
        // Moves _end back to the head of the record being replaced, and must do so before the
        // resize discards its offset. Only memory changes here; the bytes on disk go when _write
        // truncates.
        _end = std::get<0>(_index[first_row]) - RECORD_BYTES;
        _index.resize(first_row);
    }
    return true;
}

void DiversityFile::_create(std::size_t width)
{
    const fs::path parent = fs::path(_path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);  // throws filesystem_error (a system_error)
    const std::string header = header_text(width);
    // The order and widths of these fields have to match _read_index: magic at 0, format at 4,
    // header length at 6, text from 10.
    std::vector<std::uint8_t> head(MAGIC.begin(), MAGIC.end());
    put<std::uint16_t>(head, FORMAT);
    put<std::uint32_t>(head, static_cast<std::uint32_t>(header.size()));
    head.insert(head.end(), header.begin(), header.end());
    const file_access::OpenedFile file = file_access::open_regular_to_change(_path, true);
    if (::ftruncate(file.fd(), 0) != 0)
        throw_os_error("creating " + _path);
    write_at(file, 0, head);
    // Set only once the header is written. If a step above throws, the object still has no width,
    // and a later append at row 0 tries the creation again.
    _width = width;
    _index.clear();
    _end = head.size();
}

// Gathers all records in one buffer and writes them in one go. It relies on _ready_for having made
// first_row equal to _index.size(), since the row numbers written must continue the sequence
// _read_index checks.
void DiversityFile::_write(std::size_t first_row, std::span<const Payload> payloads, std::span<const double> sdr_offsets_hz)
{
    std::vector<std::uint8_t> out;
    std::size_t total = 0;
    for (const Payload& p : payloads)
        total += RECORD_BYTES + p.size();
    out.reserve(total);
    std::vector<std::tuple<std::uint64_t, std::uint32_t, double>> added;
    added.reserve(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto length = static_cast<std::uint32_t>(payloads[i].size());
        put<std::uint32_t>(out, length);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(first_row + i));
        put<float>(out, static_cast<float>(sdr_offsets_hz[i]));
        // Has to stand between the head and the payload, where out.size() points at the payload.
        // With _end at 250 and two payloads of 100 bytes, the offsets are 262 and 374. The index
        // keeps the offset in Hz as a double, while the file holds it rounded to float.
        added.emplace_back(_end + out.size(), length, sdr_offsets_hz[i]);
        out.insert(out.end(), payloads[i].begin(), payloads[i].end());
    }
    {
        const file_access::OpenedFile file = file_access::open_regular_to_change(_path, false);
        // Removes replaced rows and any incomplete tail, so that no old bytes remain behind the
        // new records to be taken for rows.
        if (::ftruncate(file.fd(), static_cast<off_t>(_end)) != 0)
            throw_os_error("cutting " + _path);
        write_at(file, _end, out);
    }
    // Done last: if the write throws, _index and _end still describe the rows before it, and the
    // next _write cuts off whatever was left.
    _index.insert(_index.end(), added.begin(), added.end());
    _end += out.size();
}

bool DiversityFile::append(std::size_t first_row, std::span<const Payload> payloads,
                           std::span<const double> sdr_offsets_hz, std::size_t width)
{
    if (payloads.empty())
        return true;
    // Checked before _ready_for, which may already create the file or drop rows.
    if (sdr_offsets_hz.size() != payloads.size())
        throw std::invalid_argument("one SDR offset per row is needed");
    if (!_ready_for(first_row, width))
        return false;
    _write(first_row, payloads, sdr_offsets_hz);
    return true;
}

bool DiversityFile::append_from(std::size_t first_row, const DiversityFile& source)
{
    // An empty source is accepted without touching this file, so rows from first_row on are not
    // dropped in that case.
    if (source.size() == 0)
        return true;
    if (!_ready_for(first_row, source.width().value_or(0)))
        return false;
    std::vector<double> offsets;
    // Slicing limits how many payloads are in memory at once: 600 rows go as 0..255, 256..511 and
    // 512..599. If a later slice throws, the earlier ones stay in the file and in the index.
    for (std::size_t start = 0; start < source.size(); start += COPY_ROWS) {
        const std::size_t stop = std::min(start + COPY_ROWS, source.size());
        const std::vector<Payload> slice = source.payloads(start, stop);
        offsets.clear();
        for (std::size_t row = start; row < stop; ++row)
            offsets.push_back(source.sdr_offset_hz(row));
        _write(first_row + start, slice, offsets);
    }
    return true;
}

// Takes a snapshot of offsets, with stop cut to the rows held; start at or beyond stop gives no
// records. It no longer fits once those rows are dropped and written anew.
Span DiversityFile::span(std::size_t start, std::size_t stop) const
{
    Span s{_path, _width.value_or(0), {}};
    stop = std::min(stop, _index.size());
    for (std::size_t row = start; row < stop; ++row)
        s.records.emplace_back(std::get<0>(_index[row]), std::get<1>(_index[row]));
    return s;
}

std::vector<Payload> DiversityFile::payloads(std::size_t start, std::size_t stop) const
{
    return _read_payloads(span(start, stop));
}

Rows DiversityFile::read(std::size_t start, std::size_t stop) const { return read_span(span(start, stop)); }

std::vector<Payload> _read_payloads(const Span& span)
{
    if (span.records.empty())
        return {};
    const file_access::OpenedFile file = file_access::open_regular(span.path);
    // One read covers everything from the first payload to the end of the last, including the
    // record heads between them. This needs the records in ascending order, as span() gives them.
    const std::uint64_t first = span.records.front().first;
    const std::uint64_t last = span.records.back().first + span.records.back().second;
    const std::vector<std::uint8_t> data =
        read_at(file, first, static_cast<std::size_t>(std::max(last, first) - first));
    std::vector<Payload> out;
    out.reserve(span.records.size());
    for (const auto& [offset, length] : span.records) {
        // If the file has become shorter since it was indexed, the ranges are clamped to the bytes
        // read. The payload is then short or empty, and decoding it throws.
        const std::uint64_t from = std::min<std::uint64_t>(offset - first, data.size());
        const std::uint64_t to = std::min<std::uint64_t>(from + length, data.size());
        out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

Rows read_span(const Span& span) { return decode_rows(_read_payloads(span), span.width); }

// --- cleaning up -------------------------------------------------------------------

void remove_unused(const std::optional<std::string>& data_dir, const std::vector<std::string>& used_names)
{
    std::error_code ec;
    if (!data_dir || !fs::is_directory(*data_dir, ec))
        return;
    // The error_code forms keep a failing folder from throwing; an error while stepping ends the
    // loop.
    for (fs::directory_iterator it(*data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // used_names are compared as bare file names, not paths. The list must be complete, since
        // a file missing from it is deleted.
        if (!name.ends_with(SUFFIX) || store_file::is_corrupted_name(it->path()) ||
            std::find(used_names.begin(), used_names.end(), name) != used_names.end())
            continue;
        std::error_code remove_ec;
        fs::remove(it->path(), remove_ec);
    }
    if (fs::is_empty(*data_dir, ec) && !ec)
        fs::remove(*data_dir, ec);
}

}  // namespace cv_diversity_store
