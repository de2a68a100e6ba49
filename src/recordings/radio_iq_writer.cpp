/*
 * Turns blocks of radio samples into headed `.raw` files of 16 or 24 bit integers, on disk or in
 * memory, and splits a long recording over several files. A block enters at AsyncWriter::write,
 * which copies it into a bounded queue; a thread passes it to RotatingLinradWriter::write, which
 * picks the current file, and LinradWriter packs and appends it. Before each new file the
 * retention code checks whether it fits and, depending on the chosen action, deletes older
 * recordings or ends the recording with an exception. A session starts with open(), which may
 * empty old recordings first; a file writer that is not open accepts blocks but returns 0.
 */
#include "recordings/radio_iq_writer.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "recordings/radio_iq_ram.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace radio_iq_writer {

namespace {

using debug::debug_print;

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Copies the value in the machine's own byte order and moves the caller's pointer on. memcpy is
// needed because fields are not aligned: in the header a double starts at offset 4.
template <typename T>
void put(std::uint8_t*& out, T value)
{
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}

// Scale, limit (a NaN becomes the low limit), round to nearest with ties to
// even. The limits are whole numbers, so limiting before rounding gives the
// same integers as rounding first.
inline std::int32_t quantise(float x, float scale, float lo, float hi)
{
    float v = x * scale;
    // The comparison is false for a NaN, so it takes the low limit here. std::max(v, lo) would let
    // the NaN through to the integer conversion.
    v = v > lo ? v : lo;
    v = v < hi ? v : hi;
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// Values per pass. It bounds the stack arrays below: 2048 words take 8 KiB.
constexpr std::size_t kChunk = 2048;

// Quantises `m` values (at most kChunk) into `words`; four at a time with
// SSE2, whose conversion rounds ties to even in the default rounding mode.
void quantise_chunk(const float* in, std::size_t m, float scale, float lo, float hi, std::int32_t* words)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(scale), l = _mm_set1_ps(lo), h = _mm_set1_ps(hi);
    for (; i + 4 <= m; i += 4) {
        // _mm_max_ps returns its second operand when either one is NaN, so `l` must stay second to
        // match the scalar version. The loads and stores are the unaligned kind because the
        // buffers promise no 16-byte alignment.
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), s), l), h);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_cvtps_epi32(v));
    }
#endif
    // Finishes the last 0 to 3 values after the SSE2 loop, or does all of them when SSE2 is not
    // available.
    for (; i < m; ++i)
        words[i] = quantise(in[i], scale, lo, hi);
}

void pack16(const float* in, std::size_t n, std::uint8_t* out)
{
    std::int32_t words[kChunk];
    std::int16_t narrow[kChunk];
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - i0);
        // The upper limit is one below the scale: an input of 1.0 gives 32768, which is cut to
        // 32767 instead of wrapping to -32768 when narrowed below. An input of 0.5 gives 16384.
        quantise_chunk(in + i0, m, 32768.0f, -32768.0f, 32767.0f, words);
        for (std::size_t i = 0; i < m; ++i)
            narrow[i] = static_cast<std::int16_t>(words[i]);
        std::memcpy(out + 2 * i0, narrow, 2 * m);
    }
}

// `out` has one byte to spare after n × 3: each value is stored as a 4-byte
// word whose top byte the next value overwrites.
void pack24(const float* in, std::size_t n, std::uint8_t* out)
{
    std::int32_t words[kChunk];
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - i0);
        quantise_chunk(in + i0, m, 8388608.0f, -8388608.0f, 8388607.0f, words);
        std::uint8_t* o = out + 3 * i0;
        // The order must rise. Value 0 fills bytes 0 to 3 and value 1 fills bytes 3 to 6,
        // replacing the surplus byte. This keeps the low three bytes of each word, and so relies
        // on a little-endian machine. The first value of the next chunk overwrites the surplus of
        // this one in the same way.
        for (std::size_t i = 0; i < m; ++i)
            std::memcpy(o + 3 * i, &words[i], 4);
    }
}

bool is_raw_name(const fs::path& p)
{
    return helpers::lower(p.extension().string()) == ".raw";
}

}  // namespace

// ---- file format ---------------------------------------------------------------------------------

std::vector<std::uint8_t> linrad_header(std::int64_t rate, std::int64_t centre, int num_channels, int iq_bits,
                                        double epoch_seconds)
{
    // A flag is added for two channels and another for 24 bits; 16 bits is the case with no depth
    // flag.
    std::uint32_t mode = _DIGITAL_IQ | _IQ_DATA;
    if (num_channels == 2)
        mode |= _TWO_CHANNELS;
    if (iq_bits == 24)
        mode |= _PCM24_INPUT;
    // The vector starts as zeros, so whatever the fields below do not reach stays zero. They take
    // 4+8+8+4+4+4+4+4+1 = 41 bytes, which _HEADER_SIZE must cover because put() does not check
    // bounds. Readers find the fields by position, so their order and widths are fixed.
    std::vector<std::uint8_t> h(_HEADER_SIZE);
    std::uint8_t* p = h.data();
    put<std::uint32_t>(p, 4294967295u);
    put<double>(p, epoch_seconds);
    // Stored in MHz: 7100000 Hz becomes 7.1.
    put<double>(p, static_cast<double>(centre) / 1000000.0);
    put<std::uint32_t>(p, 1);
    put<std::uint32_t>(p, mode);
    put<std::uint32_t>(p, static_cast<std::uint32_t>(num_channels));
    put<std::uint32_t>(p, static_cast<std::uint32_t>(num_channels * 2));
    put<std::uint32_t>(p, static_cast<std::uint32_t>(rate));
    put<std::int8_t>(p, 0);
    return h;
}

// Gives 8 digits, an underscore and 6 digits, 15 characters in UTC. Text order is therefore time
// order, and is_session_folder_name() recognises folders by this exact shape, so the two must
// change together.
std::string utc_stamp(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // The reentrant form, since gmtime() shares one static result between threads.
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
    return stamp;
}

std::string linrad_stem(const std::string& prefix, std::chrono::system_clock::time_point when, std::int64_t centre,
                        std::int64_t rate, int num_channels)
{
    // the prefix names a file in the folder and nothing else: no separators, no "..", no control characters
    std::string safe = prefix;
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    // An empty prefix becomes "sdr" and ".x" becomes "sdr.x", so the name cannot start with a dot.
    if (safe.empty() || safe.front() == '.')
        safe.insert(0, "sdr");
    // With prefix "a/b", centre 7100000, rate 96000 and two channels this gives
    // "a_b_<stamp>_c7100000_s96000d".
    return fmt::format("{}_{}_c{}_s{}{}", safe, utc_stamp(when), centre, rate, num_channels == 2 ? "d" : "");
}

void pack_into(const Channels& channels, std::int64_t frames, int num_channels, int iq_bits,
               std::vector<std::uint8_t>& out)
{
    const int used = num_channels == 2 ? 2 : 1;
    if (static_cast<int>(channels.size()) < used)
        throw std::invalid_argument("a block needs " + std::to_string(used) + " channels");
    // The packing below reads `frames` samples from each used channel without further checks, so a
    // short channel has to be refused here.
    for (int c = 0; c < used; ++c)
        if (static_cast<std::int64_t>(channels[c].size()) < frames)
            throw std::invalid_argument("a channel of the block is shorter than its first");
    const std::size_t value_bytes = iq_bits == 24 ? 3 : 2;
    // 1000 frames of two channels are 4000 values, which take 8000 bytes at 16 bits or 12000 at
    // 24.
    const std::size_t values = static_cast<std::size_t>(frames) * 2 * used;
    const auto pack = iq_bits == 24 ? pack24 : pack16;
    // one spare byte for the word stores of pack24
    out.resize(values * value_bytes + 1);
    if (used == 1) {
        // One channel is already in file order, so its samples are read directly as pairs of
        // floats without a copy.
        pack(reinterpret_cast<const float*>(channels[0].data()), values, out.data());
    } else {
        // Two channels: a frame table of I/Q pairs, chunk by chunk, packed whole.
        constexpr std::size_t chunk = kChunk / 2;
        Sample table[2 * chunk];
        const Sample* a = channels[0].data();
        const Sample* b = channels[1].data();
        for (std::size_t f0 = 0; f0 < static_cast<std::size_t>(frames); f0 += chunk) {
            const std::size_t n = std::min<std::size_t>(chunk, static_cast<std::size_t>(frames) - f0);
            for (std::size_t k = 0; k < n; ++k) {
                table[2 * k] = a[f0 + k];
                table[2 * k + 1] = b[f0 + k];
            }
            // A frame is 4 values, so at 16 bits the chunk starting at frame 1024 goes to byte
            // 8192. Chunks are packed in rising order, so the surplus byte of a 24 bit chunk is
            // overwritten by the next one.
            pack(reinterpret_cast<const float*>(table), 4 * n, out.data() + f0 * 4 * value_bytes);
        }
    }
    // Drops the spare byte, which must not reach the file: one extra byte per block would shift
    // all samples after it.
    out.resize(values * value_bytes);
}

// Measures the drive that holds the folder even if the folder does not exist yet, by climbing to
// the nearest parent that can be queried. Returns nothing when even the root fails.
std::optional<std::int64_t> free_bytes(const fs::path& folder)
{
    std::error_code ec;
    // Made absolute so that the climb can reach the root; a relative "rec" would run out of
    // parents after one step.
    fs::path p = fs::absolute(folder.empty() ? fs::current_path(ec) : folder, ec);
    while (true) {
        const fs::space_info s = fs::space(p, ec);
        if (!ec)
            return static_cast<std::int64_t>(s.available);
        const fs::path parent = p.parent_path();
        // The parent of the root is the root itself, so this comparison is what ends the loop.
        if (parent.empty() || parent == p)
            return std::nullopt;
        p = parent;
    }
}

// How long each of the RAM_BUFFER_FILES files may last within the limit. The margin is taken off
// here because ram_file_bytes() adds it back: if a share holds 60 s after its header, the result
// is 60 less RAM_MARGIN_SECONDS.
double ram_file_seconds(double limit_bytes, double bytes_per_second)
{
    // Written as a negated comparison so that a NaN also ends up here, as well as zero and
    // negative values.
    if (!(limit_bytes > 0) || !(bytes_per_second > 0))
        return 0.0;
    const double per_file = std::floor(limit_bytes / RAM_BUFFER_FILES);
    return std::max(0.0, (per_file - static_cast<double>(_HEADER_SIZE)) / bytes_per_second - RAM_MARGIN_SECONDS);
}

// Text form used to compare paths and as the key of _file_bytes and _deleted. "a/./b/" and "a/b"
// give the same key. It works on the text alone, so symbolic links are not resolved.
std::string _path_key(const fs::path& path)
{
    std::error_code ec;
    std::string s = fs::absolute(path, ec).lexically_normal().string();
    // lexically_normal() keeps a trailing slash, which would make equal folders differ. The size
    // test leaves "/" whole.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Compares text only, so it serves for files as well as folders, and neither has to exist.
bool _same_folder(const fs::path& one, const fs::path& other) { return _path_key(one) == _path_key(other); }

// Strictly inside: a path is not inside itself. Both arguments must be keys from _path_key(), and
// `outer` must not be empty because its last character is read.
bool is_inside(const std::string& inner, const std::string& outer)
{
    // The prefix has to end at a separator, so "/recordings" is not inside "/rec". The root
    // already ends in one, hence the test of the last character of `outer`.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer.back() == '/' || inner[outer.size()] == '/');
}

// Returns the reason why the folder must not be emptied, worded to follow "The analysis buffer
// folder ... is", or nothing when no rule matches. Reword the phrases together with the message in
// _start_session().
std::optional<std::string> unsafe_clear_folder(const fs::path& folder, const fs::path& recording_folder)
{
    const std::string key = _path_key(folder);
    if (fs::path(key) == fs::path(key).root_path())
        return "the top folder of a drive";
    if (key == _path_key(osapi_directories::home_directory()))
        return "your home folder";
    // The remaining rules compare against the recording folder and have no meaning without one.
    if (recording_folder.empty())
        return std::nullopt;
    const std::string recording = _path_key(recording_folder);
    if (key == recording)
        return "the recording folder";
    if (is_inside(key, recording))
        return "inside the recording folder";
    if (is_inside(recording, key))
        return "a folder that holds the recording folder";
    return std::nullopt;
}

// ---- LinradWriter ----------------------------------------------------------------------------------

LinradWriter::LinradWriter(fs::path folder_, std::int64_t rate, std::int64_t centre, int channels, int bits,
                           std::string prefix)
    : folder(std::move(folder_)),
      sampling_rate_hz(rate),
      center_frequency_hz(centre),
      num_channels(channels),
      iq_bits(bits == 24 ? 24 : 16),
      name_prefix(std::move(prefix)),
      _bytes_per_frame(channels * 2 * (bits == 24 ? 3 : 2))
{
}

LinradWriter::~LinradWriter() { close(); }

// Keeps the moment used for the name in `date`, so both agree.
std::string LinradWriter::_start_stem()
{
    date = std::chrono::system_clock::now();
    return linrad_stem(name_prefix, *date, center_frequency_hz, sampling_rate_hz, num_channels);
}

// Reads the clock again, with fractions of a second, so the header time can be slightly later than
// the stamp in the file name.
std::vector<std::uint8_t> LinradWriter::_header() const
{
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return linrad_header(sampling_rate_hz, center_frequency_hz, num_channels, iq_bits, now);
}

// Tries stem.raw, then stem_2.raw, stem_3.raw and so on. The caller's test decides what counts as
// taken, which lets disk and memory files share this loop.
fs::path LinradWriter::_free_name(const std::string& stem, const std::function<bool(const fs::path&)>& taken) const
{
    fs::path p = folder / (stem + ".raw");
    for (int n = 2; taken(p); ++n)
        p = folder / fmt::format("{}_{}.raw", stem, n);
    return p;
}

// Creates missing parents as well; a folder that already exists is no error. The failure text has
// to end in a space because the path is joined straight to it.
void LinradWriter::_create_folder(const char* failure) const
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw IqWriterError(failure + user_text::isolated(folder.string()) + ": " + ec.message(), ec);
}

fs::path LinradWriter::open()
{
    // A second open() keeps the running file and returns its path.
    if (is_open())
        return file_path;
    const std::string stem = _start_stem();
    _create_folder("Cannot create recording folder ");
    std::FILE* f = nullptr;
    do {
        file_path = _free_name(stem, [](const fs::path& p) {
            std::error_code e;
            // symlink_status looks at the link itself, so a link that leads nowhere also counts as
            // a taken name.
            return fs::exists(fs::symlink_status(p, e));
        });
        f = std::fopen(file_path.c_str(), "wbx");  // a new file: never through a name taken meanwhile
    } while (!f && errno == EEXIST);
    if (!f) {
        // errno is saved first, since building the message may overwrite it.
        const int err = errno;
        throw IqWriterError("Cannot write recording " + user_text::isolated(file_path.string()) + ": " + os_text(err),
                            std::error_code(err, std::generic_category()));
    }
    // small enough that a reader following the file sees it within a fraction
    // of a second at low rates; large blocks bypass it anyway
    stream_buffer_.resize(1 << 16);
    // The stream uses this buffer until fclose(), so stream_buffer_ must not be resized or freed
    // while the file is open. setvbuf() also has to come before the first write to the stream.
    std::setvbuf(f, stream_buffer_.data(), _IOFBF, stream_buffer_.size());
    const auto header = _header();
    // The flush puts the header in the file at once, so a reader can open it before the first
    // block, and a full drive shows up here instead of later.
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0) {
        const int err = errno;
        std::fclose(f);
        throw IqWriterError("Cannot write recording " + user_text::isolated(file_path.string()) + ": " + os_text(err),
                            std::error_code(err, std::generic_category()));
    }
    // Set after the header has succeeded, so a failed open() leaves no closed stream behind in
    // file_.
    file_ = f;
    frames_written_.store(0);
    return file_path;
}

// The returned view points into packed_ and is valid until the next call.
std::span<const std::uint8_t> LinradWriter::_pack(const Channels& channels, std::int64_t frames)
{
    pack_into(channels, frames, num_channels, iq_bits, packed_);
    return packed_;
}

// Reports disk trouble as std::system_error, which write() turns into an IqWriterError after
// closing the file.
void LinradWriter::_append(std::span<const std::uint8_t> payload)
{
    if (ram_file_) {
        ram_file_->write(payload);
    } else if (std::fwrite(payload.data(), 1, payload.size(), file_) != payload.size()) {
        throw std::system_error(errno, std::generic_category());
    }
    _unflushed_bytes += static_cast<std::int64_t>(payload.size());
    if (_unflushed_bytes >= FLUSH_INTERVAL_BYTES)
        _flush_to_disk();
}

std::int64_t LinradWriter::write(const Channels& channels)
{
    if (!is_open() || channels.empty())
        return 0;
    const auto frames = static_cast<std::int64_t>(channels[0].size());
    // Packing stays outside the try block: a malformed block raises std::invalid_argument and
    // leaves the file open, while a failed append closes it.
    const auto payload = _pack(channels, frames);
    try {
        _append(payload);
    } catch (const std::system_error& e) {
        // Closing first means that later calls return 0 instead of adding data after a gap.
        close();
        throw IqWriterError(std::string("Recording failed: ") + e.what(), e.code());
    }
    // Counted after the append, so a failed block is left out. Relaxed order is enough to keep a
    // plain counter correct for other threads.
    frames_written_.fetch_add(frames, std::memory_order_relaxed);
    return frames;
}

void LinradWriter::_flush_to_disk()
{
    _unflushed_bytes = 0;
    // The order matters: fflush() hands the stdio buffer to the system, and fsync() then pushes
    // the system's copy to the device. The reverse would leave the newest bytes unsynced.
    if (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0)
        throw std::system_error(errno, std::generic_category());
}

// May be called repeatedly. file_path and the frame count are kept, so the length and size of the
// last file can still be read.
void LinradWriter::close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (ram_file_) {
        ram_file_->close();
        ram_file_.reset();
    }
}

// A disk file has no fixed capacity; a full drive appears as a write error instead.
// RamLinradWriter gives the real test.
bool LinradWriter::has_room_for(std::int64_t) const { return true; }

// Asks the file system, so it lags behind frames_written() by whatever is still in the stream
// buffer.
std::int64_t LinradWriter::frames_on_disk() const
{
    if (file_path.empty())
        return 0;
    std::error_code ec;
    const auto size = fs::file_size(file_path, ec);
    if (ec)
        return 0;
    // The division drops a frame that is only partly written, and the maximum covers a file
    // shorter than its header.
    return std::max<std::int64_t>(0, (static_cast<std::int64_t>(size) - _HEADER_SIZE) / _bytes_per_frame);
}

double LinradWriter::duration_seconds() const
{
    if (sampling_rate_hz == 0)
        return 0.0;
    return static_cast<double>(frames_written()) / static_cast<double>(sampling_rate_hz);
}

// Calculated from the frame count, so it includes bytes that are still buffered.
std::int64_t LinradWriter::size_bytes() const { return _HEADER_SIZE + frames_written() * _bytes_per_frame; }

// ---- RamLinradWriter -------------------------------------------------------------------------------------

RamLinradWriter::RamLinradWriter(fs::path folder_, std::int64_t rate, std::int64_t centre, int channels, int bits,
                                 std::string prefix, std::int64_t capacity, bool pooled_)
    : LinradWriter(std::move(folder_), rate, centre, channels, bits, std::move(prefix)),
      capacity_bytes(std::max(_HEADER_SIZE, capacity)),
      pooled(pooled_)
{
}

fs::path RamLinradWriter::open()
{
    if (is_open())
        return file_path;
    const std::string stem = _start_stem();
    _create_folder("Cannot create the working folder ");
    // Names refused by create() during this call. Another process can take a name after the check
    // in _free_name(); remembering it makes the next try move on to the next number.
    std::set<std::string> taken;
    while (true) {
        const fs::path path = _free_name(stem, [&](const fs::path& p) {
            return taken.contains(p.string()) || radio_iq_ram::path_exists(p);
        });
        try {
            // The full capacity is requested up front, so a lack of memory is reported here and
            // not in the middle of a recording.
            ram_file_ = std::make_unique<radio_iq_ram::RamFile>(radio_iq_ram::create(path, capacity_bytes, pooled));
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::file_exists) {
                taken.insert(path.string());
                continue;
            }
            throw IqWriterError(fmt::format("Cannot reserve {:.2f} GB of memory for the analysis buffer: {}",
                                            static_cast<double>(capacity_bytes) / 1e9, e.what()),
                                e.code());
        }
        file_path = path;
        break;
    }
    try {
        ram_file_->write(_header());
    } catch (const std::system_error& e) {
        // Drops the reserved file, so that the writer does not count as open without a header.
        ram_file_.reset();
        throw IqWriterError("Cannot write recording " + user_text::isolated(file_path.string()) + ": " +
            e.what(), e.code());
    }
    frames_written_.store(0);
    return file_path;
}

// A memory file cannot grow, so the caller asks before each block and rotates when the answer is
// false. Without an open file the answer is true.
bool RamLinradWriter::has_room_for(std::int64_t frames) const
{
    return !ram_file_ || ram_file_->remaining() >= frames * _bytes_per_frame;
}

// Looks the size up by path and does not use ram_file_, which close() resets.
std::int64_t RamLinradWriter::frames_on_disk() const
{
    if (file_path.empty())
        return 0;
    const auto size = radio_iq_ram::size(file_path);
    if (!size)
        return 0;
    return std::max<std::int64_t>(0, (*size - _HEADER_SIZE) / _bytes_per_frame);
}

// ---- RotatingLinradWriter: sessions and rotation ----------------------------------------------------------

namespace {

// NaN and infinity become 5 minutes; the constructor then applies MIN_FILE_MINUTES.
double minutes_or_default(double minutes) { return std::isfinite(minutes) ? minutes : 5.0; }

// An unknown action falls back to deleting single files, so later code can compare against the
// known values alone.
std::string known_action(const std::string& action)
{
    for (const Choice& c : FULL_ACTIONS)
        if (action == c.value)
            return action;
    return FULL_DELETE_FILE;
}

}  // namespace

// Members are initialised in the order of their declaration, and _bytes_per_frame reads the member
// iq_bits, so iq_bits has to be declared before it.
RotatingLinradWriter::RotatingLinradWriter(const fs::path& folder_, std::int64_t rate, std::int64_t centre,
                                           int channels, int bits, Options o)
    : root_folder(folder_),
      in_ram(o.in_ram),
      clear_folder(o.clear_folder),
      session_subfolder(o.session_subfolder),
      sampling_rate_hz(rate),
      center_frequency_hz(centre),
      num_channels(channels),
      iq_bits(bits == 24 ? 24 : 16),
      name_prefix(o.name_prefix),
      limit_bytes(std::max<std::int64_t>(0, o.limit_bytes)),
      use_free_space(o.use_free_space),
      full_action(known_action(o.full_action)),
      protected_folder(o.protected_folder),
      folder(folder_),
      session_files_(std::move(o.session_files)),
      release_file_(std::move(o.release_file)),
      _bytes_per_frame(channels * 2 * (iq_bits == 24 ? 3 : 2))
{
    file_seconds = std::max(minutes_or_default(o.file_minutes), MIN_FILE_MINUTES) * 60.0;
    // In memory with a limit, the file length follows from the limit and replaces file_minutes.
    if (in_ram && limit_bytes > 0) {
        const double bps = static_cast<double>(sampling_rate_hz) * _bytes_per_frame;
        // Cut to whole frames: 12.3456 s at 96000 Hz is 1185177.6, which becomes 1185177 frames.
        const auto frames = static_cast<std::int64_t>(ram_file_seconds(static_cast<double>(limit_bytes), bps) *
                                                      static_cast<double>(sampling_rate_hz));
        const double rate_d = sampling_rate_hz ? static_cast<double>(sampling_rate_hz) : 1.0;
        // Lasts at least one second, even when the limit allows less; _reserve_ram() then makes
        // the slots large enough for that.
        file_seconds = static_cast<double>(std::max(frames, sampling_rate_hz)) / rate_d;
    }
}

RotatingLinradWriter::~RotatingLinradWriter() { close(); }

// The size of a full file: 60 s at 96000 Hz, one channel, 16 bits, is 60 × 96000 × 4 = 23040000
// bytes plus the header.
std::int64_t RotatingLinradWriter::planned_file_bytes() const
{
    return static_cast<std::int64_t>(static_cast<double>(_HEADER_SIZE) +
                                     file_seconds * static_cast<double>(sampling_rate_hz) * _bytes_per_frame);
}

// Adds a margin because write() checks the length before appending, so the last block can carry a
// file past file_seconds.
std::int64_t RotatingLinradWriter::ram_file_bytes() const
{
    return static_cast<std::int64_t>(static_cast<double>(planned_file_bytes()) +
                                     RAM_MARGIN_SECONDS * static_cast<double>(sampling_rate_hz) * _bytes_per_frame);
}

fs::path RotatingLinradWriter::open()
{
    if (writer_.load())
        return current_path();
    // The session is prepared before the first file exists; the other way round, the clearing
    // could delete the new recording.
    _start_session();
    return _open_next();
}

void RotatingLinradWriter::_start_session()
{
    if (in_ram) {
        // A pool left by the last session goes first, so that files another
        // process holds from it stay readable; then this process's files go.
        radio_iq_ram::release_pool();
        radio_iq_ram::clear_all();
        _reserve_ram();
    }
    if (clear_folder) {
        // Checked before anything in the folder is deleted; a refusal leaves its contents as they
        // were.
        if (const auto reason = unsafe_clear_folder(root_folder, protected_folder))
            throw IqWriterError("The analysis buffer folder " + user_text::isolated(root_folder.string()) + " is " +
                *reason +
                                ". The analysis buffer is emptied when a session starts, so it needs a folder of "
                                "its own.");
        _clear_destination();
    }
    // Sets the name only. The folder itself is created when the first file opens.
    if (session_subfolder)
        folder = root_folder / utc_stamp(std::chrono::system_clock::now());
}

void RotatingLinradWriter::_reserve_ram()
{
    // Reset first, so that a session without a limit, or a failed reservation, does not claim a
    // pool.
    _pooled = false;
    if (limit_bytes == 0)
        return;
    // Each slot must hold a whole file, so ram_file_bytes() wins when the limit divided among the
    // files is smaller. The pool may then exceed the limit.
    const std::int64_t slot = std::max(limit_bytes / RAM_BUFFER_FILES, ram_file_bytes());
    try {
        radio_iq_ram::reserve(RAM_BUFFER_FILES, slot);
    } catch (const std::system_error& e) {
        throw IqWriterError(fmt::format("Cannot reserve {:.2f} GB of memory for the analysis buffer: {}",
                                        static_cast<double>(slot) * RAM_BUFFER_FILES / 1e9, e.what()),
                            e.code());
    }
    _pooled = true;
}

namespace {

// A folder the writer names for a session: "%Y%m%d_%H%M%S".
bool is_session_folder_name(const std::string& name)
{
    // 8 digits, "_" and 6 digits make 15 characters. Only the shape is checked, not whether the
    // digits form a real date.
    if (name.size() != 15 || name[8] != '_')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::vector<fs::path> RotatingLinradWriter::_clear_destination() const
{
    // Only what this writer makes goes: `.raw` files and session folders.
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::directory_iterator it(root_folder, ec);
    if (ec)
        return removed;
    // Collected first, so that deleting does not disturb the directory walk.
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        std::error_code e;
        // A link to a folder is not treated as a folder, so remove_all() is not applied to it; it
        // fails the regular-file test below too and stays.
        const bool dir = entry.is_directory(e) && !entry.is_symlink(e);
        if (dir ? !is_session_folder_name(entry.path().filename().string())
                : !(is_raw_name(entry.path()) && entry.is_regular_file(e)))
            continue;
        if (dir)
            fs::remove_all(entry.path(), e);
        else
            fs::remove(entry.path(), e);
        // A failed deletion is logged and the rest still go, so one stuck file does not prevent
        // the session from starting.
        if (e)
            debug_print("analysis buffer: cannot delete " + entry.path().string() + ": " + e.message());
        else
            removed.push_back(entry.path());
    }
    return removed;
}

fs::path RotatingLinradWriter::current_path() const
{
    std::lock_guard guard(_files_lock);
    return file_path_.value_or(fs::path());
}

fs::path RotatingLinradWriter::_open_next()
{
    if (auto w = writer_.load()) {
        const fs::path closing = current_path();
        // The size is recorded before closing, for _bytes_of() to use. A memory file counts with
        // its whole capacity, since that much stays reserved however little was written.
        if (!closing.empty()) {
            const auto* ram = dynamic_cast<const RamLinradWriter*>(w.get());
            _file_bytes[_path_key(closing)] = in_ram && ram ? ram->capacity_bytes : w->size_bytes();
        }
    }
    close();
    // file_path_ still names the file just closed, so retention spares the newest recording. When
    // the action is to stop, this throws with no writer left, and later writes return 0.
    _enforce_limit();
    radio_iq_ram::release_deleted();
    std::shared_ptr<LinradWriter> next;
    if (in_ram)
        next = std::make_shared<RamLinradWriter>(folder, sampling_rate_hz, center_frequency_hz, num_channels, iq_bits,
                                                 name_prefix, ram_file_bytes(), _pooled);
    else
        next = std::make_shared<LinradWriter>(folder, sampling_rate_hz, center_frequency_hz, num_channels, iq_bits,
                                              name_prefix);
    // Opened before it is listed, so a failed open() adds no path to files_ or _unreported.
    const fs::path path = next->open();
    {
        std::lock_guard guard(_files_lock);
        files_.push_back(path);
        _unreported.push_back(path);
        file_path_ = path;
    }
    // Published last: a thread that sees the new writer finds its path already in the lists.
    writer_.store(std::move(next));
    return path;
}

std::int64_t RotatingLinradWriter::write(const Channels& channels)
{
    auto w = writer_.load();
    if (!w || channels.empty())
        return 0;
    const auto frames = static_cast<std::int64_t>(channels[0].size());
    // Decided before the block is written, so a block is not split between two files; a file can
    // therefore run over its length by up to one block.
    if (w->duration_seconds() >= file_seconds || !w->has_room_for(frames)) {
        _open_next();
        // _open_next() has replaced the writer, and the old one is closed and would return 0.
        w = writer_.load();
    }
    return w->write(channels);
}

void RotatingLinradWriter::close()
{
    // The exchange gives the writer to one caller, so two threads closing together do not both
    // close it.
    if (auto w = writer_.exchange(nullptr))
        w->close();
}

std::vector<fs::path> RotatingLinradWriter::take_new_files()
{
    std::lock_guard guard(_files_lock);
    // Leaves the list empty, so each path is handed out once.
    return std::exchange(_unreported, {});
}

std::vector<fs::path> RotatingLinradWriter::files() const
{
    std::lock_guard guard(_files_lock);
    return files_;
}

std::optional<fs::path> RotatingLinradWriter::file_path() const
{
    std::lock_guard guard(_files_lock);
    return file_path_;
}

std::int64_t RotatingLinradWriter::frames_on_disk() const
{
    // The local shared pointer keeps the writer alive if another thread rotates during the call.
    const auto w = writer_.load();
    return w ? w->frames_on_disk() : 0;
}

double RotatingLinradWriter::duration_seconds() const
{
    const auto w = writer_.load();
    return w ? w->duration_seconds() : 0.0;
}

// ---- RotatingLinradWriter: retention ------------------------------------------------------------------------

std::vector<fs::path> RotatingLinradWriter::_enforce_limit()
{
    // Deleting single files counts this session's files alone; the other actions count all
    // recordings below root_folder.
    return full_action == FULL_DELETE_FILE ? _enforce_over_session() : _enforce_over_destination();
}

// Asks whether the next file would still fit, not whether the limit is already passed. With a
// limit of 1000 and 900 used, a planned 100 fits and 101 does not.
bool RotatingLinradWriter::_needs_room(std::int64_t used, std::optional<std::int64_t> free_left) const
{
    const std::int64_t planned = in_ram ? ram_file_bytes() : planned_file_bytes();
    // If the free space could not be measured, the answer is false, so nothing is deleted on a
    // guess.
    if (use_free_space)
        return free_left && *free_left < planned + FREE_SPACE_RESERVE_BYTES;
    if (limit_bytes <= 0)
        return false;
    return used + planned > limit_bytes;
}

std::vector<fs::path> RotatingLinradWriter::_session_file_list()
{
    std::vector<fs::path> offered;
    if (session_files_) {
        try {
            for (const fs::path& p : session_files_())
                if (!p.empty())
                    offered.push_back(p);
        } catch (const std::exception& e) {
            debug_print(std::string("recording retention: no session list: ") + e.what());
            offered.clear();
        }
    }
    const auto current = file_path();
    // The offered list is trusted to describe this session only when it contains the current file;
    // otherwise the writer's own list is used.
    const bool has_current =
        current && !current->empty() &&
        std::any_of(offered.begin(), offered.end(), [&](const fs::path& p) { return _same_folder(p, *current); });
    std::vector<fs::path> chosen = has_current ? offered : files();
    // The offered list may still name files that were already deleted here, and their bytes must
    // not be counted again.
    std::erase_if(chosen, [&](const fs::path& p) { return _deleted.contains(_path_key(p)); });
    return chosen;
}

// Looks each size up once and remembers it. A file that cannot be measured counts as 0.
std::int64_t RotatingLinradWriter::_bytes_of(const fs::path& path)
{
    const std::string key = _path_key(path);
    if (const auto it = _file_bytes.find(key); it != _file_bytes.end())
        return it->second;
    std::int64_t size = 0;
    try {
        size = radio_iq_ram::path_getsize(path);
    } catch (const std::system_error&) {
        size = 0;
    }
    _file_bytes[key] = size;
    return size;
}

std::vector<fs::path> RotatingLinradWriter::_enforce_over_session()
{
    std::vector<fs::path> deleted;
    const std::vector<fs::path> list = _session_file_list();
    std::int64_t used = 0;
    for (const fs::path& p : list)
        used += _bytes_of(p);
    std::optional<std::int64_t> free = use_free_space ? free_bytes(root_folder) : std::nullopt;
    if (!_needs_room(used, free))
        return deleted;
    const fs::path current = file_path().value_or(fs::path());
    for (const fs::path& path : list) {
        if (!_needs_room(used, free))
            break;
        // Skips the newest file, which file_path_ still names. With a limit of 10, a planned 3 and
        // three files of 3, used 9 + 3 is too much; deleting the first gives 6 + 3, which fits.
        if (!current.empty() && _same_folder(path, current))
            continue;
        // Read before _delete(), which erases the remembered size.
        const std::int64_t size = _bytes_of(path);
        // A file still in use ends the pass, so newer files are not deleted ahead of an older one.
        // A failed deletion, by contrast, moves on to the next file.
        if (!_release(path))
            break;
        if (!_delete(path))
            continue;
        used -= size;
        deleted.push_back(path);
        // Measured again instead of calculated, since other programs use the same drive.
        if (use_free_space)
            free = free_bytes(root_folder);
    }
    if (!deleted.empty())
        _prune_empty_folders();
    return deleted;
}

std::vector<fs::path> RotatingLinradWriter::_enforce_over_destination()
{
    std::vector<fs::path> deleted;
    std::vector<Entry> entries = _existing_files();
    std::int64_t used = 0;
    for (const Entry& e : entries)
        used += e.bytes;
    std::optional<std::int64_t> free = use_free_space ? free_bytes(root_folder) : std::nullopt;
    if (!_needs_room(used, free))
        return deleted;
    if (full_action == FULL_STOP)
        throw IqWriterError(_full_message(used, free));
    // _take_oldest() removes what it returns from `entries`, so the loop ends even if the
    // deletions fail.
    while (_needs_room(used, free)) {
        const auto group = _take_oldest(entries);
        if (!group)
            break;
        for (const Group& g : *group) {
            if (g.is_directory) {
                std::error_code ec;
                fs::remove_all(g.path, ec);
                // A folder that is still present counts as not deleted, so its bytes stay in
                // `used`.
                if (!ec && fs::exists(g.path, ec))
                    ec = std::make_error_code(std::errc::no_such_file_or_directory);
                if (ec) {
                    debug_print("recording retention: cannot delete " + g.path.string() + ": " + ec.message());
                    continue;
                }
            } else if (!_release(g.path) || !_delete(g.path)) {
                continue;
            }
            used -= g.bytes;
            deleted.push_back(g.path);
        }
        if (use_free_space)
            free = free_bytes(root_folder);
    }
    if (!deleted.empty())
        _prune_empty_folders();
    return deleted;
}

// Picks the next thing to delete from a list sorted oldest first: a whole folder of an earlier
// session if sessions are to go, otherwise one file of the current folder. Returns nothing when
// only protected files are left.
std::optional<std::vector<RotatingLinradWriter::Group>> RotatingLinradWriter::_take_oldest(
    std::vector<Entry>& entries) const
{
    if (full_action == FULL_DELETE_SESSION) {
        for (const Entry& e : entries) {
            // A copy, because erase_if() below moves the entries and `e` no longer refers to the
            // same one.
            const fs::path dir = e.path.parent_path();
            if (_same_folder(dir, folder) || _same_folder(dir, root_folder))
                continue;
            std::int64_t sum = 0;
            const std::string key = _path_key(dir);
            // Removes all files of that folder from the list and adds up their bytes in the same
            // pass, so the caller can subtract the folder as one item.
            std::erase_if(entries, [&](const Entry& x) {
                if (_path_key(x.path.parent_path()) != key)
                    return false;
                sum += x.bytes;
                return true;
            });
            return std::vector<Group>{{dir, sum, true}};
        }
    }
    // Reached when no earlier session is left: the current session then gives up its own files,
    // oldest first, except the newest recording.
    const fs::path current = file_path().value_or(fs::path());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!_same_folder(it->path.parent_path(), folder))
            continue;
        if (!current.empty() && _same_folder(it->path, current))
            continue;
        Group g{it->path, it->bytes, false};
        entries.erase(it);
        return std::vector<Group>{g};
    }
    return std::nullopt;
}

// Asks the owner to let go of the file before deletion. Without a callback files count as
// released, and an exception counts as a refusal.
bool RotatingLinradWriter::_release(const fs::path& path)
{
    if (!release_file_)
        return true;
    bool released = false;
    try {
        released = release_file_(path);
    } catch (const std::exception& e) {
        debug_print("recording retention: cannot release " + path.string() + ": " + e.what());
        return false;
    }
    if (!released)
        debug_print("recording retention: " + path.string() + " is still being read");
    return released;
}

bool RotatingLinradWriter::_delete(const fs::path& path)
{
    if (radio_iq_ram::is_ram_path(path)) {
        radio_iq_ram::delete_(path);
    } else {
        std::error_code ec;
        fs::remove(path, ec);
        // A file that is already gone counts as deleted, so it leaves the accounting too.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            debug_print("recording retention: cannot delete " + path.string() + ": " + ec.message());
            return false;
        }
    }
    const std::string key = _path_key(path);
    _deleted.insert(key);
    _file_bytes.erase(key);
    return true;
}

std::string RotatingLinradWriter::_full_message(std::int64_t used, std::optional<std::int64_t> free_left) const
{
    // Units of 1e9 bytes with one decimal: 2340000000 gives "2.3".
    const auto gb = [](std::int64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); };
    const std::string planned = gb(planned_file_bytes());
    const std::string reason =
        use_free_space ? "the destination drive has " + gb(free_left.value_or(0)) +
                             " GB free, which is no longer room for a file of " + planned + " GB"
                       : "the data limit of " + gb(limit_bytes) + " GB is reached (" + gb(used) + " GB written)";
    return "Recording stopped: " + reason + ". The live analysis stops with it, because it reads what is recorded.";
}

std::vector<RotatingLinradWriter::Entry> RotatingLinradWriter::_existing_files() const
{
    struct Listed {
        fs::file_time_type mtime;
        std::string relative;
        fs::path path;
        std::int64_t size;
    };
    std::vector<Listed> listed;
    std::error_code ec;
    fs::recursive_directory_iterator it(root_folder, fs::directory_options::skip_permission_denied, ec);
    if (!ec) {
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::error_code e;
            if (!it->is_regular_file(e) || !is_raw_name(it->path()))
                continue;
            // A file whose time or size cannot be read, for instance because it has just been
            // deleted, is left out instead of ending the listing.
            const auto mtime = it->last_write_time(e);
            if (e)
                continue;
            const auto size = it->file_size(e);
            if (e)
                continue;
            listed.push_back({mtime, it->path().lexically_relative(root_folder).string(), it->path(),
                              static_cast<std::int64_t>(size)});
        }
    }
    // Oldest first, as _take_oldest() expects. Equal times are settled by the path, which keeps
    // the order the same from one call to the next.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return std::tie(a.mtime, a.relative, a.path, a.size) < std::tie(b.mtime, b.relative, b.path, b.size);
    });
    std::vector<Entry> out;
    out.reserve(listed.size());
    for (Listed& l : listed)
        out.push_back({std::move(l.path), l.size});
    return out;
}

void RotatingLinradWriter::_prune_empty_folders() const
{
    std::error_code ec;
    fs::directory_iterator it(root_folder, ec);
    if (ec)
        return;
    std::vector<fs::path> dirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        std::error_code e;
        // The current session folder is spared, since the next file is about to be created in it.
        if (it->is_directory(e) && !_same_folder(it->path(), folder))
            dirs.push_back(it->path());
    }
    for (const fs::path& d : dirs) {
        std::error_code e;
        // fs::remove() refuses a folder that is not empty, so one that gains a file after the
        // check survives.
        if (fs::is_empty(d, e) && !e)
            fs::remove(d, e);
    }
}

// ---- AsyncWriter -------------------------------------------------------------------------------------

struct AsyncWriter::Shared {
    // Guards the queue, its frame count, the error and both flags; `condition` announces changes
    // to them. The struct is shared by pointer with the thread, which may outlive the AsyncWriter.
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::pair<Payload, std::int64_t>> pending;
    // Frames waiting in the queue; the block being written is no longer included.
    std::int64_t pending_frames = 0;
    std::optional<IqWriterError> error;
    bool stopping = false;
    bool finished = false;  // the writer thread has ended
    // Guards the recycled buffers separately, so that returning one does not hold up the queue.
    std::mutex free_lock;
    std::deque<Payload> free;
    // Serialises the wrapped writer's writes and its close.
    std::mutex write_lock;
};

// max_frames reads `writer`, which must therefore be declared first. The minimum of 1 keeps the
// limit positive at a rate of zero.
AsyncWriter::AsyncWriter(std::unique_ptr<RotatingLinradWriter> w)
    : writer(std::move(w)),
      max_frames(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(static_cast<double>(writer->sampling_rate_hz) * BACKLOG_SECONDS))),
      shared_(std::make_shared<Shared>())
{
}

AsyncWriter::~AsyncWriter()
{
    // An exception leaving a destructor would end the program, so it is logged here.
    try {
        close();
    } catch (const std::exception& e) {
        debug_print(std::string("iq writer: ") + e.what());
    }
}

fs::path AsyncWriter::open()
{
    // Opened on the caller's thread, so a failure is thrown straight to the caller and no thread
    // is started.
    const fs::path path = writer->open();
    // The thread gets its own shared pointers and not `this`, which is what allows close() to
    // detach it. Assigning over a running std::thread ends the program, so open() must not be
    // called again before close().
    thread_ = std::thread(&AsyncWriter::_run, shared_, writer);
    pthread_setname_np(thread_.native_handle(), "iq_writer");
    return path;
}

// Copies the samples so that the caller can reuse its own memory as soon as write() returns. A
// recycled buffer avoids an allocation for each block.
AsyncWriter::Payload AsyncWriter::_copy_block(const Channels& channels)
{
    std::optional<Payload> recycled;
    {
        std::lock_guard guard(shared_->free_lock);
        if (!shared_->free.empty()) {
            recycled = std::move(shared_->free.front());
            shared_->free.pop_front();
        }
    }
    // Recycled only when the channel count and every length match; a buffer of another shape is
    // dropped, so the pool adapts when the block size changes.
    bool fits = recycled && recycled->size() == channels.size();
    for (std::size_t c = 0; fits && c < channels.size(); ++c)
        fits = (*recycled)[c].size() == channels[c].size();
    if (fits) {
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::copy(channels[c].begin(), channels[c].end(), (*recycled)[c].begin());
        return std::move(*recycled);
    }
    ++fresh_copies_;
    Payload payload;
    payload.reserve(channels.size());
    for (const auto& ch : channels)
        payload.emplace_back(ch.begin(), ch.end());
    return payload;
}

std::int64_t AsyncWriter::write(const Channels& channels)
{
    if (channels.empty())
        return 0;
    const auto frames = static_cast<std::int64_t>(channels[0].size());
    // Copied before the lock is taken, so the writer thread is not held up by it.
    Payload payload = _copy_block(channels);
    std::unique_lock lock(shared_->mutex);
    // a block larger than the whole backlog waits only for an empty queue
    const std::int64_t room = std::max(max_frames, frames);
    // Blocks the caller while the disk is behind, which bounds the memory in use. An error or
    // close() also ends the wait.
    shared_->condition.wait(lock, [&] {
        return shared_->pending_frames + frames <= room || shared_->error || shared_->stopping;
    });
    if (shared_->error) {
        IqWriterError e = std::move(*shared_->error);
        // The error is thrown once; later calls find `finished` set and return 0.
        shared_->error.reset();
        throw e;
    }
    if (shared_->stopping || shared_->finished)
        return 0;
    shared_->pending.emplace_back(std::move(payload), frames);
    shared_->pending_frames += frames;
    shared_->condition.notify_all();
    return frames;
}

void AsyncWriter::_run(std::shared_ptr<Shared> shared, std::shared_ptr<RotatingLinradWriter> writer)
{
    while (true) {
        std::unique_lock lock(shared->mutex);
        shared->condition.wait(lock, [&] { return !shared->pending.empty() || shared->stopping; });
        // Empty after the wait means that stopping is set, so blocks queued before close() are
        // still written before the thread ends.
        if (shared->pending.empty()) {
            shared->finished = true;
            shared->condition.notify_all();
            return;
        }
        auto [payload, frames] = std::move(shared->pending.front());
        shared->pending.pop_front();
        // Subtracted before the block is written, so one block more than the queue limit can be in
        // memory.
        shared->pending_frames -= frames;
        shared->condition.notify_all();
        // Released during the slow write, so callers can go on queueing.
        lock.unlock();

        std::optional<IqWriterError> failure;
        {
            Channels block;
            block.reserve(payload.size());
            // The block refers to the samples in `payload`, which must not be recycled until
            // write() has returned.
            for (const auto& ch : payload)
                block.emplace_back(ch);
            std::lock_guard write_guard(shared->write_lock);
            try {
                writer->write(block);
            } catch (const IqWriterError& e) {
                failure = e;
            } catch (const std::exception& e) {
                failure = IqWriterError(std::string("Recording failed: ") + e.what());
            }
        }
        // The failure is stored for the next write() call to throw. The queue is emptied because
        // the thread ends here and nobody else would take the blocks.
        if (failure) {
            lock.lock();
            shared->error = std::move(failure);
            shared->pending.clear();
            shared->pending_frames = 0;
            shared->finished = true;
            shared->condition.notify_all();
            return;
        }
        std::lock_guard guard(shared->free_lock);
        // The cap keeps spare buffers from piling up after a burst; any beyond it are freed.
        if (shared->free.size() < MAX_FREE_BUFFERS)
            shared->free.push_back(std::move(payload));
    }
}

void AsyncWriter::close()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->condition.notify_all();
    }
    if (thread_.joinable()) {
        std::unique_lock lock(shared_->mutex);
        // Waits for `finished` with a time limit, because join() has none and a stalled drive
        // would block shutdown.
        const bool done = shared_->condition.wait_for(lock, close_timeout, [&] { return shared_->finished; });
        lock.unlock();
        if (done) {
            thread_.join();
        } else {
            debug_print("iq writer: still writing at shutdown, abandoning the backlog");
            {
                std::lock_guard guard(shared_->mutex);
                // With the queue empty and stopping set, the detached thread ends after the block
                // it is writing.
                shared_->pending.clear();
                shared_->pending_frames = 0;
            }
            thread_.detach();
        }
    }
    // Waits for a write in progress, so the file is never closed under it.
    std::lock_guard write_guard(shared_->write_lock);
    // Does nothing if the file is already closed, so close() can be called again, as the
    // destructor does.
    writer->close();
}

}  // namespace radio_iq_writer
