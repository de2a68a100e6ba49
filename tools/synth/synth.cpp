/*
 * Turns the description of a recording into a file: write_recording checks it, has recording_head
 * make the bytes before the samples, and FileOut then encodes and writes the samples block by
 * block. A sample depends on nothing but the signal, the frame number and the channel (see ideal),
 * so blocks can be encoded side by side and still give the same bytes. The function expected goes
 * through the same values and the same rounding to give the floats that decoding should yield. RXW
 * files mix samples with block headers and go through write_rxw instead. Numbers are stored low
 * byte first by the put_ functions, which write into space that must already be there.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace synth {

namespace {

// 1970-01-01 as a Windows FILETIME, which counts steps of 100 ns from 1601: 11644473600 seconds
// times 10000000.
constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL;

// Rate code of a G33 block prefix, per sampling rate.
constexpr std::pair<std::int64_t, std::uint16_t> kG33RateCodes[] = {
    {20000, 6},     {24000, 7},     {32000, 9},     {40000, 12},    {50000, 15},    {64000, 19},
    {80000, 24},    {100000, 30},   {125000, 39},   {160000, 48},   {200000, 61},   {250000, 76},
    {320000, 97},   {400000, 122},  {500000, 152},  {640000, 195},  {800000, 244},  {1000000, 305},
    {1250000, 406}, {1600000, 488}, {2000000, 610}, {2500000, 813}, {3200000, 976}, {4000000, 1220},
};

// The SplitMix64 step: neighbouring inputs give unrelated outputs, and the unsigned arithmetic
// wraps by definition. Changing a constant changes the noise of every seed.
std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Gaussian value for one (frame, component), independent of every other one.
double gauss(std::uint64_t seed, std::int64_t frame, int component)
{
    // Each frame has eight slots, so components 0 to 7 never meet those of another frame: frame 0
    // component 7 is 7, frame 1 component 0 is 8. ideal uses 0 to 3 for the channels' own noise, 4
    // and 5 for shared noise and 6 for impulses.
    std::uint64_t h = splitmix(seed ^ splitmix(static_cast<std::uint64_t>(frame) * 8 + component));
    std::uint64_t h2 = splitmix(h);
    // The upper 53 bits are as many as a double holds exactly. The added 1 keeps the logarithm
    // below away from 0; the smallest value, 2^-53, limits the result to about 8.6 in magnitude.
    double u1 = (static_cast<double>(h >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
    double u2 = static_cast<double>(h2 >> 11) * 0x1.0p-53;
    // Box-Muller with the cosine half alone: the sine half would be a second value to remember,
    // and a call could then no longer stand by itself.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

int value_bytes(SampleKind kind)
{
    switch (kind) {
    case SampleKind::PCM_S8: case SampleKind::PCM_U8: return 1;
    case SampleKind::PCM_16: return 2;
    case SampleKind::PCM_24: return 3;
    case SampleKind::PCM_32: case SampleKind::FLOAT: return 4;
    case SampleKind::DOUBLE: return 8;
    case SampleKind::LINRAD_18: return 9;  // per group of four values
    }
    return 0;
}

// Rounds to the nearest step, halves away from zero, then clamps. With a scale of 32768, 1.0 would
// be 32768 and becomes 32767, while -1.0 fits as -32768.
std::int64_t quantise(double v, double scale, std::int64_t lo, std::int64_t hi)
{
    return std::clamp<std::int64_t>(std::llround(v * scale), lo, hi);
}

std::int64_t l18_word(double v) { return quantise(v, 131072.0, -131072, 131071); }

// A frame of one channel has two values and a packed group has four, so an odd frame would split a
// group. With two channels a frame fills a group and any span will do. Called for the whole
// recording by recording_head and for each block by encode.
void check_linrad18_span(const Signal& s, std::int64_t first, std::int64_t count)
{
    if (s.num_iq_channels == 1 && (first % 2 != 0 || count % 2 != 0))
        throw std::invalid_argument("packed 18-bit data of one channel holds frames in pairs");
}

// Calendar fields as people write them, with the full year and months from 1; micro is the part
// below the second, 0 to 999999.
struct Wall {
    int year, month, day, hour, minute, second, micro;
};

// The floor matters before 1970: half a second before the epoch becomes second -1 and 500000
// microseconds, where a plain cast would leave a negative rest. With `local` set, the time zone of
// the process applies.
Wall wall_clock(UtcTime t, bool local)
{
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    std::time_t tt = secs.time_since_epoch().count();
    std::tm tm{};
    if (local)
        localtime_r(&tt, &tm);
    else
        gmtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>((t - secs).count())};
}

// Text beyond 255 characters is cut. The arguments must match the pattern exactly, which is why
// callers cast 64-bit numbers to long long for %lld.
std::string fmt(const char* pattern, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, args...);
    return buf;
}

// MHz text whose value times 1e6, truncated, gives `hz` back.
std::string mhz_text(std::int64_t hz)
{
    // 7500000 gives "7.500000", trimmed to "7.5". Where the product read back falls just short of
    // the whole hertz, truncation would lose one; the added digits lift it by 0.0001 Hz, too
    // little to reach the next.
    std::string s = fmt("%.6f", static_cast<double>(hz) / 1e6);
    if (static_cast<std::int64_t>(std::strtod(s.c_str(), nullptr) * 1e6) != hz)
        s += "0001";
    while (s.back() == '0') s.pop_back();
    // A whole number of MHz loses its point too: "10.000000" becomes "10". The point also stops
    // the loop above from eating the zeros before it.
    if (s.back() == '.') s.pop_back();
    return s;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Copies exactly four characters and no terminator, so a shorter tag needs its blank, as in "fmt
// ".
void append_tag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Grows the buffer first, because put_u32 writes in place and does not extend it.
void append_u32(Bytes& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    put_u32(out, out.size() - 4, v);
}

// std::invalid_argument stands for a request that is refused, in contrast to the
// std::runtime_error of a failed write.
void require(bool ok, const std::string& why)
{
    if (!ok) throw std::invalid_argument(why);
}

void require_kind(const Recording& r, std::initializer_list<SampleKind> kinds, const char* format)
{
    require(std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end(),
            std::string(format) + " recordings cannot hold " + subtype_name(r.kind) + " samples");
}

// WAV stores 8-bit samples unsigned, so PCM_U8 is here and PCM_S8 is not.
constexpr std::initializer_list<SampleKind> kWavKinds = {SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_32,
                                                         SampleKind::PCM_U8, SampleKind::FLOAT, SampleKind::DOUBLE};

// Bytes of the samples of a whole recording.
std::uint64_t data_size(const Recording& r)
{
    // 48000 frames of one I/Q channel are 96000 values, or 192000 bytes as PCM_16.
    const auto values = static_cast<std::uint64_t>(r.signal.frames) * 2 * static_cast<std::uint64_t>(r.signal.num_iq_channels);
    if (r.kind == SampleKind::LINRAD_18)
        return values / 4 * 9;
    return values * static_cast<std::uint64_t>(value_bytes(r.kind));
}

// The largest size a RIFF size field holds.
constexpr std::uint64_t kRiffSizeLimit = 0xFFFFFFFFu;

// A WAV file's bytes before its samples: every chunk, and the data chunk's
// header for `field_size` bytes of samples; `appended_size` of them follow.
// A RIFF (not RF64) file whose sizes do not fit its fields is refused
// (std::invalid_argument) unless its master size is given.
Bytes wav_head(const WavParts& p, std::uint64_t field_size, std::uint64_t appended_size);

// The WAV head of a recording whose samples follow it.
Bytes wav_of(const Recording& r, std::vector<std::pair<std::string, Bytes>> chunks)
{
    require_kind(r, kWavKinds, "WAV");
    WavParts parts;
    parts.rf64 = r.rf64;
    parts.channels = 2 * r.signal.num_iq_channels;
    parts.sample_rate = r.signal.sampling_rate_hz;
    parts.kind = r.kind;
    parts.chunks = std::move(chunks);
    // A RIFF file's size field holds at most 4 GiB: a longer recording is
    // written as RF64, whether asked for or not.
    const std::uint64_t data = data_size(r);
    // The trial head with sizes of 0 cannot run into the limit itself. The RIFF size leaves out
    // the file's first 8 bytes: with no extra chunks the head is 44 bytes, so more than 4294967259
    // bytes of samples switch to RF64.
    if (!parts.rf64 && wav_head(parts, 0, 0).size() - 8 + data > kRiffSizeLimit)
        parts.rf64 = true;
    return wav_head(parts, data, data);
}

// Frames encoded and written at a time: memory stays the same for any length.
constexpr std::int64_t kBlockFrames = 1 << 16;

// Output file whose failures throw with the path in the message. Call close at the end: a failed
// flush in the destructor would go unnoticed.
class FileOut {
public:
    explicit FileOut(const std::filesystem::path& path) : path_(path), f_(path, std::ios::binary | std::ios::trunc)
    {
        if (!f_) throw std::runtime_error("cannot write " + path.string());
    }
    void write(const Bytes& bytes)
    {
        f_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f_) throw std::runtime_error("cannot write " + path_.string());
    }
    // Frames [first, first + count) of the recording's signal, block by
    // block: a few blocks are encoded side by side, then written in order.
    void samples(const Recording& r, SampleKind kind, std::int64_t first, std::int64_t count)
    {
        // hardware_concurrency may give 0, which becomes 1. The upper limit bounds memory: at most
        // eight encoded blocks are held, 2 MiB each for two channels of DOUBLE.
        const std::int64_t threads = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::future<Bytes>> batch;
        for (std::int64_t done = 0; done < count;) {
            batch.clear();
            // done and n are captured by value because the loop changes them before a task may
            // run. The rest is captured by reference, which holds because the futures of
            // std::async wait for their tasks when destroyed, even if an exception leaves this
            // function.
            for (std::int64_t t = 0; t < threads && done < count; ++t, done += kBlockFrames) {
                // The last block takes the rest: 100000 frames make blocks of 65536 and 34464.
                const std::int64_t n = std::min(kBlockFrames, count - done);
                // A recording of a single block is encoded on the calling thread, inside get
                // below, and starts no thread.
                if (count <= kBlockFrames)
                    batch.push_back(std::async(std::launch::deferred, [&, done, n] { return encode(r.signal, kind, first + done, n); }));
                else
                    batch.push_back(std::async(std::launch::async, [&, done, n] { return encode(r.signal, kind, first + done, n); }));
            }
            // The order of the futures, not the order in which tasks finish, sets the order in the
            // file. An exception from encode comes out of get here.
            for (auto& block : batch)
                write(block.get());
        }
    }
    void close()
    {
        // Closing writes what is still buffered, so a full disk may show up only now.
        f_.close();
        if (!f_) throw std::runtime_error("cannot write " + path_.string());
    }

private:
    std::filesystem::path path_;
    std::ofstream f_;
};

// The chunk holds the exponent, not the rate: 500000 gives 2 and 2000000 gives 4. The special rate
// 1600000 shares code 5 with 4000000.
std::uint32_t rcvr_rate_index(std::int64_t rate)
{
    if (rate == 1600000) return 5;  // Jaguar
    for (std::uint32_t i = 0; i < 32; ++i)
        if ((125000LL << i) == rate) return i;
    throw std::invalid_argument("an rcvr chunk holds only rates of 125000 times a power of two");
}

// Layout: a head of 4096 bytes; for each block a prefix of 32 bytes, the samples and a suffix of
// 104 bytes; then an end block with the frame and byte counts of all blocks.
void write_rxw(FileOut& out, const Recording& r)
{
    require_kind(r, {SampleKind::PCM_32}, "WiNRADiO RXW");
    require(r.signal.num_iq_channels == 1, "RXW recordings hold one I/Q channel");
    require(r.rxw_frames_per_block > 0, "RXW blocks need frames");
    // No rate in the table has code 0, so 0 left after the loop means that the rate was not found.
    std::uint16_t code = 0;
    for (auto [rate, c] : kG33RateCodes)
        if (rate == r.signal.sampling_rate_hz) code = c;
    require(code != 0, "no G33 rate code for this sampling rate");

    // the size of the blocks part, which the header gives, is known beforehand
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
    // Starts with the length of the head, so the final sum is also the place in the file where the
    // end block begins.
    std::uint64_t size = 4096;
    std::int64_t done = 0;
    // The body runs at least once, so a recording without frames still gets one empty block and
    // the count less one in the end block cannot wrap. 2500 frames in blocks of 1000 give 1000,
    // 1000 and 500.
    do {
        const std::int64_t n = std::min(r.rxw_frames_per_block, r.signal.frames - done);
        table.emplace_back(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n * 8));
        size += 32 + static_cast<std::uint64_t>(n) * 8 + 104;
        done += n;
    } while (done < r.signal.frames);

    Bytes head(4096, 0);
    std::memcpy(head.data(), "RDX\0", 4);
    put_u32(head, 4, 2374310122U);
    put_u64(head, 64, size);
    out.write(head);
    // From here on, done is the offset of the current block, in a second pass over the same sizes.
    done = 0;
    for (auto [frames, bytes] : table) {
        const std::int64_t n = frames;
        Bytes prefix(32, 0);
        put_u16(prefix, 8, code);
        put_u32(prefix, 20, frames);
        put_u32(prefix, 24, bytes);
        out.write(prefix);
        // first_frame shifts the place in the signal but not the time stamp below: r.start is the
        // time of the first frame written.
        out.samples(r, SampleKind::PCM_32, r.first_frame + done, n);
        Bytes suffix(104, 0);
        // The time of the block's first frame. Multiplying before dividing keeps the microseconds:
        // frame 1000 at 20000 Hz is 50000 microseconds after the start.
        auto t = r.start + std::chrono::microseconds{done * 1000000 / r.signal.sampling_rate_hz};
        // Microseconds times 10 are steps of 100 ns, moved from 1970 to the origin of FILETIME.
        put_u64(suffix, 12, static_cast<std::uint64_t>(t.time_since_epoch().count() * 10 + kFiletimeUnixEpoch));
        put_u32(suffix, 32, static_cast<std::uint32_t>(r.center_frequency_hz));
        out.write(suffix);
        done += n;
    }
    Bytes end_block(88, 0);
    // The count less one, which is the index of the last block: three blocks store 2.
    put_u32(end_block, 56, static_cast<std::uint32_t>(table.size() - 1));
    for (auto [frames, bytes] : table) {
        append_u32(end_block, frames);
        append_u32(end_block, bytes);
    }
    out.write(end_block);
}

}  // namespace

std::string subtype_name(SampleKind kind)
{
    switch (kind) {
    case SampleKind::PCM_S8: return "PCM_S8";
    case SampleKind::PCM_16: return "PCM_16";
    case SampleKind::PCM_24: return "PCM_24";
    case SampleKind::PCM_32: return "PCM_32";
    case SampleKind::PCM_U8: return "PCM_U8";
    case SampleKind::FLOAT: return "FLOAT";
    case SampleKind::DOUBLE: return "DOUBLE";
    case SampleKind::LINRAD_18: return "LINRAD_18";
    }
    return {};
}

// Compares with subtype_name so that the spelling is kept in one place. A new kind must also join
// this list, or it cannot be chosen by name.
std::optional<SampleKind> kind_from_name(const std::string& name)
{
    for (auto k : {SampleKind::PCM_S8, SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_32, SampleKind::PCM_U8,
                   SampleKind::FLOAT, SampleKind::DOUBLE, SampleKind::LINRAD_18})
        if (subtype_name(k) == name) return k;
    return std::nullopt;
}

// The match is exact, case included. These names appear again in the usage text of the command
// line program, so change both together.
std::optional<Format> format_from_name(const std::string& name)
{
    static const std::pair<const char*, Format> names[] = {
        {"rcvr", Format::Rcvr},         {"auxi-xml", Format::AuxiXml},       {"auxi164", Format::Auxi164},
        {"auxi72", Format::Auxi72},     {"sdrpp", Format::SdrPlusPlus},      {"sdrconnect", Format::SdrConnect},
        {"sdrsharp", Format::SdrSharp}, {"sdrsharp-time", Format::SdrSharpTime}, {"linrad", Format::Linrad},
        {"gqrx", Format::Gqrx},         {"iq", Format::Iq},                  {"ddc", Format::Ddc},
        {"rxw", Format::Rxw},           {"p22", Format::P22}};
    for (auto [n, f] : names)
        if (name == n) return f;
    return std::nullopt;
}

// The signal before any rounding: tones, then each channel's own noise, shared noise and impulses,
// added up. It keeps no state between calls, which lets blocks start at any frame and run on
// several threads.
std::complex<double> ideal(const Signal& s, std::int64_t frame, int channel)
{
    std::complex<double> v{};
    double t = static_cast<double>(frame) / static_cast<double>(s.sampling_rate_hz);
    // A tone with a negative channel number goes into every channel.
    for (const Tone& tone : s.tones) {
        if (tone.channel >= 0 && tone.channel != channel) continue;
        // frame-exact phase: reduce the cycle count before multiplying by 2 pi
        double cycles = tone.frequency_hz * t;
        // Leaves a fraction from 0 up to 1, for negative offsets as well: -0.25 cycles becomes
        // 0.75, the same angle. Without it, the large angles of late frames would lose precision.
        cycles -= std::floor(cycles);
        v += std::polar(tone.amplitude, 2.0 * std::numbers::pi * cycles + tone.phase_rad);
    }
    if (s.noise_rms > 0.0)
        v += std::complex<double>(s.noise_rms * gauss(s.seed, frame, 2 * channel),
                                  s.noise_rms * gauss(s.seed, frame, 2 * channel + 1));
    // The component numbers do not depend on the channel, so both channels compute the same value;
    // channel 1 then takes it multiplied by shared_noise_b.
    if (s.shared_noise_rms > 0.0) {
        // components 4 and 5: apart from every channel's own noise
        const std::complex<double> n(s.shared_noise_rms * gauss(s.seed, frame, 4),
                                     s.shared_noise_rms * gauss(s.seed, frame, 5));
        v += channel == 1 ? n * s.shared_noise_b : n;
    }
    // Half a period in: every 100 frames means frames 50, 150, 250. The count uses the signal's
    // frame number, so a recording with a later first_frame keeps the same pattern.
    if (s.impulse_every > 0 && frame % s.impulse_every == s.impulse_every / 2) {
        // component 6: a phase of its own for every impulse
        const double phase = std::numbers::pi * gauss(s.seed, frame, 6);
        // The magnitude is the same each time; the phase alone changes, and both channels get the
        // same one.
        v += std::polar(s.impulse_amplitude, phase);
    }
    return v;
}

Bytes encode(const Signal& s, SampleKind kind, std::int64_t first, std::int64_t count)
{
    const int values_per_frame = 2 * s.num_iq_channels;
    std::vector<double> v(static_cast<std::size_t>(count * values_per_frame));
    for (std::int64_t f = 0; f < count; ++f)
        for (int c = 0; c < s.num_iq_channels; ++c) {
            auto z = ideal(s, first + f, c);
            v[f * values_per_frame + 2 * c] = z.real();
            v[f * values_per_frame + 2 * c + 1] = z.imag();
        }

    Bytes out;
    // Nine bytes for four values: the upper 16 bits of each, then one byte with the four pairs of
    // low bits.
    if (kind == SampleKind::LINRAD_18) {
        check_linrad18_span(s, first, count);
        out.resize(v.size() / 4 * 9);
        for (std::size_t g = 0; g < v.size() / 4; ++g) {
            std::uint8_t low = 0;
            for (int k = 0; k < 4; ++k) {
                std::int64_t w = l18_word(v[4 * g + k]);
                // The shift keeps the sign, and 18 bits less 2 fit a 16-bit word. For w = -5 the
                // word is -2 and the low bits are 3, and -2 * 4 + 3 gives -5 again.
                put_u16(out, 9 * g + 2 * k, static_cast<std::uint16_t>(static_cast<std::int16_t>(w >> 2)));
                // The first value's bits go to the top of the byte (shift 6), the fourth's to the
                // bottom (shift 0).
                low = static_cast<std::uint8_t>(low | ((w & 3) << (6 - 2 * k)));
            }
            out[9 * g + 8] = low;
        }
        return out;
    }
    const int width = value_bytes(kind);
    out.resize(v.size() * width);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint8_t* p = out.data() + i * width;
        switch (kind) {
        case SampleKind::PCM_S8: p[0] = static_cast<std::uint8_t>(quantise(v[i], 128.0, -128, 127)); break;
        // Unsigned samples have their zero at 128: -1.0 becomes 0 and 1.0, after clamping, 255.
        case SampleKind::PCM_U8: p[0] = static_cast<std::uint8_t>(quantise(v[i], 128.0, -128, 127) + 128); break;
        case SampleKind::PCM_16: put_u16(out, i * 2, static_cast<std::uint16_t>(quantise(v[i], 32768.0, -32768, 32767))); break;
        case SampleKind::PCM_24: {
            // The unsigned cast gives two's complement, of which the low three bytes are the
            // 24-bit value: -1 is stored as FF FF FF.
            auto c = static_cast<std::uint32_t>(quantise(v[i], 8388608.0, -8388608, 8388607));
            p[0] = c & 0xFF; p[1] = (c >> 8) & 0xFF; p[2] = (c >> 16) & 0xFF;
            break;
        }
        case SampleKind::PCM_32:
            put_u32(out, i * 4, static_cast<std::uint32_t>(quantise(v[i], 2147483648.0, INT32_MIN, INT32_MAX)));
            break;
        case SampleKind::FLOAT: {
            // Floating-point kinds are not clamped, so amplitudes above 1 stay as they are.
            float f = static_cast<float>(v[i]);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put_u32(out, i * 4, bits);
            break;
        }
        case SampleKind::DOUBLE: put_f64(out, i * 8, v[i]); break;
        case SampleKind::LINRAD_18: break;
        }
    }
    return out;
}

// What decoding the bytes of encode to floats should give, in the same order: each value is
// rounded and clamped as there, then scaled back. The two switches must change together.
std::vector<float> expected(const Signal& s, SampleKind kind, std::int64_t first, std::int64_t count)
{
    const int values_per_frame = 2 * s.num_iq_channels;
    std::vector<float> out(static_cast<std::size_t>(count * values_per_frame));
    for (std::int64_t f = 0; f < count; ++f)
        for (int c = 0; c < s.num_iq_channels; ++c) {
            auto z = ideal(s, first + f, c);
            for (int q = 0; q < 2; ++q) {
                double v = q ? z.imag() : z.real();
                float r = 0;
                switch (kind) {
                case SampleKind::PCM_S8: r = static_cast<float>(quantise(v, 128.0, -128, 127)) * 0x1.0p-7f; break;
                // Undoes the offset of 128: the stored byte over 128, less 1, so byte 128 gives 0.
                case SampleKind::PCM_U8: r = static_cast<float>(quantise(v, 128.0, -128, 127) + 128) * 0x1.0p-7f - 1.0f; break;
                case SampleKind::PCM_16: r = static_cast<float>(quantise(v, 32768.0, -32768, 32767)) * 0x1.0p-15f; break;
                case SampleKind::PCM_24: r = static_cast<float>(quantise(v, 8388608.0, -8388608, 8388607)) * 0x1.0p-23f; break;
                case SampleKind::PCM_32:
                    r = static_cast<float>(static_cast<double>(quantise(v, 2147483648.0, INT32_MIN, INT32_MAX)) * 0x1.0p-31);
                    break;
                case SampleKind::FLOAT: case SampleKind::DOUBLE: r = static_cast<float>(v); break;
                // The word moves up six bits, and 32 puts it in the middle of its step. The
                // largest word, 131071, becomes 8388576 * 2^-31, about 1/256.
                case SampleKind::LINRAD_18: r = static_cast<float>(l18_word(v) * 64 + 32) * 0x1.0p-31f; break;
                }
                out[f * values_per_frame + 2 * c + q] = r;
            }
        }
    return out;
}

// The file's own name where none is given. For formats such as gqrx, whose files here have no
// head, it is the one place that holds frequency, rate and time.
std::string default_file_name(const Recording& r)
{
    const bool local = r.local_time_names;
    const Wall w = wall_clock(r.start, local);
    const std::int64_t cf = r.center_frequency_hz;
    switch (r.format) {
    case Format::Rcvr: return fmt("perseus_%lldHz_%04d%02d%02d_%02d%02d%02d.wav", (long long)cf, w.year, w.month, w.day, w.hour, w.minute, w.second);
    case Format::AuxiXml: return fmt("sdrconsole_%lld.wav", (long long)cf);
    case Format::Auxi164: return fmt("winrad_%lld.wav", (long long)cf);
    case Format::Auxi72: return fmt("spectravue_%lld.wav", (long long)cf);
    case Format::SdrPlusPlus:
        return fmt("baseband_%lldHz_%02d-%02d-%02d_%02d-%02d-%04d.wav", (long long)cf, w.hour, w.minute, w.second, w.day, w.month, w.year);
    case Format::SdrConnect:
        return fmt("SDRconnect_IQ_%04d%02d%02d_%02d%02d%02d_%lldHz.wav", w.year, w.month, w.day, w.hour, w.minute, w.second, (long long)cf);
    case Format::SdrSharp: {
        const Wall u = wall_clock(r.start, false);  // these names always carry UTC
        return fmt("SDRSharp_%04d%02d%02d_%02d%02d%02dZ_%lldHz_IQ.wav", u.year, u.month, u.day, u.hour, u.minute, u.second, (long long)cf);
    }
    case Format::SdrSharpTime: return fmt("%02d-%02d-%02d_%lldHz.wav", w.hour, w.minute, w.second, (long long)cf);
    case Format::Linrad: return fmt("linrad_%lld.raw", (long long)cf);
    case Format::Gqrx:
        return fmt("gqrx_%04d%02d%02d_%02d%02d%02d_%lld_%lld_fc.raw", w.year, w.month, w.day, w.hour, w.minute, w.second,
                   (long long)cf, (long long)r.signal.sampling_rate_hz);
    case Format::Iq: {
        // The words are picked by the kind's number, so their order must follow that of
        // SampleKind. The last entry keeps the index in range for packed 18-bit data until
        // recording_head refuses it.
        static const char* words[] = {"pcms8", "pcm16", "pcm24", "pcms32", "pcmu8", "float", "double", ""};
        return fmt("iq_%s_ch%d_cf%lld_sr%lld_dt%04d%02d%02d-%02d%02d%02d%s.raw", words[static_cast<int>(r.kind)],
                   r.signal.num_iq_channels, (long long)cf, (long long)r.signal.sampling_rate_hz, w.year, w.month, w.day,
                   w.hour, w.minute, w.second, local ? "" : "z");
    }
    case Format::Ddc:
        // 7000000 Hz on 2024-03-15 at 18:00:00 gives G33DDC-7MHz_24-03-15_18'00'00.ddc.
        return "G33DDC-" + mhz_text(cf) + fmt("MHz_%02d-%02d-%02d_%02d'%02d'%02d.ddc", w.year % 100, w.month, w.day, w.hour, w.minute, w.second);
    case Format::Rxw: return fmt("g33_%lld.rxw", (long long)cf);
    case Format::P22: return fmt("rec_%lld.p22", (long long)cf);
    }
    return {};
}

// All six numbers must be there, with or without a fraction of a second; text after them, such as
// a final Z, is ignored.
std::optional<UtcTime> parse_utc(const char* text)
{
    std::tm tm{};
    double sec = 0;
    if (std::sscanf(text, "%d-%d-%dT%d:%d:%lf", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &sec) != 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // tm holds whole seconds, so the seconds stay out of it and are added below with their
    // fraction.
    tm.tm_sec = 0;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    const std::time_t t = timegm(&tm);
    // The added half rounds to the nearest microsecond; plain truncation could lose one where the
    // decimal fraction has no exact double.
    return UtcTime{std::chrono::microseconds{static_cast<std::int64_t>(t) * 1000000 +
                                             static_cast<std::int64_t>(sec * 1e6 + 0.5)}};
}

Bytes linrad_file_header(const Recording& r)
{
    require_kind(r, {SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_U8, SampleKind::FLOAT, SampleKind::LINRAD_18}, "Linrad");
    // The kinds and the second channel add bits to this base, PCM_16 none: PCM_24 with two
    // channels gives 36 | 9 | 2 = 47.
    std::uint32_t flags = 36;  // IQ_DATA | DIGITAL_IQ
    if (r.kind == SampleKind::PCM_24) flags |= 9;
    if (r.kind == SampleKind::PCM_U8) flags |= 8;
    if (r.kind == SampleKind::FLOAT) flags |= 64;
    if (r.kind == SampleKind::LINRAD_18) flags |= 1;
    if (r.signal.num_iq_channels == 2) flags |= 2;
    // Seconds since 1970 with the microseconds as a fraction; the frequency is passed in MHz.
    double start = static_cast<double>(r.start.time_since_epoch().count()) / 1e6;
    return linrad_header(start, static_cast<double>(r.center_frequency_hz) / 1e6, flags,
                         static_cast<std::uint32_t>(r.signal.num_iq_channels), static_cast<std::uint32_t>(r.signal.sampling_rate_hz));
}

// The bytes ahead of the samples, empty for gqrx and iq, which are bare samples. Limits of a
// format on kind, rate and channels are checked here, so write_recording can call it before it
// opens the file.
Bytes recording_head(const Recording& r)
{
    const auto start_s = std::chrono::floor<std::chrono::seconds>(r.start).time_since_epoch().count();
    // Times inside a file are UTC, even where local_time_names puts local time into its name.
    const Wall u = wall_clock(r.start, false);
    Bytes head;

    switch (r.format) {
    case Format::Rcvr:
        head = wav_of(r, {{"rcvr", rcvr_chunk_body(static_cast<std::uint32_t>(r.center_frequency_hz),
                                                  rcvr_rate_index(r.signal.sampling_rate_hz),
                                                  static_cast<std::uint32_t>(start_s))}});
        break;
    case Format::AuxiXml: {
        int bits = value_bytes(r.kind) * 8;
        head = wav_of(r, {{"auxi", auxi_xml_body(r.center_frequency_hz, r.signal.sampling_rate_hz,
                                                fmt("%02d-%02d-%04d %02d:%02d:%02d", u.day, u.month, u.year, u.hour, u.minute, u.second),
                                                bits)}});
        break;
    }
    case Format::Auxi164: case Format::Auxi72:
        head = wav_of(r, {{"auxi", auxi_fixed_body(r.format == Format::Auxi164 ? 164 : 72, u.year, u.month, u.day, u.hour,
                                                  u.minute, u.second, u.micro / 1000,
                                                  static_cast<std::uint32_t>(r.center_frequency_hz))}});
        break;
    case Format::SdrPlusPlus: case Format::SdrConnect: case Format::SdrSharp: case Format::SdrSharpTime:
        // No chunk besides the format and the data: the frequency and the start time of these
        // recordings stand in the file name alone.
        head = wav_of(r, {});
        break;
    case Format::Ddc:
        head = wav_of(r, {});
        break;
    case Format::Linrad:
        head = linrad_file_header(r);
        // encode checks each block as well, but by then the head would already be in the file.
        if (r.kind == SampleKind::LINRAD_18)
            check_linrad18_span(r.signal, r.first_frame, r.signal.frames);
        break;
    case Format::Gqrx:
        require_kind(r, {SampleKind::FLOAT}, "gqrx");
        require(r.signal.num_iq_channels == 1, "gqrx recordings hold one I/Q channel");
        break;
    case Format::Iq:
        require(r.kind != SampleKind::LINRAD_18, "iq_ names have no word for packed 18-bit data");
        break;
    case Format::Rxw:
        throw std::invalid_argument("WiNRADiO RXW recordings are blocks, not a head and samples");
    case Format::P22: {
        require_kind(r, {SampleKind::PCM_32}, "P22");
        // Looks for the power of two: 1000000 Hz gives 2. A rate that is not found leaves 32,
        // which the check below refuses.
        std::uint32_t index = 0;
        while (index < 32 && (250000LL << index) != r.signal.sampling_rate_hz) ++index;
        require(index < 32, "P22 rates are 250000 times a power of two");
        // The two comparisons become 0 or 1, and as write_recording admits one or two channels,
        // exactly one flag is set.
        head = p22_header(static_cast<std::uint32_t>(start_s), r.signal.num_iq_channels == 1,
                          r.signal.num_iq_channels == 2, index, static_cast<double>(r.center_frequency_hz));
        break;
    }
    }
    return head;
}

std::filesystem::path write_recording(const std::filesystem::path& folder, const Recording& r)
{
    // These checks come first because later code divides by the rate and sizes its buffers from
    // the channel and frame counts.
    require(r.signal.sampling_rate_hz > 0, "the sampling rate must be above 0");
    require(r.signal.num_iq_channels == 1 || r.signal.num_iq_channels == 2, "one or two I/Q channels");
    require(r.signal.frames >= 0, "the frame count must not be negative");
    std::filesystem::path dir = folder;
    if (r.format == Format::SdrSharpTime) {
        // The day's folder uses the same clock as the time in the file name, so the two agree
        // around midnight.
        const Wall w = wall_clock(r.start, r.local_time_names);
        dir /= fmt("%04d_%02d_%02d", w.year, w.month, w.day);
    }
    std::filesystem::create_directories(dir);
    // A given name replaces the file name alone; the day's folder above still applies.
    const std::filesystem::path path = dir / (r.file_name.empty() ? default_file_name(r) : r.file_name);
    // The head is made first, so a refused recording leaves no file; then the
    // samples are written block by block.
    const bool rxw = r.format == Format::Rxw;
    if (rxw)
        require_kind(r, {SampleKind::PCM_32}, "WiNRADiO RXW");
    const Bytes head = rxw ? Bytes{} : recording_head(r);
    FileOut out(path);
    if (rxw) {
        write_rxw(out, r);
    } else {
        out.write(head);
        out.samples(r, r.kind, r.first_frame, r.signal.frames);
    }
    // Closed before returning, so the path is handed out only after the last bytes were accepted.
    out.close();
    return path;
}

// This and the functions below write over bytes that must already exist: b has to reach at least
// to the end of the field. Shifting gives the same byte order on any machine.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_f64(Bytes& b, std::size_t at, double v)
{
    // Copies the bit pattern; a conversion would store the rounded number instead.
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put_u64(b, at, bits);
}

// rate_index is the code from rcvr_rate_index, not a rate in Hz, and time_start is in whole
// seconds since 1970.
Bytes rcvr_chunk_body(std::uint32_t center_hz, std::uint32_t rate_index, std::uint32_t time_start)
{
    Bytes b(12, 0);
    put_u32(b, 0, center_hz);
    put_u32(b, 4, rate_index);
    put_u32(b, 8, time_start);
    return b;
}

// Both sizes in use, 164 and 72, have the same fields and differ in the zeros after them. The size
// must be at least 36 to hold the frequency.
Bytes auxi_fixed_body(std::size_t size, int year, int month, int day, int hour, int minute, int second, int millis,
                      std::uint32_t center_hz)
{
    Bytes b(size, 0);
    put_u16(b, 0, static_cast<std::uint16_t>(year));
    put_u16(b, 2, static_cast<std::uint16_t>(month));
    // The date has the layout of a Windows SYSTEMTIME; bytes 4 and 5, its day of the week, stay 0,
    // as do bytes 16 to 31 before the frequency.
    put_u16(b, 6, static_cast<std::uint16_t>(day));
    put_u16(b, 8, static_cast<std::uint16_t>(hour));
    put_u16(b, 10, static_cast<std::uint16_t>(minute));
    put_u16(b, 12, static_cast<std::uint16_t>(second));
    put_u16(b, 14, static_cast<std::uint16_t>(millis));
    put_u32(b, 32, center_hz);
    return b;
}

Bytes auxi_xml_body(std::int64_t center_hz, std::int64_t rate, const std::string& utc_text, int bits_per_sample)
{
    // The values go in without escaping, so utc_text must hold no quotes or markup; recording_head
    // passes digits, dashes, colons and a blank.
    return auxi_xml_text("\n<SDR-XML-Root><Definition RadioCenterFreq=\"" + std::to_string(center_hz) + "\" SampleRate=\"" +
                         std::to_string(rate) + "\" UTC=\"" + utc_text + "\" BitsPerSample=\"" +
                         std::to_string(bits_per_sample) + "\"></Definition></SDR-XML-Root>\n");
}

// Puts the XML declaration in front, so pass the text without one. A character beyond ASCII would
// come out as one wrong character for each of its bytes.
Bytes auxi_xml_text(const std::string& xml)
{
    Bytes b;
    for (unsigned char c : "<?xml version=\"1.0\"?>" + xml) {  // ASCII text: UTF-16LE is the byte and a zero
        b.push_back(c);
        b.push_back(0);
    }
    return b;
}

namespace {

// The total is known only when all chunks are in place, so the size fields at the front are
// written as zeros and filled in at the end.
Bytes wav_head(const WavParts& p, std::uint64_t field_size, std::uint64_t appended_size)
{
    const int width = value_bytes(p.kind);
    Bytes fmt_body(16, 0);
    // Tag 3 is floating point, 1 is integer PCM; a given format_tag overrides both.
    put_u16(fmt_body, 0, p.format_tag.value_or((p.kind == SampleKind::FLOAT || p.kind == SampleKind::DOUBLE) ? 3 : 1));
    put_u16(fmt_body, 2, static_cast<std::uint16_t>(p.channels));
    put_u32(fmt_body, 4, static_cast<std::uint32_t>(p.sample_rate));
    // Bytes a second, then bytes a frame: 48000 Hz, two channels and 16 bits give 192000 and 4.
    put_u32(fmt_body, 8, static_cast<std::uint32_t>(p.sample_rate * p.channels * width));
    put_u16(fmt_body, 12, static_cast<std::uint16_t>(p.channels * width));
    put_u16(fmt_body, 14, static_cast<std::uint16_t>(width * 8));

    Bytes out;
    append_tag(out, p.rf64 ? "RF64" : "RIFF");
    append_u32(out, 0);
    append_tag(out, "WAVE");
    std::size_t ds64_at = 0;
    if (p.rf64) {
        append_tag(out, "ds64");
        // 28 bytes are three 64-bit numbers (file size, data size, frames) and a 32-bit table
        // length, which stays 0.
        append_u32(out, 28);
        // Kept as a position, not a pointer, because the buffer may move as it grows.
        ds64_at = out.size();
        out.resize(out.size() + 28, 0);
    }
    auto chunk = [&](const std::string& id, const Bytes& body) {
        append_tag(out, id.c_str());
        append_u32(out, static_cast<std::uint32_t>(body.size()));
        append(out, body);
    };
    chunk("fmt ", fmt_body);
    for (const auto& [id, body] : p.chunks) chunk(id, body);
    if (p.with_data) {
        append_tag(out, "data");
        // All ones tell an RF64 reader to take the size from the ds64 chunk.
        append_u32(out, p.rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(field_size));
    }
    // Counts the samples that the caller will write after this head, though they are not in the
    // buffer.
    const std::uint64_t total = out.size() + appended_size;
    if (!p.rf64 && !p.master_size && (total - 8 > kRiffSizeLimit || field_size > kRiffSizeLimit))
        throw std::invalid_argument("a RIFF file holds at most 4 GiB; this one needs RF64");
    if (p.rf64) {
        put_u64(out, ds64_at, total - 8);
        put_u64(out, ds64_at + 8, field_size);
        // Frames: the bytes of the samples over the bytes of one frame.
        put_u64(out, ds64_at + 16, field_size / static_cast<std::uint64_t>(p.channels * width));
    }
    // A given master_size is written as it is, even where it differs from the real size.
    put_u32(out, 4, p.master_size.value_or(p.rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(total - 8)));
    return out;
}

}  // namespace

// The whole file in memory, for data given as bytes. Without with_data, both the data chunk's
// header and its bytes are left out and not counted in the size.
Bytes wav_bytes(const WavParts& p)
{
    Bytes out = wav_head(p, p.data.size(), p.with_data ? p.data.size() : 0);
    if (p.with_data)
        append(out, p.data);
    return out;
}

Bytes linrad_header(double start_seconds, double center_mhz, std::uint32_t flags, std::uint32_t channels, std::uint32_t rate)
{
    Bytes b(41, 0);
    put_u32(b, 0, 0xFFFFFFFFU);
    put_f64(b, 4, start_seconds);
    put_f64(b, 12, center_mhz);
    put_u32(b, 24, flags);
    put_u32(b, 28, channels);
    put_u32(b, 32, 2 * channels);
    put_u32(b, 36, rate);
    return b;
}

Bytes p22_header(std::uint32_t start_time, std::uint8_t single_flag, std::uint8_t dual_flag, std::uint32_t rate_index,
                 double center_hz)
{
    // The fields at 54 and 58 are not aligned, so they are placed byte by byte; bytes not set here
    // stay 0.
    Bytes b(128, 0);
    std::memcpy(b.data(), "P22REC01", 8);
    put_u32(b, 8, start_time);
    b[48] = single_flag;
    b[50] = dual_flag;
    put_u32(b, 54, rate_index);
    put_f64(b, 58, center_hz);
    return b;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, since a stream that did not open stays in its failed state
    // through the write.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace synth
