/*
 * Converts radio blocks to records and back and compares the results, in most checks through the
 * MessagePack step that a queue adds. The audio block is compared field by field and its samples
 * bit by bit. It travels as one binary with a fixed header, so a later test damages copies of a
 * good record and expects the reader to refuse them with an exact text. A bad record throws
 * WrongShape on reading, a bad block std::invalid_argument on writing.
 */
#include "radio/radio_messages.h"
#include "runtime/record_reader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace radio_messages;

namespace {

// what a queue does to a record
Record through_queue(const Record& r)
{
    // Going through bytes exposes a type or value that packing would change, which a direct
    // from_record(to_record(x)) would miss.
    return Record::from_msgpack(Record::to_msgpack(r));
}

}  // namespace

TEST(RadioMessages, DataBlockWithSamplesInsideAndRetune)
{
    DataBlock b;
    b.request_id = 12;
    b.block_count = 99;
    b.date = Date(std::chrono::microseconds(1'700'000'000'123'456));
    // One sample more than the 36000 that the shared ring accepts in radio_shm_test.cpp, so a
    // block of this size has to carry its samples in the record itself.
    b.length = 36001;
    b.data = std::vector<std::complex<float>>(36001, {0.5f, -0.25f});
    b.retune = std::pair{6010000.0, true};
    const Record r = through_queue(to_record(b));
    EXPECT_EQ(r[0], "data");
    const auto back = from_record<DataBlock>(r);
    EXPECT_EQ(back.slot, -1);
    EXPECT_EQ(back.length, 36001);
    EXPECT_EQ(back.date, b.date);
    EXPECT_EQ(back.data, b.data);
    EXPECT_EQ(back.retune, b.retune);

    DataBlock copy = back;  // the input stage sets the flags in a copy
    copy.restart_flag = true;
    EXPECT_FALSE(back.restart_flag);
    EXPECT_TRUE(from_record<DataBlock>(to_record(copy)).restart_flag);
}

TEST(RadioMessages, AudioAndSideRecords)
{
    AudioBlock a;
    a.data_l = {0.1f, 0.2f};
    a.fader = "o";
    const auto audio = from_record<AudioBlock>(through_queue(to_record(a)));
    // data_r and spectrum are optional: unset must come back as unset, not as an empty array.
    EXPECT_FALSE(audio.data_r);
    EXPECT_FALSE(audio.spectrum);
    EXPECT_EQ(audio.fader, "o");
    EXPECT_EQ(audio.data_l, a.data_l);

    CarrierBlock c;
    c.data = {{1, 2}};
    EXPECT_FALSE(from_record<CarrierBlock>(through_queue(to_record(c))).suppressed_hz);

    AuxAudioBlock x;
    x.sample_rate = 24000;
    x.data = {0.1f, 0.1f, 0.2f, 0.2f};  // a mono block in both columns
    EXPECT_EQ(from_record<AuxAudioBlock>(through_queue(to_record(x))).data, x.data);

    // A carrier record is well formed but is no audio block; the reader throws instead of giving
    // back a block of defaults.
    EXPECT_THROW(from_record<AudioBlock>(to_record(c)), record_reader::WrongShape);
    EXPECT_EQ(tag_of(Record::array({TAG_END})), "end");
    EXPECT_EQ(tag_of(Record::object()), "");
}

// Every field and array of an audio block comes back from its binary record.
TEST(RadioMessages, AudioRecordsRoundTripEveryField)
{
    AudioBlock stereo;
    stereo.request_id = -7;
    stereo.block_count = 1'234'567'890'123;
    stereo.date = Date(std::chrono::microseconds(1'700'000'000'123'456));
    stereo.restart_flag = stereo.disable_soundcard = stereo.binaural_mode = true;
    stereo.fader = "i";
    stereo.data_l = {0.5f, -1.0f, 3e-39f};  // a subnormal stays as it is
    // -0.0f equals 0.0f under ==, so a lost sign would show only in the memcmp below.
    stereo.data_r = std::vector<float>{0.25f, 0.0f, -0.0f};
    stereo.spectrum = spectrum_display::BlockSpectrum{4, {-90.0f, 0.0f}};
    AudioBlock empty_spectrum;
    empty_spectrum.halt_request = true;
    // A spectrum without values differs from no spectrum: its presence is a header flag, not
    // derived from the count.
    empty_spectrum.spectrum = spectrum_display::BlockSpectrum{1, {}};
    for (const AudioBlock& a : {stereo, empty_spectrum, AudioBlock{}}) {
        const Record r = through_queue(to_record(a));
        EXPECT_EQ(tag_of(r), TAG_AUDIO);
        const auto b = from_record<AudioBlock>(r);
        EXPECT_EQ(b.request_id, a.request_id);
        EXPECT_EQ(b.block_count, a.block_count);
        EXPECT_EQ(b.date, a.date);
        EXPECT_EQ(b.restart_flag, a.restart_flag);
        EXPECT_EQ(b.halt_request, a.halt_request);
        EXPECT_EQ(b.disable_soundcard, a.disable_soundcard);
        EXPECT_EQ(b.fader, a.fader);
        EXPECT_EQ(b.binaural_mode, a.binaural_mode);
        // Stops the test on a size mismatch, since the memcmp below reads a's byte count from both
        // arrays.
        ASSERT_EQ(b.data_l.size(), a.data_l.size());
        // the same bits (an empty block has no array to compare)
        EXPECT_TRUE(a.data_l.empty() || std::memcmp(b.data_l.data(), a.data_l.data(), a.data_l.size() * sizeof(float)) == 0);
        ASSERT_EQ(b.data_r.has_value(), a.data_r.has_value());
        if (a.data_r) {
            ASSERT_EQ(b.data_r->size(), a.data_r->size());
            EXPECT_TRUE(a.data_r->empty() ||
                        std::memcmp(b.data_r->data(), a.data_r->data(), a.data_r->size() * sizeof(float)) == 0);
        }
        ASSERT_EQ(b.spectrum.has_value(), a.spectrum.has_value());
        if (a.spectrum) {
            EXPECT_EQ(b.spectrum->zoom, a.spectrum->zoom);
            EXPECT_EQ(b.spectrum->values, a.spectrum->values);
        }
    }
    AudioBlock bad;
    bad.fader = "x";
    EXPECT_THROW(to_record(bad), std::invalid_argument);
}

// A damaged audio record from another process is refused with its reason.
TEST(RadioMessages, DamagedAudioRecordsAreRefusedWithTheirReason)
{
    AudioBlock a;
    a.data_l = {0.1f, 0.2f};
    a.spectrum = spectrum_display::BlockSpectrum{2, {1.0f}};
    // 60 bytes: a 48 byte header, then two left samples and one spectrum value of 4 bytes each.
    // The expected texts below count from this size.
    const auto good = to_record(a).get_binary();
    // Applies one change to a fresh copy of the good bytes, so the cases do not affect one
    // another, and keeps the right subtype so that the refusal comes from the bytes.
    auto with = [&](auto change) {
        std::vector<std::uint8_t> b(good.begin(), good.end());
        change(b);
        return Record::binary(std::move(b), AUDIO_RECORD_SUBTYPE);
    };
    // header: 3 x int64, then left, right, spectrum counts, zoom, flags at 40, fader at 41
    const struct {
        const char* what;
        Record record;
        // Must match e.what() word for word. In the case of a count past the bytes, 0x40 in the
        // top byte makes the left count 0x40000002, and 4 * 1073741826 + 4 + 48 = 4294967356; a
        // 32-bit sum would wrap to exactly 60 and accept the record. The header with right samples
        // in mono counts 56 bytes against 60, so its text requires the channel check to come
        // before the size check.
        std::string reason;
    } cases[] = {
        {"cut in its header", with([](auto& b) { b.resize(47); }), "audio record of 47 bytes is shorter than its header"},
        {"a sample short", with([](auto& b) { b.resize(b.size() - 4); }),
         "audio record of 56 bytes, its header counts 60"},
        {"bytes beyond", with([](auto& b) { b.push_back(0); }), "audio record of 61 bytes, its header counts 60"},
        {"a count past the bytes", with([](auto& b) { b[27] = 0x40; }),
         "audio record of 60 bytes, its header counts 4294967356"},
        {"unknown flags", with([](auto& b) { b[40] |= 0x80; }), "audio record has unknown flags"},
        {"unknown fader", with([](auto& b) { b[41] = 'x'; }), "audio record has an unknown fader"},
        {"right samples in mono", with([](auto& b) { b[28] = 1; b[24] = 0; }),
         "mono audio record with a right channel"},
        {"spectrum values without a spectrum", with([](auto& b) { b[40] &= ~32; }),
         "audio record with spectrum values but no spectrum"},
        {"another subtype", Record::binary(std::vector<std::uint8_t>(good.begin(), good.end()), 0x42),
         "not an audio block record"},
        {"no subtype", Record::binary(std::vector<std::uint8_t>(good.begin(), good.end())),
         "not an audio block record"},
    };
    for (const auto& c : cases) {
        try {
            from_record<AudioBlock>(c.record);
            ADD_FAILURE() << c.what << ": taken";
        } catch (const record_reader::WrongShape& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.what;
        }
    }
}

TEST(RadioMessages, InfoMessageIsTypeIdPayload)
{
    // Payload parts follow type and id as further elements of one flat array; without a payload
    // the array ends after the id.
    EXPECT_EQ(info_message("PLAYBACK_INFO", 5, false, nullptr), Record::array({"PLAYBACK_INFO", 5, false, nullptr}));
    EXPECT_EQ(info_message("PLAYBACK_ASYNC_HALT", 3), Record::array({"PLAYBACK_ASYNC_HALT", 3}));
}
