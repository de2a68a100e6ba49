/*
 * Checks which requests the radio's setters put on the queues of its stages, in what order, and
 * which fields they change. Rig supplies a radio whose queues the tests can read, one accessor for
 * each stage. Reading a queue also empties it, so every comparison covers just the calls made
 * since the last read of that stage.
 */
#include "radio_rig.h"

#include <gtest/gtest.h>

using radio_rig::Record;
using radio_rig::Rig;

TEST(SettingsRequests, AuxOutputSignalFollowsDeviceAndGroup)
{
    Rig rig;
    rig.radio.set_aux_output_group("WFM");  // no device: still "OFF", nothing sent
    EXPECT_TRUE(rig.carrier_analyzer().empty());
    rig.radio.set_aux_output("Aux", "ALSA", true, "MPX");
    EXPECT_EQ(rig.carrier_analyzer(), std::vector<Record>{Record::array({"aux-output", "Aux", "ALSA", true, "MPX"})});
    EXPECT_EQ(rig.sound_out(), std::vector<Record>{Record::array({"aux-audio", false})});
    rig.radio.set_aux_output("Aux", "ALSA", true, "MPX");  // same device: sent again
    EXPECT_EQ(rig.carrier_analyzer().size(), 1u);
    // Throws away the request that the repeated call sent here, so that the last check sees only
    // the one caused by the change to AM.
    rig.sound_out();
    rig.radio.set_aux_output_group("WFM");  // same signal: nothing
    EXPECT_TRUE(rig.carrier_analyzer().empty());
    // Leaving WFM turns the signal from MPX into AF although the device stays the same, so both
    // stages are told again, and the aux-audio flag goes from false to true.
    rig.radio.set_aux_output_group("AM");
    EXPECT_EQ(rig.carrier_analyzer(), std::vector<Record>{Record::array({"aux-output", "Aux", "ALSA", true, "AF"})});
    EXPECT_EQ(rig.sound_out(), std::vector<Record>{Record::array({"aux-audio", true})});
}

TEST(SettingsRequests, ValuesForTheNextStart)
{
    ostrelaRadio::ostrelaRadio radio;
    // The value is cut to whole seconds, not rounded (4.9 gives 4), and held between 1 and 12, so
    // 0 and -3 give 1 and 20 gives 12.
    const std::pair<double, int> cushions[] = {{0, 1}, {20, 12}, {4.9, 4}, {-3, 1}};
    for (auto [in, want] : cushions) {
        radio.set_prefetch_cushion_seconds(in);
        EXPECT_EQ(radio.prefetch_cushion_seconds, want) << in;
    }
    // NAN compares false with any bound, so a range limit alone could not bring it into range; it
    // is refused instead.
    EXPECT_THROW(radio.set_prefetch_cushion_seconds(NAN), std::invalid_argument);
    radio.set_fm_preemphasis("75\u00b5s");
    EXPECT_EQ(radio.fm_preemphasis_us, 75);
    // Blanks around the number do not matter. The text that holds no number, further down, throws
    // and leaves the 50 set here in place.
    radio.set_fm_preemphasis(" 50 \u00b5s");
    EXPECT_EQ(radio.fm_preemphasis_us, 50);
    EXPECT_THROW(radio.set_fm_preemphasis("fast\u00b5s"), std::invalid_argument);
    EXPECT_EQ(radio.fm_preemphasis_us, 50);
    // no queue before start-up: these send nothing and do not fail
    radio.set_remote_audio(true, false);
    radio.send_aux_output();
}

TEST(SettingsRequests, RequestsGoToTheirStages)
{
    Rig rig;
    rig.radio.radio_running = true;
    // The 90 goes out as 0.5, which is 90 / 180, while the other two values are sent as given.
    rig.radio.set_phasing(90, 1.0, 0.5);
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"phasing", 0.5, 1.0, 0.5})});
    rig.radio.set_server("OFF", 7355);
    EXPECT_FALSE(rig.radio.iq_server_enabled);
    rig.radio.set_server("TCP", 7355);
    EXPECT_TRUE(rig.radio.iq_server_enabled);
    // Switching the server off is a request too, so both calls arrive, not only the one that
    // enables it.
    EXPECT_EQ(radio_rig::tags(rig.carrier_analyzer()), (std::vector<std::string>{"server-config", "server-config"}));
    rig.radio.set_fftdatasize(350);
    rig.radio.set_fft_zoom(2);
    rig.radio.set_noise_blanker(Record{{"AM", Record::object()}});
    rig.radio.set_noise_blanker_group("AM");
    EXPECT_EQ(radio_rig::tags(rig.process_data()),
              (std::vector<std::string>{"fftdatasize", "fftzoom", "noiseblanker", "noiseblanker-group"}));
    rig.radio.set_sound_device("", "", false);
    rig.radio.set_volume(0.5);
    rig.radio.set_balance(1, 0.8);
    rig.radio.set_agc(Record::object());
    rig.radio.set_agc_group("SSB");
    rig.radio.start_recording("/tmp/a.wav");
    rig.radio.stop_recording(true);
    rig.radio.set_remote_audio(true, true);
    EXPECT_EQ(radio_rig::tags(rig.sound_out()),
              (std::vector<std::string>{"sound-device", "volume", "balance", "agc", "agc-group", "recording-start",
                                        "recording-stop", "remote-audio"}));
}
