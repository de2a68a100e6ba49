// Synthetic I/Q recordings for tests and benchmarks.
//
// Writes every recording kind the header reader recognises, with tones and
// deterministic noise, and says exactly which float32 values a sample reader
// must return for them. Values are full scale at |v| = 1.
#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace synth {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using Bytes = std::vector<std::uint8_t>;

// How one value is stored; names match the header record's subtypes.
enum class SampleKind { PCM_S8, PCM_16, PCM_24, PCM_32, PCM_U8, FLOAT, DOUBLE, LINRAD_18 };

std::string subtype_name(SampleKind kind);
std::optional<SampleKind> kind_from_name(const std::string& name);  // "PCM_16", ...

struct Tone {
    double frequency_hz = 1000.0;  // offset from the centre, Hz (negative allowed)
    double amplitude = 0.5;        // peak, full scale 1
    double phase_rad = 0.0;        // phase at frame 0
    int channel = -1;              // I/Q channel it is on: -1 every channel, 0 = A, 1 = B
};

struct Signal {
    std::int64_t sampling_rate_hz = 48000;  // complex samples per second, > 0
    int num_iq_channels = 1;                // 1 or 2
    std::int64_t frames = 0;
    std::vector<Tone> tones;
    double noise_rms = 0.0;  // rms of the Gaussian noise on each of I and Q
    std::uint64_t seed = 1;  // noise seed: equal seeds give equal noise
    // Noise that both channels share (one source seen by two antennas):
    // channel A gets it as it is, channel B times shared_noise_b.
    double shared_noise_rms = 0.0;
    std::complex<double> shared_noise_b{1.0, 0.0};
    // Impulse noise: one frame of this magnitude (random phase) every
    // impulse_every frames from frame impulse_every / 2 on; 0: none.
    std::int64_t impulse_every = 0;
    double impulse_amplitude = 0.0;
};

// Value of channel `channel` at `frame` before quantisation: I + jQ.
std::complex<double> ideal(const Signal& signal, std::int64_t frame, int channel);

// Stored bytes of frames [first, first + count). For LINRAD_18 `first` and
// the frame span must cover whole 9-byte groups (even frames for one channel).
Bytes encode(const Signal& signal, SampleKind kind, std::int64_t first, std::int64_t count);

// The float32 values a reader returns for frames [first, first + count),
// frame after frame, channel A's I, Q then channel B's I, Q. Packed 18-bit
// values read back at full scale 2^-8 (the native conversion's scale).
std::vector<float> expected(const Signal& signal, SampleKind kind, std::int64_t first, std::int64_t count);

// Recording kinds: which receiver program's file, and how it is told apart.
enum class Format {
    Rcvr,           // WAV + "rcvr" chunk (Perseus SDR)
    AuxiXml,        // WAV + XML "auxi" (SDR Console)
    Auxi164,        // WAV + 164-byte "auxi" (WinRad)
    Auxi72,         // WAV + 72-byte "auxi" (SpectraVue)
    SdrPlusPlus,    // WAV named baseband_<f>Hz_<H-M-S>_<d-m-Y>.wav
    SdrConnect,     // WAV named sdrconnect_iq_<Ymd>_<HMS>_<f>Hz.wav
    SdrSharp,       // WAV named SDRSharp_<Ymd>_<HMS>Z_<f>Hz_IQ.wav
    SdrSharpTime,   // WAV named <H-M-S>_<f>Hz.wav (date from folder or mtime)
    Linrad,         // .raw, 41-byte Linrad header
    Gqrx,           // .raw named gqrx_<Ymd>_<HMS>_<f>_<rate>_fc.raw, FLOAT
    Iq,             // .raw named iq_<kind>_ch<n>_cf<f>_sr<rate>_dt<Ymd-HMS>z.raw
    Ddc,            // WiNRADiO .ddc (WAV body, name carries MHz and date)
    Rxw,            // WiNRADiO G33 .rxw block file, PCM_32, one channel
    P22,            // .p22, PCM_32
};

std::optional<Format> format_from_name(const std::string& name);  // "rcvr", "linrad", ...

struct Recording {
    Format format = Format::Rcvr;
    SampleKind kind = SampleKind::PCM_16;
    Signal signal;
    std::int64_t center_frequency_hz = 1000000;
    UtcTime start = UtcTime{std::chrono::seconds{1710525600}};  // 2024-03-15 18:00:00 UTC
    bool rf64 = false;             // WAV and .ddc: RF64 container with a ds64 chunk (above 4 GiB always)
    bool local_time_names = false; // times in file names as local wall-clock, else UTC
    std::string file_name;         // empty: the naming of the format
    std::int64_t rxw_frames_per_block = 4096;
    // Frame of the signal the file begins with: the files of one recording
    // split into several continue each other's frames.
    std::int64_t first_frame = 0;
};

// "YYYY-MM-DDTHH:MM:SS[.ffffff]" as a UTC time; none when it does not read so.
std::optional<UtcTime> parse_utc(const char* text);

// Writes the recording into `folder` (created if missing); returns its path.
// Throws std::invalid_argument for a kind or rate the format cannot hold.
std::filesystem::path write_recording(const std::filesystem::path& folder, const Recording& recording);

// What a recording file holds before its samples (the header for
// signal.frames frames). Throws std::invalid_argument for Rxw, whose blocks
// carry their own headers, and for what the format cannot hold.
Bytes recording_head(const Recording& recording);

// The file name write_recording gives the recording.
std::string default_file_name(const Recording& recording);

// ---- building blocks for header tests ----------------------------------

void put_u16(Bytes& b, std::size_t at, std::uint16_t v);
void put_u32(Bytes& b, std::size_t at, std::uint32_t v);
void put_u64(Bytes& b, std::size_t at, std::uint64_t v);
void put_f64(Bytes& b, std::size_t at, double v);

Bytes rcvr_chunk_body(std::uint32_t center_hz, std::uint32_t rate_index, std::uint32_t time_start);
// SYSTEMTIME (UTC) + centre frequency at 32, `size` 164 or 72 bytes
Bytes auxi_fixed_body(std::size_t size, int year, int month, int day, int hour, int minute, int second,
                      int millis, std::uint32_t center_hz);
Bytes auxi_xml_body(std::int64_t center_hz, std::int64_t rate, const std::string& utc_text, int bits_per_sample);
// the XML declaration and then `xml`, as UTF-16LE (ASCII text only)
Bytes auxi_xml_text(const std::string& xml);

struct WavParts {
    bool rf64 = false;
    std::optional<std::uint32_t> master_size;  // default: the true size (0xFFFFFFFF for RF64)
    int channels = 2;
    std::int64_t sample_rate = 48000;
    SampleKind kind = SampleKind::PCM_16;
    std::optional<std::uint16_t> format_tag;  // default: 1 (PCM), 3 for FLOAT and DOUBLE
    std::vector<std::pair<std::string, Bytes>> chunks;  // between "fmt " and "data"
    bool with_data = true;
    Bytes data;
};
Bytes wav_bytes(const WavParts& parts);

// The 41-byte header a Linrad recording of `recording` starts with (its
// start, centre, rate, channels and sample kind).
Bytes linrad_file_header(const Recording& recording);
Bytes linrad_header(double start_seconds, double center_mhz, std::uint32_t flags, std::uint32_t channels,
                    std::uint32_t rate);
Bytes p22_header(std::uint32_t start_time, std::uint8_t single_flag, std::uint8_t dual_flag,
                 std::uint32_t rate_index, double center_hz);

void write_file(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace synth
