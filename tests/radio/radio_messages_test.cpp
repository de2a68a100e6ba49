#include "radio/radio_messages.h"

#include <gtest/gtest.h>

using namespace radio_messages;

namespace {

// what a queue does to a record
Record through_queue(const Record& r)
{
    return Record::from_msgpack(Record::to_msgpack(r));
}

}  // namespace

TEST(RadioMessages, DataBlockWithSamplesInsideAndRetune)
{
    DataBlock b;
    b.request_id = 12;
    b.block_count = 99;
    b.date = Date(std::chrono::microseconds(1'700'000'000'123'456));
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

    EXPECT_THROW(from_record<AudioBlock>(to_record(c)), std::invalid_argument);
    EXPECT_EQ(tag_of(Record::array({TAG_END})), "end");
    EXPECT_EQ(tag_of(Record::object()), "");
}

TEST(RadioMessages, InfoMessageIsTypeIdPayload)
{
    EXPECT_EQ(info_message("PLAYBACK_INFO", 5, false, nullptr), Record::array({"PLAYBACK_INFO", 5, false, nullptr}));
    EXPECT_EQ(info_message("PLAYBACK_ASYNC_HALT", 3), Record::array({"PLAYBACK_ASYNC_HALT", 3}));
}
