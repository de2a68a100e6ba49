#include "radio/radio_messages.h"

#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <bit>
#include <type_traits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace radio_messages {

namespace {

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
    std::uint8_t unused[6];
};
static_assert(sizeof(AudioHeader) == 48 && std::is_trivially_copyable_v<AudioHeader>);

enum AudioFlag : std::uint8_t {
    RESTART = 1,
    HALT = 2,
    DISABLE_SOUNDCARD = 4,
    BINAURAL = 8,
    STEREO = 16,
    SPECTRUM = 32,
};
constexpr std::uint8_t kAudioFlags = RESTART | HALT | DISABLE_SOUNDCARD | BINAURAL | STEREO | SPECTRUM;

std::uint32_t count_of(std::size_t n, const char* what)
{
    if (n > 0xFFFFFFFFu / sizeof(float))
        throw std::invalid_argument(std::string("audio record: too many ") + what);
    return static_cast<std::uint32_t>(n);
}

// `n` floats from `at` into `out`; answers where they end.
const std::uint8_t* copy_floats(const std::uint8_t* at, std::size_t n, std::vector<float>& out)
{
    out.resize(n);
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
    if (message.is_binary() && message.get_binary().has_subtype() &&
        message.get_binary().subtype() == AUDIO_RECORD_SUBTYPE)
        return TAG_AUDIO;
    return {};
}

Record to_record(const ConfigUpdate& r) { return Record::array({r.tag, r.settings}); }

Record to_record(const DataBlock& r)
{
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
    if (r.fader != "o" && r.fader != "i" && r.fader != "-")
        throw std::invalid_argument("audio block fader must be o, i or -");
    AudioHeader h{};
    h.request_id = r.request_id;
    h.block_count = r.block_count;
    h.date_us = record_codec::encode_time(r.date);
    h.left = count_of(r.data_l.size(), "samples");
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
    bytes.reserve(sizeof h + sizeof(float) * (std::size_t{h.left} + h.right + h.spectrum));
    append_floats(bytes, r.data_l);
    if (r.data_r)
        append_floats(bytes, *r.data_r);
    if (r.spectrum)
        append_floats(bytes, r.spectrum->values);
    return Record::binary(std::move(bytes), AUDIO_RECORD_SUBTYPE);
}

void read_audio(const Record& rec, AudioBlock& into)
{
    if (tag_of(rec) != TAG_AUDIO || !rec.is_binary())
        throw record_reader::WrongShape("not an audio block record");
    const auto& bytes = rec.get_binary();
    if (bytes.size() < sizeof(AudioHeader))
        throw record_reader::WrongShape("audio record of " + std::to_string(bytes.size()) +
                                    " bytes is shorter than its header");
    AudioHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.flags & ~kAudioFlags)
        throw record_reader::WrongShape("audio record has unknown flags");
    if (h.fader != 'o' && h.fader != 'i' && h.fader != '-')
        throw record_reader::WrongShape("audio record has an unknown fader");
    if (!(h.flags & STEREO) && h.right != 0)
        throw record_reader::WrongShape("mono audio record with a right channel");
    if (!(h.flags & SPECTRUM) && (h.spectrum != 0 || h.spectrum_zoom != 0))
        throw record_reader::WrongShape("audio record with spectrum values but no spectrum");
    const std::uint64_t floats = std::uint64_t{h.left} + h.right + h.spectrum;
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
    if (h.flags & STEREO)
        at = copy_floats(at, h.right, into.data_r ? *into.data_r : into.data_r.emplace());
    else
        into.data_r.reset();
    if (h.flags & SPECTRUM) {
        if (!into.spectrum)
            into.spectrum.emplace();
        into.spectrum->zoom = h.spectrum_zoom;
        copy_floats(at, h.spectrum, into.spectrum->values);
    } else {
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
    return Record::array({r.tag, r.request_id, r.restart_flag, r.sample_rate,
                          record_codec::encode_array<float>(r.data, {r.data.size() / 2, 2})});
}

template <>
ConfigUpdate from_record<ConfigUpdate>(const Record& rec)
{
    ConfigUpdate r;
    r.settings = field(rec, 1, TAG_CONFIG, 2);
    if (!r.settings.is_object())
        throw record_reader::WrongShape("config settings must be a map");
    return r;
}

template <>
DataBlock from_record<DataBlock>(const Record& rec)
{
    DataBlock r;
    field(rec, 0, TAG_DATA, 9);
    r.request_id = rec[1].get<std::int64_t>();
    r.block_count = rec[2].get<std::int64_t>();
    r.date = date_from(rec[3]);
    r.slot = rec[4].get<std::int64_t>();
    r.length = rec[5].get<std::int64_t>();
    r.restart_flag = rec[6].get<bool>();
    r.halt_flag = rec[7].get<bool>();
    r.disable_soundcard = rec[8].get<bool>();
    if (rec.size() > 9 && !rec[9].is_null())
        r.data = complex_floats(rec[9]);
    if (rec.size() > 10 && !rec[10].is_null())
        r.retune = std::pair{rec[10].at(0).get<double>(), rec[10].at(1).get<bool>()};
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
    field(rec, 0, TAG_FFT, 5);
    r.request_id = rec[1].get<std::int64_t>();
    r.block_count = rec[2].get<std::int64_t>();
    r.date = date_from(rec[3]);
    r.data = complex_floats(rec[4]);
    if (rec.size() > 5 && !rec[5].is_null())
        r.suppressed_hz = rec[5].get<double>();
    return r;
}

template <>
ServerBlock from_record<ServerBlock>(const Record& rec)
{
    ServerBlock r;
    field(rec, 0, TAG_SERVER_DATA, 5);
    r.request_id = rec[1].get<std::int64_t>();
    r.sample_rate_hz = rec[2].get<std::int64_t>();
    r.playback_frequency_hz = rec[3].get<double>();
    r.data = complex_floats(rec[4]);
    return r;
}

template <>
RdsBlock from_record<RdsBlock>(const Record& rec)
{
    RdsBlock r;
    field(rec, 0, TAG_RDS, 4);
    r.request_id = rec[1].get<std::int64_t>();
    r.data = floats(rec[2]);
    r.restart_flag = rec[3].get<bool>();
    return r;
}

template <>
AuxAudioBlock from_record<AuxAudioBlock>(const Record& rec)
{
    AuxAudioBlock r;
    field(rec, 0, TAG_AUX_AUDIO, 5);
    r.request_id = rec[1].get<std::int64_t>();
    r.restart_flag = rec[2].get<bool>();
    r.sample_rate = rec[3].get<std::int64_t>();
    std::vector<std::size_t> shape;
    r.data = record_codec::decode_array<float>(rec[4], &shape);
    if (shape.size() != 2 || shape[1] != 2)
        throw record_reader::WrongShape("aux-audio data must be frames x 2");
    return r;
}

}  // namespace radio_messages
