// The RSR200 receiver core: packet processing and reading on a context fed by
// the test, and the command exchange with the test libusb's scripted RSR200.
#include "driver_fixture.h"
#include "rsr200_core.h"

#include <chrono>
#include <cstring>

namespace {

// One 4096-byte packet: number, frames of the value `sample` in every I and
// -sample in every Q (16-bit), status bytes, reply tag and reply.
std::vector<uint8_t> packet(uint32_t number, int16_t sample = 7, uint8_t a = 45, uint16_t word = 0x2000, uint8_t tag = 0,
                            const uint8_t* reply = nullptr)
{
    // The layout is 4 bytes of packet number, 4080 of samples (1020 frames of 4 bytes) and a
    // 12-byte trailer from 4084: one status byte, a 16-bit word with the low byte first, the reply
    // tag and 8 reply bytes. Tests of other frame sizes overwrite the same 4080 bytes.
    std::vector<uint8_t> p(4096, 0);
    std::memcpy(p.data(), &number, 4);
    for (int f = 0; f < 1020; ++f) {
        const int16_t iq[2] = {sample, static_cast<int16_t>(-sample)};
        std::memcpy(&p[4 + 4 * static_cast<size_t>(f)], iq, 4);
    }
    p[4084] = a;
    p[4085] = static_cast<uint8_t>(word);
    p[4086] = static_cast<uint8_t>(word >> 8);
    p[4087] = tag;
    if (reply)
        std::memcpy(&p[4088], reply, 8);
    return p;
}

// Owns a receiver context without USB, so a test decides exactly which bytes arrive and when. Do
// not copy it: each copy would close the same device.
struct Detached {
    explicit Detached(uint64_t ring = 1 << 20) : dev(rsr200_open_detached(ring)) {}
    ~Detached() { rsr200_close(dev); }
    // Hands the bytes over as one completed read, processed on the calling thread, so the results
    // are there when feed returns.
    void feed(const std::vector<uint8_t>& bytes) { rsr200_process_read(dev, bytes.data(), static_cast<uint32_t>(bytes.size())); }
    rsr200_device* dev;
};

TEST(Rsr200Packets, AGapIsReportedOnceAsLostFramesThenSamplesFlowAgain)
{
    Detached d;
    // 101 to 104 are missing: 4 packets of 1020 frames, which makes 4080 lost frames. The first
    // packet may have any number; starting at 99 is not a loss.
    for (uint32_t n : {99u, 100u, 105u, 106u})
        d.feed(packet(n));
    std::vector<float> out(2 * 4080);
    void* buffers[] = {out.data()};
    rsr200_read_info info{};
    // The loss is reported by a read that returns no frames although four packets are waiting. The
    // next read delivers them and reports no loss, so a caller must not take this 0 for a timeout.
    EXPECT_EQ(rsr200_read(d.dev, buffers, 4080, RSR200_FORMAT_CF32, 0, &info), 0);
    EXPECT_EQ(info.lost_frames, 4080u);
    EXPECT_EQ(info.overrun, 0);
    EXPECT_EQ(rsr200_read(d.dev, buffers, 4080, RSR200_FORMAT_CF32, 0, &info), 4080);
    EXPECT_EQ(info.lost_frames, 0u);
    EXPECT_EQ(out[0], 7.0f / 32768.0f);
    rsr200_status status{};
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    EXPECT_EQ(status.packets_lost, 4u);
    EXPECT_EQ(status.largest_gap, 4u);
    // Two packets, 99 and 100, had arrived before the gap.
    EXPECT_EQ(status.first_loss_at, 2u);
    EXPECT_EQ(status.packets_received, 4u);
}

TEST(Rsr200Packets, AFullRingDropsPacketsAsOverrunAndLoss)
{
    // The requested 8000 bytes are rounded up to 8192. Two packets take 2 * 4080 = 8160 and leave
    // 32, so the third is dropped whole.
    Detached d(8000);  // a ring of 8192 bytes holds two packets' samples
    for (uint32_t n = 0; n < 3; ++n)
        d.feed(packet(n));
    rsr200_status status{};
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    EXPECT_EQ(status.packets_overrun, 1u);
    // A packet dropped for lack of room counts in both totals, although its number followed on
    // without a gap.
    EXPECT_EQ(status.packets_lost, 1u);
    // 8160 / 8192 is 99.6 percent, cut down to 99.
    EXPECT_EQ(status.ring_usage, 99);
    std::vector<int16_t> out(2 * 4096);
    void* buffers[] = {out.data()};
    rsr200_read_info info{};
    EXPECT_EQ(rsr200_read(d.dev, buffers, 4096, RSR200_FORMAT_CS16, 0, &info), 0);
    // `overrun` tells the caller that the frames were lost in the ring and not on the way from the
    // receiver, where the gap test above expects 0.
    EXPECT_EQ(info.overrun, 1);
    EXPECT_EQ(info.lost_frames, 1020u);
    EXPECT_EQ(rsr200_read(d.dev, buffers, 4096, RSR200_FORMAT_CS16, 0, &info), 2040);
}

TEST(Rsr200Packets, OnlyWholePacketsOfACompletedReadCount)
{
    Detached d;
    auto bytes = packet(1);
    // One whole packet and 1904 bytes of the next. The 0xAA filler would show up in the packet
    // count or the temperature if the tail were processed.
    bytes.resize(6000, 0xAA);
    d.feed(bytes);
    rsr200_status status{};
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    EXPECT_EQ(status.packets_received, 1u);
    EXPECT_EQ(status.temperature, 45.0);
}

TEST(Rsr200Packets, TemperatureIsSmoothedAndGpsLockReadFromTheStatusWord)
{
    Detached d;
    rsr200_status status{};
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    EXPECT_EQ(status.temperature, 50.0);  // before any packet
    // The top bit of the status byte is the automatic attenuation flag and is kept out of the
    // temperature, so 45 | 0x80 still reads as 45 degrees.
    d.feed(packet(1, 0, 45 | 0x80, 0x0001));
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    // The first packet replaces the initial 50 outright; smoothing the two would have given
    // another value.
    EXPECT_EQ(status.temperature, 45.0);
    EXPECT_EQ(status.gps_locked, 1);
    EXPECT_EQ(status.auto_att_packets, 1u);
    // The two top bits of the word, 0xC000, report an overflow of one ADC each.
    d.feed(packet(2, 0, 55, 0x2000 | 0xC000));
    ASSERT_EQ(rsr200_get_status(d.dev, &status), 0);
    // Each new value counts for a tenth: 45 + (55 - 45) / 10 = 46.
    EXPECT_DOUBLE_EQ(status.temperature, 46.0);
    EXPECT_EQ(status.gps_locked, 0);
    EXPECT_EQ(status.adc1_overflow_packets, 1u);
    EXPECT_EQ(status.adc2_overflow_packets, 1u);
    EXPECT_EQ(status.auto_att_packets, 0u);  // per status call
}

TEST(Rsr200Packets, FramesOfEveryLayoutConvertToEachFormat)
{
    // 24-bit, one channel: I = 0x800000 (most negative), Q = 0x7FFFFF.
    Detached d;
    // The format has to be set before the packet is fed, since it decides how the 4080 sample
    // bytes divide into frames: here 6 bytes each, 680 to a packet.
    ASSERT_EQ(rsr200_set_stream_format(d.dev, 1, 24), 0);
    auto p = packet(1);
    for (int f = 0; f < 680; ++f) {
        const uint8_t frame[6] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
        std::memcpy(&p[4 + 6 * static_cast<size_t>(f)], frame, 6);
    }
    d.feed(p);
    float f[2];
    int32_t i32[2];
    int16_t i16[2];
    void* fb[] = {f};
    void* ib[] = {i32};
    void* sb[] = {i16};
    // Every frame in the packet is the same, so the three reads, which take one frame each, can be
    // compared as conversions of one value.
    ASSERT_EQ(rsr200_read(d.dev, fb, 1, RSR200_FORMAT_CF32, 0, nullptr), 1);
    ASSERT_EQ(rsr200_read(d.dev, ib, 1, RSR200_FORMAT_CS32, 0, nullptr), 1);
    ASSERT_EQ(rsr200_read(d.dev, sb, 1, RSR200_FORMAT_CS16, 0, nullptr), 1);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(i32[0], INT32_MIN);
    EXPECT_EQ(i16[0], -32768);
    EXPECT_EQ(f[1], 8388607.0f / 8388608.0f);
    // 24-bit values are shifted up to fill 32 bits, so the low byte is 0. For CS16 they lose the
    // low 8 bits instead: 0x7FFFFF becomes 0x7FFF = 32767.
    EXPECT_EQ(i32[1], 0x7FFFFF00);
    EXPECT_EQ(i16[1], 32767);
    std::vector<float> rest(2 * 1000);
    void* rb[] = {rest.data()};
    // Three frames are already gone, which leaves 680 - 3 = 677. A read that asks for more than
    // there is returns what it has.
    EXPECT_EQ(rsr200_read(d.dev, rb, 1000, RSR200_FORMAT_CF32, 0, nullptr), 677);  // 680 frames a packet
}

TEST(Rsr200Packets, TwoChannelsGoToTheOutputsTheMapNames)
{
    Detached d;
    ASSERT_EQ(rsr200_set_stream_format(d.dev, 2, 24), 0);  // 12 bytes a frame, 340 a packet
    auto p = packet(1);
    for (int f = 0; f < 340; ++f) {
        // Four 24-bit values with the low byte first: I = 0x100 and Q = 0x200 for the first
        // channel, 0x300 and 0x400 for the second. Cut to 16 bits they read as 1, 2, 3 and 4.
        const uint8_t frame[12] = {0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0};
        std::memcpy(&p[4 + 12 * static_cast<size_t>(f)], frame, 12);
    }
    d.feed(p);
    // The index is the output and the value the device channel, so output 0 gets the second
    // channel.
    const int swapped[2] = {1, 0};
    ASSERT_EQ(rsr200_set_output_map(d.dev, swapped, 2), 0);
    int16_t a[2 * 340], b[2 * 340];
    void* buffers[] = {a, b};
    // Asks for 400 but gets the 340 frames of the one packet fed, which is what the arrays hold.
    // Feeding more packets here would need larger arrays.
    ASSERT_EQ(rsr200_read(d.dev, buffers, 400, RSR200_FORMAT_CS16, 0, nullptr), 340);
    EXPECT_EQ(std::vector<int16_t>(a, a + 2), (std::vector<int16_t>{3, 4}));  // the second channel, 24 bits >> 8
    EXPECT_EQ(std::vector<int16_t>(b, b + 2), (std::vector<int16_t>{1, 2}));
    // Channels count from 0, so with two of them channel 2 is the first that does not exist.
    const int bad[1] = {2};
    EXPECT_EQ(rsr200_set_output_map(d.dev, bad, 1), RSR200_INVALID);
    EXPECT_STREQ(rsr200_last_error(d.dev), "output 0 maps to device channel 2, but the current mode has 2");
    EXPECT_EQ(rsr200_set_stream_format(d.dev, 3, 16), RSR200_INVALID);
    EXPECT_STREQ(rsr200_last_error(d.dev), "channels must be 1 or 2");
}

TEST(Rsr200Packets, AReadWithoutFramesWaitsOutItsTimeout)
{
    Detached d;
    int16_t out[2];
    void* buffers[] = {out};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rsr200_read(d.dev, buffers, 1, RSR200_FORMAT_CS16, 0, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // The timeout is in microseconds: 20000 has to take at least 20 ms, while 0 returns at once.
    // Running out of time is no error and gives 0 frames.
    EXPECT_EQ(rsr200_read(d.dev, buffers, 1, RSR200_FORMAT_CS16, 20000, nullptr), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // Asking for no frames is refused, so a result of 0 keeps its meaning of a timeout or a
    // reported loss.
    EXPECT_EQ(rsr200_read(d.dev, buffers, 0, RSR200_FORMAT_CS16, 0, nullptr), RSR200_INVALID);
    EXPECT_EQ(rsr200_read(nullptr, buffers, 1, RSR200_FORMAT_CS16, 0, nullptr), RSR200_NOT_OPEN);
}

// Commands against the scripted receiver of the test libusb.
class Rsr200Commands : public ::testing::Test {
protected:
    void open(const std::string& script)
    {
        bus_ = std::make_unique<FakeReceivers>(script);
        // Null options ask for no particular serial. If this fails, the reason is in
        // rsr200_last_open_error, as there is no device yet to ask.
        ASSERT_EQ(rsr200_open(nullptr, &dev_), 0) << rsr200_last_open_error();
        bus_->clear_fake_log();
    }
    // Closes the device while the scripted bus still exists. dev_ may be null here when an open
    // failed, so closing null has to be allowed.
    void TearDown() override { rsr200_close(dev_); }
    std::vector<std::string> commands() const { return bus_->fake_log("rsr200 cmd"); }

    std::unique_ptr<FakeReceivers> bus_;
    rsr200_device* dev_ = nullptr;
};

TEST_F(Rsr200Commands, ClockBytesFollowTheFirmwareVersionComparedAsANumber)
{
    // Firmware 221 takes whole MHz (0x7A = 122) and a separate byte for the internal clock. Newer
    // firmware takes tenths with the low byte first, 122.4 as 0x04C8 = 1224, and bit 15 for the
    // internal clock. 250 and 50 MHz go out as 2000 and 700, so they are limited to 200 and 70
    // MHz. As text "1000" would sort before "222"; as a number it is newer.
    const struct {
        const char* firmware;
        int internal;
        double mhz;
        int rc;
        const char* sent;
    } cases[] = {{"221", 0, 122.4, RSR200_FIRMWARE, nullptr},
                 {"221", 0, 122.0, 0, "rsr200 cmd F2 7A 00 00"},
                 {"221", 1, 122.0, 0, "rsr200 cmd F2 7A 01 00"},
                 {"225", 0, 122.4, 0, "rsr200 cmd F2 C8 04 00"},
                 {"225", 1, 122.4, 0, "rsr200 cmd F2 C8 84 00"},
                 {"1000", 0, 122.4, 0, "rsr200 cmd F2 C8 04 00"},
                 {"225", 0, 250.0, 0, "rsr200 cmd F2 D0 07 00"},
                 {"225", 0, 50.0, 0, "rsr200 cmd F2 BC 02 00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " " + std::to_string(c.mhz));
        // The old device must be closed before its bus goes, and dev_ cleared so that it is not
        // closed a second time if the new open fails. On the first pass dev_ is still null.
        rsr200_close(dev_);
        dev_ = nullptr;
        bus_.reset();
        open(std::string("rsr200 serial=1 firmware=") + c.firmware);
        EXPECT_EQ(rsr200_set_adc_clock(dev_, c.internal, c.mhz), c.rc);
        if (c.sent) {
            EXPECT_EQ(commands(), std::vector<std::string>{c.sent});
        } else {
            EXPECT_STREQ(rsr200_last_error(dev_), "ADC clock 122.4 MHz needs firmware 222 or newer");
            EXPECT_TRUE(commands().empty());
        }
    }
}

TEST_F(Rsr200Commands, OperationModeChecksAndSetupByte)
{
    open("rsr200 serial=1 firmware=221");
    // 48 lies within the range but is no power of two; 128 is a power of two but out of range.
    // Both get the same message.
    EXPECT_EQ(rsr200_set_operation_mode(dev_, 0, 48, 16, nullptr), RSR200_INVALID);
    EXPECT_EQ(rsr200_set_operation_mode(dev_, 0, 128, 16, nullptr), RSR200_INVALID);
    EXPECT_STREQ(rsr200_last_error(dev_), "decimation must be a power of two between 2 and 64");
    EXPECT_EQ(rsr200_set_operation_mode(dev_, 2, 8, 24, nullptr), RSR200_FIRMWARE);
    EXPECT_STREQ(rsr200_last_error(dev_), "24-bit mode on HF2 needs firmware 225 or newer");
    EXPECT_EQ(rsr200_set_operation_mode(dev_, -1, 8, 16, nullptr), RSR200_INVALID);
    EXPECT_EQ(rsr200_set_operation_mode(dev_, 7, 8, 16, nullptr), RSR200_INVALID);
    EXPECT_STREQ(rsr200_last_error(dev_), "unknown channel mode");
    // Every refusal so far came before any traffic, so a refused mode leaves the receiver as it
    // was.
    EXPECT_TRUE(commands().empty());
    int restart = -1;
    ASSERT_EQ(rsr200_set_operation_mode(dev_, 0, 2, 16, &restart), 0);
    // 24 bits alone do not need the newer firmware: mode 3 takes them on 221, where mode 2 was
    // refused.
    ASSERT_EQ(rsr200_set_operation_mode(dev_, 3, 64, 24, &restart), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"rsr200 cmd B4 01 20 00 00 00 00 00",
                                                    "rsr200 cmd B4 01 05 01 00 00 00 00"}));
    EXPECT_EQ(restart, 0);
}

TEST_F(Rsr200Commands, RegisterAndSwitchWordEncodings)
{
    open("rsr200 serial=1 firmware=225");
    // The attenuation is sent as dB + 7, so the range of -7 to 28 dB becomes 0 to 35 (0x23) and
    // the receiver never sees a negative number.
    ASSERT_EQ(rsr200_set_attenuation(dev_, 0, 40), 0);
    ASSERT_EQ(rsr200_set_attenuation(dev_, 1, -10), 0);
    ASSERT_EQ(rsr200_set_antenna_power(dev_, 1, 2), 0);
    // Shares its switch word with the antenna power: the 0x60 set just before is kept and 0x02
    // added, giving 0x62. The order of these two calls therefore matters to the expected list.
    ASSERT_EQ(rsr200_set_input_adc1(dev_, 2), 0);
    ASSERT_EQ(rsr200_send_uart(dev_, 0, 0xFFFF), 0);
    // -1.25 Hz is -12.5 tenths, cut toward zero to -12, which is 0xFFF4 sent with the low byte
    // first.
    ASSERT_EQ(rsr200_set_clock_correction(dev_, -1.25), 0);
    // A full turn is 65536, so -90 degrees is -16384, or 0xC000. 8192 goes out unchanged as
    // 0x2000.
    ASSERT_EQ(rsr200_set_phase(dev_, 8192, -90.0), 0);
    ASSERT_EQ(rsr200_set_lo(dev_, -1, 1000000), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "rsr200 cmd F5 01 23 00 00 00 00 00",  // clamped to 28 dB, sent as 35
                              "rsr200 cmd F5 02 00 00 00 00 00 00",  // -7 dB at the other end
                              "rsr200 cmd F5 05 60 00 00 00 00 00",  // both bits of input 2
                              "rsr200 cmd F5 05 62 00 00 00 00 00",  // and ADC1 on VHF
                              "rsr200 cmd F5 06 FF 7F 00 00 00 00",  // bit 15 is never sent
                              "rsr200 cmd F5 00 F4 FF 00 00 00 00",  // -12 tenths of a hertz
                              "rsr200 cmd B0 09 00 20 00 C0 00 00",
                              "rsr200 cmd B0 02 40 42 0F 00 00 00"}));
    EXPECT_EQ(rsr200_set_antenna_power(dev_, 0, 3), RSR200_INVALID);
    EXPECT_EQ(rsr200_set_input_adc2(dev_, 0), RSR200_INVALID);
    EXPECT_STREQ(rsr200_last_error(dev_), "ADC2 input must be HF2 or ADC1");
    // There is no channel 2, but -1 was accepted above, so a plain check for a negative channel
    // would be wrong here.
    EXPECT_EQ(rsr200_set_lo(dev_, 2, 1), RSR200_INVALID);
    // 0x2000000 does not fit in the three bytes it is sent in and is limited to 0xFFFFFF rather
    // than losing its top bits. Each 1024 goes out as 00 04.
    EXPECT_EQ(rsr200_set_auto_attenuation(dev_, 9, 0x2000000, 1024, 1024), 0);
    EXPECT_EQ(commands().back(), "rsr200 cmd B1 05 FF FF FF 00 04 00 04 00 00 00");
}

TEST_F(Rsr200Commands, AutomaticAttenuationNeedsFirmware225)
{
    // 224 is the last version below the limit; the test above sends the same command with 225.
    open("rsr200 serial=1 firmware=224");
    EXPECT_EQ(rsr200_set_auto_attenuation(dev_, 1, 1, 1, 1), RSR200_FIRMWARE);
    EXPECT_STREQ(rsr200_last_error(dev_), "automatic attenuation needs firmware 225 or newer");
}

TEST(Rsr200Open, FailuresNameTheirReason)
{
    {
        // Each block has its own bus, which is gone before the next one starts, so no receiver of
        // one case is seen by another.
        FakeReceivers bus("rsr200 serial=1");
        rsr200_open_options by_serial{"2", 0, 0, 0};
        rsr200_device* dev = nullptr;
        EXPECT_EQ(rsr200_open(&by_serial, &dev), RSR200_NO_DEVICE);
        EXPECT_STREQ(rsr200_last_open_error(), "no RSR200 device matched");
    }
    {
        FakeReceivers bus("rsr200 serial=1 held=1");
        rsr200_device* dev = nullptr;
        EXPECT_EQ(rsr200_open(nullptr, &dev), RSR200_IN_USE);
        EXPECT_STREQ(rsr200_last_open_error(), "device  is already opened by another process");
    }
    {
        FakeReceivers bus("");
        rsr200_device* dev = nullptr;
        EXPECT_EQ(rsr200_open(nullptr, &dev), RSR200_NO_DEVICE);
        EXPECT_STREQ(rsr200_last_open_error(), "no D3XX devices found (library libusb)");
        // With no receiver on the bus the null list is not written to, and the count is 0.
        EXPECT_EQ(rsr200_enumerate(nullptr, 4), 0);
    }
    {
        FakeReceivers bus("rsr200 serial=1 silent=1");
        rsr200_device* dev = nullptr;
        EXPECT_EQ(rsr200_open(nullptr, &dev), RSR200_TIMEOUT);
        EXPECT_STREQ(rsr200_last_open_error(), "no data from the device after 3 s");
    }
    {
        FakeReceivers bus("rsr200 serial=1 mute=1");
        // The code is the same RSR200_TIMEOUT as for the silent receiver, so only the text tells a
        // device that sends nothing from one that does not answer commands.
        rsr200_device* dev = nullptr;
        EXPECT_EQ(rsr200_open(nullptr, &dev), RSR200_TIMEOUT);
        EXPECT_STREQ(rsr200_last_open_error(), "no response from device");
    }
}

}  // namespace
