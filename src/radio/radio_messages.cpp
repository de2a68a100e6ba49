#include "radio/radio_messages.h"

#include "runtime/record_codec.h"

#include <cstring>
#include <stdexcept>

namespace radio_messages {

namespace {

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
        throw std::invalid_argument(std::string("not a ") + tag + " record");
    return rec[i];
}

}  // namespace

std::string tag_of(const Record& message)
{
    if (message.is_array() && !message.empty() && message[0].is_string())
        return message[0].get<std::string>();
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
    return Record::array({r.tag, r.request_id, r.block_count, date_value(r.date), r.restart_flag,
                          r.halt_request, r.disable_soundcard, r.fader, r.binaural_mode,
                          blob(r.data_l), r.data_r ? blob(*r.data_r) : Record(nullptr),
                          r.spectrum ? *r.spectrum : Record(nullptr)});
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
        throw std::invalid_argument("config settings must be a map");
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
    field(rec, 0, TAG_AUDIO, 11);
    r.request_id = rec[1].get<std::int64_t>();
    r.block_count = rec[2].get<std::int64_t>();
    r.date = date_from(rec[3]);
    r.restart_flag = rec[4].get<bool>();
    r.halt_request = rec[5].get<bool>();
    r.disable_soundcard = rec[6].get<bool>();
    r.fader = rec[7].get<std::string>();
    r.binaural_mode = rec[8].get<bool>();
    r.data_l = floats(rec[9]);
    if (!rec[10].is_null())
        r.data_r = floats(rec[10]);
    if (rec.size() > 11 && !rec[11].is_null())
        r.spectrum = rec[11];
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
        throw std::invalid_argument("aux-audio data must be frames x 2");
    return r;
}

}  // namespace radio_messages
