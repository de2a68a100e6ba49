/*
 * Turns the blocks that pass between radio stages into queue records and back, judging the fields
 * on the way in. A to_record overload writes a tagged array, except for the audio block, which
 * becomes one binary value of a fixed header and raw floats. The array decoders check tag and
 * least length through field, then read by position, so the element order in a to_record and its
 * from_record must change together. Settings are judged by a table of rules, both when a config is
 * decoded and when a caller asks directly. No state is kept between calls; a record of the wrong
 * shape ends in an exception.
 */
#include "radio/radio_messages.h"

#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace radio_messages {

namespace {

namespace rr = record_reader;

// The header and floats are copied byte for byte in host order, so a big-endian host has to stop
// the build here rather than write swapped numbers.
static_assert(std::endian::native == std::endian::little, "audio records are little-endian");

// The fixed start of an audio record; the floats follow: left, right, spectrum.
struct AudioHeader {
    std::int64_t request_id;
    std::int64_t block_count;
    std::int64_t date_us;
    std::uint32_t left;      // samples
    std::uint32_t right;     // samples, 0 for mono
    std::uint32_t spectrum;  // values
    std::int32_t spectrum_zoom;
    std::uint8_t flags;
    char fader;
    // Names the bytes that would otherwise be padding, so that they are zeroed with the rest of
    // the header.
    std::uint8_t unused[6];
};
// 3 x 8 + 4 x 4 + 1 + 1 + 6 = 48 bytes with no hidden padding. A new field has to take its room
// from unused, or records change size and this fails; memcpy in and out needs the type to be
// trivially copyable.
static_assert(sizeof(AudioHeader) == 48 && std::is_trivially_copyable_v<AudioHeader>);

// One bit each, so they combine freely. STEREO and SPECTRUM record that the optional was set,
// which a count alone cannot tell: an empty array also counts 0.
enum AudioFlag : std::uint8_t {
    RESTART = 1,
    HALT = 2,
    DISABLE_SOUNDCARD = 4,
    BINAURAL = 8,
    STEREO = 16,
    SPECTRUM = 32,
};
// read_audio refuses bits outside this mask, so a new flag must be added here as well as to the
// enum.
constexpr std::uint8_t kAudioFlags = RESTART | HALT | DISABLE_SOUNDCARD | BINAURAL | STEREO | SPECTRUM;

std::uint32_t count_of(std::size_t n, const char* what)
{
    // The limit is 4294967295 / 4 = 1073741823 values: the byte size of one array still fits 32
    // bits, and the cast below loses nothing.
    if (n > 0xFFFFFFFFu / sizeof(float))
        throw std::invalid_argument(std::string("audio record: too many ") + what);
    return static_cast<std::uint32_t>(n);
}

// `n` floats from `at` into `out`; answers where they end.
const std::uint8_t* copy_floats(const std::uint8_t* at, std::size_t n, std::vector<float>& out)
{
    // Shrinking or refilling keeps the vector's capacity, so a reused block allocates only when it
    // has to grow.
    out.resize(n);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (n > 0)
        std::memcpy(out.data(), at, n * sizeof(float));
    return at + n * sizeof(float);
}

void append_floats(std::vector<std::uint8_t>& out, std::span<const float> v)
{
    const std::size_t at = out.size();
    out.resize(at + v.size_bytes());
    if (!v.empty())
        std::memcpy(out.data() + at, v.data(), v.size_bytes());
}

template <typename T>
Record blob(const std::vector<T>& v)
{
    return record_codec::encode_array<T>(v);
}

Record date_value(Date d)
{
    return Record(record_codec::encode_time(d));
}

Date date_from(const Record& v)
{
    return record_codec::decode_time(v);
}

std::vector<float> floats(const Record& r)
{
    return record_codec::decode_array<float>(r);
}

std::vector<std::complex<float>> complex_floats(const Record& r)
{
    return record_codec::decode_array<std::complex<float>>(r);
}

// Checks that the record is an array of at least `min_size` elements led by `tag`, then answers
// element `i`. Callers must keep `i` below `min_size`, since it is not tested itself; the decoders
// that pass 0 want only the check.
const Record& field(const Record& rec, std::size_t i, const char* tag, std::size_t min_size)
{
    if (!rec.is_array() || rec.size() < min_size || !rec[0].is_string() || rec[0].get<std::string>() != tag)
        throw record_reader::WrongShape(std::string("not a ") + tag + " record");
    return rec[i];
}

}  // namespace

std::string tag_of(const Record& message)
{
    if (message.is_array() && !message.empty() && message[0].is_string())
        return message[0].get<std::string>();
    // An audio record has no element 0, so its binary subtype stands in for the tag. A binary
    // value of another subtype has no tag.
    if (message.is_binary() && message.get_binary().has_subtype() &&
        message.get_binary().subtype() == AUDIO_RECORD_SUBTYPE)
        return TAG_AUDIO;
    return {};
}

Record to_record(const ConfigUpdate& r) { return Record::array({r.tag, r.settings}); }

Record to_record(const DataBlock& r)
{
    // Null and the pair [frequency, new channel] take the same place, so the written record has
    // eleven elements either way.
    Record retune = nullptr;
    if (r.retune)
        retune = Record::array({r.retune->first, r.retune->second});
    return Record::array({r.tag, r.request_id, r.block_count, date_value(r.date), r.slot, r.length,
                          r.restart_flag, r.halt_flag, r.disable_soundcard,
                          r.data ? blob(*r.data) : Record(nullptr),
                          retune});
}

Record to_record(const AudioBlock& r)
{
    // Only one character travels in the header. Testing the whole string refuses "out" instead of
    // cutting it to "o", and makes sure that fader[0] below exists.
    if (r.fader != "o" && r.fader != "i" && r.fader != "-")
        throw std::invalid_argument("audio block fader must be o, i or -");
    // The braces zero the unused bytes too, so no stray memory travels and equal blocks give equal
    // bytes.
    AudioHeader h{};
    h.request_id = r.request_id;
    h.block_count = r.block_count;
    h.date_us = record_codec::encode_time(r.date);
    h.left = count_of(r.data_l.size(), "samples");
    // The reader demands channels of equal length, so a stereo block must come with as many right
    // samples as left.
    h.right = r.data_r ? count_of(r.data_r->size(), "samples") : 0;
    h.spectrum = r.spectrum ? count_of(r.spectrum->values.size(), "spectrum values") : 0;
    h.spectrum_zoom = r.spectrum ? r.spectrum->zoom : 0;
    h.flags = static_cast<std::uint8_t>((r.restart_flag ? RESTART : 0) | (r.halt_request ? HALT : 0) |
                                        (r.disable_soundcard ? DISABLE_SOUNDCARD : 0) |
                                        (r.binaural_mode ? BINAURAL : 0) | (r.data_r ? STEREO : 0) |
                                        (r.spectrum ? SPECTRUM : 0));
    h.fader = r.fader[0];
    std::vector<std::uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    // Room for the whole record at once, so the appends do not reallocate. 480 left and 480 right
    // samples without a spectrum take 48 + 4 x 960 = 3888 bytes.
    bytes.reserve(sizeof h + sizeof(float) * (std::size_t{h.left} + h.right + h.spectrum));
    // The header carries counts but no offsets, so the order left, right, spectrum is itself part
    // of the format.
    append_floats(bytes, r.data_l);
    if (r.data_r)
        append_floats(bytes, *r.data_r);
    if (r.spectrum)
        append_floats(bytes, r.spectrum->values);
    return Record::binary(std::move(bytes), AUDIO_RECORD_SUBTYPE);
}

// All shape checks come before the first write to `into`, so a record refused here leaves the
// caller's block as it was.
void read_audio(const Record& rec, AudioBlock& into)
{
    // An array whose element 0 is "audio" gets the same tag from tag_of, hence the second test
    // before get_binary.
    if (tag_of(rec) != TAG_AUDIO || !rec.is_binary())
        throw record_reader::WrongShape("not an audio block record");
    const auto& bytes = rec.get_binary();
    if (bytes.size() < sizeof(AudioHeader))
        throw record_reader::WrongShape("audio record of " + std::to_string(bytes.size()) +
                                    " bytes is shorter than its header");
    AudioHeader h;
    // Copied out rather than read through a cast pointer, because the byte buffer need not be
    // aligned for 64-bit fields.
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.flags & ~kAudioFlags)
        throw record_reader::WrongShape("audio record has unknown flags");
    if (h.fader != 'o' && h.fader != 'i' && h.fader != '-')
        throw record_reader::WrongShape("audio record has an unknown fader");
    // A right count without the flag would enter the size sum below, yet its samples would not be
    // stepped over, and a spectrum would be read from the wrong place.
    if (!(h.flags & STEREO) && h.right != 0)
        throw record_reader::WrongShape("mono audio record with a right channel");
    if (!(h.flags & SPECTRUM) && (h.spectrum != 0 || h.spectrum_zoom != 0))
        throw record_reader::WrongShape("audio record with spectrum values but no spectrum");
    if ((h.flags & STEREO) && h.right != h.left)
        throw record_reader::WrongShape("audio record of " + std::to_string(h.left) + " left and " +
                                        std::to_string(h.right) + " right samples");
    if ((h.flags & SPECTRUM) && !spectrum_display::is_zoom(h.spectrum_zoom))
        throw record_reader::WrongShape("audio record with a spectrum of zoom " + std::to_string(h.spectrum_zoom));
    // Widened before adding: three 32-bit counts can sum past 32 bits, and a wrapped sum could
    // match a short record.
    const std::uint64_t floats = std::uint64_t{h.left} + h.right + h.spectrum;
    // The size must match exactly, which keeps the three copies below within the buffer. Counts of
    // 480, 480 and 0 ask for 3840 bytes after the header.
    if (bytes.size() - sizeof h != floats * sizeof(float))
        throw record_reader::WrongShape("audio record of " + std::to_string(bytes.size()) +
                                        " bytes, its header counts " +
                                        std::to_string(sizeof h + floats * sizeof(float)));
    into.request_id = h.request_id;
    into.block_count = h.block_count;
    into.date = Date(std::chrono::microseconds(h.date_us));
    into.restart_flag = h.flags & RESTART;
    into.halt_request = h.flags & HALT;
    into.disable_soundcard = h.flags & DISABLE_SOUNDCARD;
    into.binaural_mode = h.flags & BINAURAL;
    into.fader.assign(1, h.fader);
    const std::uint8_t* at = bytes.data() + sizeof h;
    at = copy_floats(at, h.left, into.data_l);
    // An existing right channel is refilled in its own storage; a new vector is made only when the
    // block held none, as after a mono record.
    if (h.flags & STEREO)
        at = copy_floats(at, h.right, into.data_r ? *into.data_r : into.data_r.emplace());
    else
        into.data_r.reset();
    // Here `at` stands behind the right channel, or behind the left one in a mono record.
    if (h.flags & SPECTRUM) {
        if (!into.spectrum)
            into.spectrum.emplace();
        into.spectrum->zoom = h.spectrum_zoom;
        copy_floats(at, h.spectrum, into.spectrum->values);
    } else {
        // Dropping the optional keeps the spectrum of an earlier record from showing up in this
        // block.
        into.spectrum.reset();
    }
}

Record to_record(const CarrierBlock& r)
{
    return Record::array({r.tag, r.request_id, r.block_count, date_value(r.date),
                          blob(r.data),
                          r.suppressed_hz ? Record(*r.suppressed_hz) : Record(nullptr)});
}

Record to_record(const ServerBlock& r)
{
    return Record::array({r.tag, r.request_id, r.sample_rate_hz, r.playback_frequency_hz,
                          blob(r.data)});
}

Record to_record(const RdsBlock& r)
{
    return Record::array({r.tag, r.request_id, blob(r.data), r.restart_flag});
}

Record to_record(const AuxAudioBlock& r)
{
    // The shape is derived from the flat array: 960 floats are 480 frames of two. The data must
    // hold whole frames.
    return Record::array({r.tag, r.request_id, r.restart_flag, r.sample_rate,
                          record_codec::encode_array<float>(r.data, {r.data.size() / 2, 2})});
}

namespace {

// A filter's taps: none, or an array of finite complex values.
void check_taps(const Record& v, std::string_view what)
{
    // Null means no filter and passes, while an array without taps is refused: a filter that is
    // there has something to compute with.
    if (v.is_null())
        return;
    const auto taps = record_codec::decode_array<std::complex<double>>(v);
    if (taps.empty())
        throw rr::WrongShape(std::string(what) + " has no taps");
    // One NaN or infinite tap would spread into the output samples it is multiplied into.
    for (const auto& t : taps)
        if (!std::isfinite(t.real()) || !std::isfinite(t.imag()))
            throw rr::WrongShape(std::string(what) + " has a tap that is not finite");
}

// `v`, an array of arrays of `width` finite numbers each; answers how many.
std::size_t check_rows(const Record& v, std::size_t width, std::string_view what)
{
    if (!v.is_array())
        throw rr::WrongShape(std::string(what) + " is no list");
    for (const auto& row : v) {
        if (!row.is_array() || row.size() < width)
            throw rr::WrongShape(std::string(what) + " holds a row of fewer than " + std::to_string(width) +
                                 " values");
        // Only the first `width` values are judged; a longer row passes with the rest unread.
        for (std::size_t i = 0; i < width; ++i)
            rr::number(row[i], what);
    }
    // An empty list passes and answers 0.
    return v.size();
}

// What the stages compute with, one rule a setting; settings not named here
// are read leniently by their users (the AGC, noise blanker and co-channel
// settings are sanitised, the live settings judged by the receiver).
struct SettingRule {
    // Serves both as the name looked up in the settings and as the name given to the check for its
    // error text.
    const char* key;
    // A plain function pointer, so the lambdas in the table below cannot capture anything.
    void (*check)(const Record& v, const char* key);
};

void hf_rate(const Record& v, const char* key)
{
    // Two steps let 0, a rate not known yet, through while keeping the gap above it shut: 500
    // passes the first range but fails the second, and 2000000 passes both.
    if (rr::number(v, key, 0, MAX_HF_RATE_HZ) != 0)
        rr::number(v, key, MIN_HF_RATE_HZ, MAX_HF_RATE_HZ);
}
void if_rate(const Record& v, const char* key) { rr::number(v, key, MIN_IF_RATE_HZ, MAX_IF_RATE_HZ); }
void af_rate(const Record& v, const char* key) { rr::number(v, key, MIN_AF_RATE_HZ, MAX_AF_RATE_HZ); }
void finite(const Record& v, const char* key) { rr::number(v, key); }
void finite_or_none(const Record& v, const char* key)
{
    if (!v.is_null())
        rr::number(v, key);
}
void truth(const Record& v, const char* key) { rr::boolean(v, key); }
void name(const Record& v, const char* key) { rr::text(v, key); }
// The upper bound keeps the value within what an int can hold.
void count(const Record& v, const char* key) { rr::number(v, key, 0, std::numeric_limits<int>::max()); }

// A setting the stages start to compute with needs a row here, or it passes unjudged. The order
// matters only for which of several bad values is reported, as the first one throws.
const SettingRule setting_rules[] = {
    {"sampling_rate_hf_hz", hf_rate},
    {"sampling_rate_if_hz", if_rate},
    {"sampling_rate_af_hz", af_rate},
    {"processing_blocks_per_second",
     [](const Record& v, const char* key) { rr::number(v, key, 1, MAX_BLOCKS_PER_SECOND); }},
    {"overlap_size_if", count},
    {"overlap_size_af", count},
    {"samples_per_block_af", count},
    {"carrier_offset_correction", [](const Record& v, const char* key) { rr::number(v, key, 1e-3, 1e3); }},
    {"fm_preemphasis_us", [](const Record& v, const char* key) { rr::number(v, key, 0, 1e6); }},
    {"carrier_view_fft_resolution_hz", [](const Record& v, const char* key) { rr::number(v, key, 0, 1e3); }},
    {"prefetch_cushion_seconds", finite},
    {"playback_frequency_hz", finite},
    {"center_frequency_hz", finite},
    {"carrier_offset", finite},
    {"if_shift", finite_or_none},
    {"cochannel_carrier_hz", finite_or_none},
    {"iq_server_enabled", truth},
    {"carrier_display", truth},
    {"playback_continues", truth},
    {"demodulator", name},
    {"binaural_mode", name},
    {"bandpass", [](const Record& v, const char* key) { check_taps(v, key); }},
    {"bandstop", [](const Record& v, const char* key) { check_taps(v, key); }},
    {"bfo",
     [](const Record& v, const char* key) {
         // The value is a single row, so it is wrapped in a list of one for check_rows, which then
         // demands two numbers in it. Null passes as none.
         if (!v.is_null())
             check_rows(Record::array({v}), 2, key);
     }},
    {"eliminators",
     [](const Record& v, const char* key) {
         // [offset, bandwidth, share]: a band has a width
         check_rows(v, 3, key);
         // check_rows ran first, so row[1] exists. The lower bound refuses a width of 0 or below.
         for (const auto& row : v)
             rr::number(row[1], "eliminator bandwidth", 1e-3, MAX_IF_RATE_HZ);
     }},
    {"output_bandpass",
     [](const Record& v, const char* key) {
         // Element 0 lists sections of six numbers, element 1 states of two. They belong together
         // by position, so three sections need exactly three states.
         const std::size_t sections = check_rows(rr::element(v, 0, key), 6, key);
         if (check_rows(rr::element(v, 1, key), 2, key) != sections)
             throw rr::WrongShape(std::string(key) + " has another number of states than of sections");
     }},
    {"file_list",
     [](const Record& v, const char* key) {
         if (!v.is_array())
             throw rr::WrongShape(std::string(key) + " is no list");
         // Only the kind of each entry is checked here, not what the map holds.
         for (const auto& entry : v)
             if (!entry.is_object())
                 throw rr::WrongShape(std::string(key) + " holds an entry that is no map");
     }},
    {"file_index_start", count},
    {"frame_number_start", finite},
};

}  // namespace

void check_player_settings(const Record& settings)
{
    if (!settings.is_object())
        throw rr::WrongShape("player settings must be a map");
    // The table drives the loop: an absent setting is skipped, but one set to null is still
    // judged. The bandpass rule takes null, the IF rate rule does not.
    for (const SettingRule& rule : setting_rules)
        if (const auto it = settings.find(rule.key); it != settings.end())
            rule.check(*it, rule.key);
}

template <>
ConfigUpdate from_record<ConfigUpdate>(const Record& rec)
{
    ConfigUpdate r;
    r.settings = field(rec, 1, TAG_CONFIG, 2);
    // check_player_settings tests for a map as well; asking first gives an error text that names
    // the config.
    if (!r.settings.is_object())
        throw record_reader::WrongShape("config settings must be a map");
    check_player_settings(r.settings);
    return r;
}

template <>
DataBlock from_record<DataBlock>(const Record& rec)
{
    DataBlock r;
    // The nine elements up to the sound card flag are required. Samples and retune may be absent
    // as well as null, hence the size tests further down.
    field(rec, 0, TAG_DATA, 9);
    r.request_id = rr::integer(rec[1], "request id");
    r.block_count = rr::integer(rec[2], "block count", 0);
    r.date = date_from(rec[3]);
    // -1 marks samples carried in the record itself; the upper bound lets a reader narrow the slot
    // to the int that SharedRing takes.
    r.slot = rr::integer(rec[4], "ring slot", -1, std::numeric_limits<int>::max());
    r.length = rr::integer(rec[5], "block length", 1, std::numeric_limits<int>::max());
    r.restart_flag = rr::boolean(rec[6], "restart flag");
    r.halt_flag = rr::boolean(rec[7], "halt flag");
    r.disable_soundcard = rr::boolean(rec[8], "sound card flag");
    if (rec.size() > 9 && !rec[9].is_null())
        r.data = complex_floats(rec[9]);
    // Together with the next test this leaves exactly one source of samples: slot 3 with null data
    // passes, and so does slot -1 with an array.
    if (r.slot < 0 && !r.data)
        throw record_reader::WrongShape("a data block with neither a ring slot nor samples");
    if (r.slot >= 0 && r.data)
        throw record_reader::WrongShape("a data block with both a ring slot and samples");
    // The length was already held to 1 or more, so the cast to unsigned cannot turn a negative
    // into a large count.
    if (r.data && r.data->size() != std::uint64_t(r.length))
        throw record_reader::WrongShape("a data block of " + std::to_string(r.data->size()) + " samples, its length " +
                                        std::to_string(r.length));
    if (rec.size() > 10 && !rec[10].is_null())
        r.retune = std::pair{rr::number(rr::element(rec[10], 0, "retune frequency"), "retune frequency"),
                             rr::boolean(rr::element(rec[10], 1, "retune channel flag"), "retune channel flag")};
    return r;
}

template <>
AudioBlock from_record<AudioBlock>(const Record& rec)
{
    AudioBlock r;
    read_audio(rec, r);
    return r;
}

template <>
CarrierBlock from_record<CarrierBlock>(const Record& rec)
{
    CarrierBlock r;
    // Five elements are required; the suppressed carrier is a sixth that may be null or absent,
    // and both decode to none.
    field(rec, 0, TAG_FFT, 5);
    r.request_id = rr::integer(rec[1], "request id");
    r.block_count = rr::integer(rec[2], "block count", 0);
    r.date = date_from(rec[3]);
    r.data = complex_floats(rec[4]);
    if (rec.size() > 5 && !rec[5].is_null())
        r.suppressed_hz = rr::number(rec[5], "suppressed carrier");
    return r;
}

template <>
ServerBlock from_record<ServerBlock>(const Record& rec)
{
    ServerBlock r;
    field(rec, 0, TAG_SERVER_DATA, 5);
    r.request_id = rr::integer(rec[1], "request id");
    // A rate of 0 passes here, unlike in the auxiliary audio block, whose rate has a lower bound
    // above 0.
    r.sample_rate_hz = rr::integer(rec[2], "sample rate", 0, std::int64_t(MAX_IF_RATE_HZ));
    r.playback_frequency_hz = rr::number(rec[3], "playback frequency");
    r.data = complex_floats(rec[4]);
    return r;
}

template <>
RdsBlock from_record<RdsBlock>(const Record& rec)
{
    RdsBlock r;
    field(rec, 0, TAG_RDS, 4);
    r.request_id = rr::integer(rec[1], "request id");
    r.data = floats(rec[2]);
    r.restart_flag = rr::boolean(rec[3], "restart flag");
    return r;
}

template <>
AuxAudioBlock from_record<AuxAudioBlock>(const Record& rec)
{
    AuxAudioBlock r;
    field(rec, 0, TAG_AUX_AUDIO, 5);
    r.request_id = rr::integer(rec[1], "request id");
    r.restart_flag = rr::boolean(rec[2], "restart flag");
    r.sample_rate = rr::integer(rec[3], "sample rate", std::int64_t(MIN_AF_RATE_HZ), std::int64_t(MAX_AF_RATE_HZ));
    // The shape is asked for because the flat count cannot tell: 960 floats could be 480 x 2 or
    // 960 x 1, and only the first is interleaved stereo.
    std::vector<std::size_t> shape;
    r.data = record_codec::decode_array<float>(rec[4], &shape);
    if (shape.size() != 2 || shape[1] != 2)
        throw record_reader::WrongShape("aux-audio data must be frames x 2");
    return r;
}

}  // namespace radio_messages
