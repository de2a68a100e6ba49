// The processing stage's spine and per-block chain: configuration, the copy
// out of the ring, stale requests, fades, side streams, the bandpass spectrum
// and the noise blanker control.
#include "radio/radio_constants.h"
#include "radio/radio_queue.h"
#include "stage_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace stage_rig;
using radio_messages::DataBlock;

// Samples reach the stage in one of two ways, and read_block() has to give the same kind of double
// precision copy for both.
TEST(ProcessingStageTest, ReadBlockCopiesTheRingSlotOrTheRecord)
{
    StageRig rig;
    DataBlock inline_block;
    // A negative slot says that the samples travel in the record itself and the ring is not
    // consulted.
    inline_block.slot = -1;
    inline_block.data = std::vector<cf>{{1, 2}, {3, 4}};
    inline_block.length = 2;
    std::vector<Complex> samples;
    rig.stage.read_block(inline_block, samples);
    EXPECT_EQ(samples, (std::vector<Complex>{{1, 2}, {3, 4}}));

    std::vector<cf> full(36000);
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = cf(float(i), -1);
    // Three short writes use up slots 0 to 2, so the full block lands in slot 3 and a reader that
    // ignored the slot number would be noticed.
    for (int i = 0; i < 3; ++i)
        rig.ring.write(std::vector<cf>(1));
    const auto [slot, length] = *rig.ring.write(full);
    ASSERT_EQ(slot, 3);
    DataBlock ring_block;
    ring_block.slot = slot;
    ring_block.length = length;
    std::vector<Complex> copy;
    rig.stage.read_block(ring_block, copy);
    for (int i = 0; i < 12; ++i)
        rig.ring.write(std::vector<cf>(36000, cf(9, 9)));  // slot 3 again
    // The ring has by now reused the slot. The copy must own its samples, since a view into the
    // ring would show the nines.
    ASSERT_EQ(copy.size(), 36000u);
    EXPECT_EQ(copy[35999], Complex(35999, -1));
}

TEST(ProcessingStageTest, ConfigurationIsForwardedToCarrierAnalyzerAndOutputStage)
{
    StageRig rig;
    rig.config(settings("AM"));
    EXPECT_EQ(rig.take(rig.carrier, "config").size(), 1u);
    EXPECT_EQ(rig.take(rig.out, "config").size(), 1u);
}

// Settings arrive in pieces and in no fixed order, so derived values have to be worked out again
// whenever one of their inputs comes in.
TEST(ProcessingStageTest, ConfigurationFields)
{
    StageRig rig;
    rig.config({{"carrier_offset", 120.0}});
    // The offset is held back as zero, since without a rate there is nothing to divide by.
    EXPECT_EQ(rig.stage.fixed_sam_freq_in, 0.0);  // no IF rate yet
    rig.config({{"sampling_rate_if_hz", 48001}});
    // Integer halving: 48001 / 2 gives 24000.
    EXPECT_EQ(rig.stage.sample_rate_if_half, 24000);
    rig.config({{"sampling_rate_if_hz", 48000}});
    // 120 Hz / 24000 Hz = 0.005, a fraction of half the IF rate. The offset was sent two updates
    // earlier and is remembered until the rate is known.
    EXPECT_DOUBLE_EQ(rig.stage.fixed_sam_freq_in, 0.005);
    rig.config({{"overlap_size_if", 600}});
    EXPECT_TRUE(rig.stage.eliminators.empty());
    rig.config({{"bandpass", nullptr}});
    // Planted by hand to tell the two cases apart: a null bandpass leaves the flag set, and an
    // actual bandpass clears it so that a later loss is reported again.
    rig.stage.filter_if_bandpass_missing_reported = true;
    rig.config({{"bandpass", nullptr}});
    EXPECT_TRUE(rig.stage.filter_if_bandpass_missing_reported);  // no value does not re-arm
    rig.config({{"bandpass", bandpass(0, 6000, 48000)}});
    EXPECT_FALSE(rig.stage.filter_if_bandpass_missing_reported);
}

TEST(ProcessingStageTest, CochannelSwitchResetsTheCarrierLoopOnlyOnChange)
{
    StageRig rig;
    rig.config(settings("SAM"));
    // A planted count shows whether the loop was reset: repeating the value already in force keeps
    // the 5, and a real change sets it to 0.
    rig.stage.pll_frequency_count = 5;
    rig.config({{"cochannel_eliminator", false}});
    EXPECT_EQ(rig.stage.pll_frequency_count, 5);
    rig.config({{"cochannel_eliminator", true}});
    EXPECT_EQ(rig.stage.pll_frequency_count, 0);
}

// The eliminator is built when a block is processed, not when settings arrive. What was sent
// before that must be kept by the stage and handed over on creation.
TEST(ProcessingStageTest, CochannelSettingsWaitForTheEliminator)
{
    StageRig rig;
    rig.config({{"cochannel_settings", {{"restore_db", 3}}}, {"cochannel_carrier_hz", 250.0}});
    EXPECT_EQ(rig.stage.cochannel, nullptr);
    rig.config(settings("AM"));
    rig.play(tone(0, 48000));
    auto* am = dynamic_cast<cochannel_eliminator::CochannelEliminator*>(rig.stage.cochannel.get());
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->settings().at("restore_db"), 3);
    EXPECT_EQ(am->manual_carrier(), std::optional<double>(250.0));
}

// The first configuration has no old sound to fade out, so the demodulator is in force at once.
// The pending flag nevertheless stays set until the restart block has activated the settings a
// second time.
TEST(ProcessingStageTest, FirstConfigurationActivatesAtOnceAndAgainOnTheRestartBlock)
{
    StageRig rig;
    rig.config(settings("FM"));
    EXPECT_EQ(rig.stage.demodulator, "FM");
    EXPECT_TRUE(rig.stage.activate_settings_pending);
    rig.play(tone(0, 240000));  // restart block
    EXPECT_FALSE(rig.stage.activate_settings_pending);
    const auto audio = rig.audio();
    ASSERT_EQ(audio.size(), 1u);
    // The first block of a stream fades in.
    EXPECT_EQ(audio[0].fader, "i");
    EXPECT_EQ(audio[0].data_l.size(), 2400u);  // FM audio core
    EXPECT_FALSE(audio[0].data_r);
}

// A new demodulator must not cut into running sound. The change is held for one block, which is
// still made the old way and fades out; the stage switches after it, and the following block fades
// in.
TEST(ProcessingStageTest, DemodulatorChangeFadesOutOneOldBlockThenFadesInANewOne)
{
    StageRig rig;
    rig.config(settings("AM"));
    for (int i = 0; i < 2; ++i)
        rig.play(tone(0, 48000));
    // Pending from here: block 2 is still AM and marked "o", block 3 is the first USB one and
    // marked "i", block 4 is plain again.
    rig.config({{"demodulator", "USB"}});
    rig.play(tone(0, 48000));
    EXPECT_EQ(rig.stage.demodulator, "USB");  // activated right after that block
    rig.play(tone(0, 48000));
    rig.play(tone(0, 48000));
    const auto audio = rig.audio();
    ASSERT_EQ(audio.size(), 5u);
    const std::vector<std::string> faders = {audio[0].fader, audio[1].fader, audio[2].fader, audio[3].fader,
                                             audio[4].fader};
    EXPECT_EQ(faders, (std::vector<std::string>{"i", "-", "o", "i", "-"}));
    for (const auto& a : audio)
        EXPECT_EQ(a.data_l.size(), 1200u);  // AM-family audio core
}

TEST(ProcessingStageTest, BlocksOfASupersededRequestAreDroppedUnread)
{
    StageRig rig;
    rig.config(settings("AM"));
    rig.play(tone(0, 48000));
    rig.audio();
    // The queues are emptied first, so that whatever turns up later must come from the stale
    // block.
    rig.take(rig.carrier, "fft");
    // The drop counter is shared beyond this rig, so the test compares with its earlier value
    // instead of with zero.
    const auto before = radio_queue::drop_count("superseded IF blocks");
    auto stale = rig.data_block(rig.cut(tone(0, 48000), 1), kRequest - 1);
    stale.slot = 99;  // a slot the ring lacks: reading it would throw
    rig.stage.handle(radio_messages::to_record(stale));
    EXPECT_EQ(radio_queue::drop_count("superseded IF blocks"), before + 1);
    // The older id must not replace the current one, or the valid block that follows would be
    // taken for a foreign request.
    EXPECT_EQ(rig.stage.request_id, kRequest);
    EXPECT_TRUE(rig.audio().empty());
    EXPECT_TRUE(rig.take(rig.carrier, "fft").empty());
    rig.play(tone(0, 48000));
    EXPECT_EQ(rig.audio().size(), 1u);
}

TEST(ProcessingStageTest, FlagsPassOnAndSideStreamsCarryTheCore)
{
    StageRig rig;
    auto s = settings("AM");
    s["iq_server_enabled"] = true;
    rig.config(s);
    // Removes the forwarded configuration, leaving the carrier queue to the block's own output.
    rig.take(rig.carrier, "config");
    auto block = rig.data_block(rig.cut(tone(1000, 48000), 0));
    block.halt_flag = true;
    block.disable_soundcard = true;
    // This is the first block, handed over directly so that its flags can be set by hand.
    // halt_flag comes out as halt_request on the audio block.
    rig.stage.handle(radio_messages::to_record(block));
    const auto audio = rig.audio();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_TRUE(audio[0].restart_flag);
    EXPECT_TRUE(audio[0].halt_request);
    EXPECT_TRUE(audio[0].disable_soundcard);
    EXPECT_EQ(audio[0].date, block.date);
    const auto carrier = rig.take(rig.carrier, "fft");
    ASSERT_EQ(carrier.size(), 1u);
    // The side stream carries the 2400 core samples without the overlap that surrounds them in the
    // incoming block.
    EXPECT_EQ(radio_messages::from_record<radio_messages::CarrierBlock>(carrier[0]).data.size(), 2400u);
    EXPECT_EQ(rig.take(rig.carrier, "server-data").size(), 1u);
    // Takes effect without waiting for a fade: neither of the two blocks that follow leaves a
    // server record.
    rig.config({{"iq_server_enabled", false}});
    rig.play(tone(1000, 48000));
    rig.play(tone(1000, 48000));
    EXPECT_EQ(rig.take(rig.carrier, "server-data").size(), 0u);
}

// Hiding the display saves the work for the carrier blocks, but RDS decoding in FM does not depend
// on it and has to go on, and so does the sound.
TEST(ProcessingStageTest, CarrierBlocksGoOnlyWhileTheCarrierDisplayIsShownWhileRdsBlocksAlwaysGo)
{
    struct Case {
        const char* demodulator;
        int if_rate;
        const char* always;  // what goes whether the display is shown or not
    };
    for (const Case& c : {Case{"AM", 48000, nullptr}, Case{"USB", 48000, nullptr}, Case{"FM", 240000, "rds"}}) {
        SCOPED_TRACE(c.demodulator);
        StageRig rig;
        auto s = settings(c.demodulator);
        s["sampling_rate_if_hz"] = c.if_rate;
        s["carrier_display"] = false;
        rig.config(s);
        rig.take(rig.carrier, "config");
        rig.play(tone(1000, c.if_rate));
        rig.play(tone(1000, c.if_rate));
        EXPECT_EQ(rig.take(rig.carrier, "fft").size(), 0u);
        // Set in the FM case alone; AM and USB have no stream that must go on while the display is
        // hidden.
        if (c.always) {
            EXPECT_EQ(rig.take(rig.carrier, c.always).size(), 2u);
        }
        EXPECT_EQ(rig.audio().size(), 2u);  // the sound goes on
        // shown again: the configuration is passed on, and every block carries its core
        rig.config({{"carrier_display", true}});
        EXPECT_EQ(rig.take(rig.carrier, "config").size(), 1u);
        rig.play(tone(1000, c.if_rate));
        const auto carrier = rig.take(rig.carrier, "fft");
        ASSERT_EQ(carrier.size(), 1u);
        // A block is a twentieth of a second: 48000 / 20 = 2400 samples, 240000 / 20 = 12000.
        EXPECT_EQ(radio_messages::from_record<radio_messages::CarrierBlock>(carrier[0]).data.size(),
                  std::size_t(c.if_rate / 20));
    }
}

TEST(ProcessingStageTest, ServerBlockHoldsTheRawCore)
{
    StageRig rig;
    auto s = settings("AM");
    s["iq_server_enabled"] = true;
    rig.config(s);
    rig.play(tone(1000, 48000));
    const auto server = rig.take(rig.carrier, "server-data");
    ASSERT_EQ(server.size(), 1u);
    const auto b = radio_messages::from_record<radio_messages::ServerBlock>(server[0]);
    EXPECT_EQ(b.sample_rate_hz, 48000);
    ASSERT_EQ(b.data.size(), 2400u);
    // The core of block 0 starts at sample 600, behind the leading overlap. Comparing with the
    // input tone itself shows that no filter or shift was applied.
    const auto want = tone(1000, 48000)(600);
    EXPECT_NEAR(std::abs(Complex(b.data[0]) - want), 0.0, 1e-6);  // float32 rounding
}

TEST(ProcessingStageTest, UnknownRequestChangesNothing)
{
    StageRig rig;
    rig.config(settings("AM"));
    // An unknown request is ignored rather than treated as an error, and the stage goes on to
    // accept "end".
    rig.stage.handle(Record::array({"volume", 0.5}));
    EXPECT_TRUE(rig.audio().empty());
    EXPECT_FALSE(rig.stage.quit_requested);
    rig.stage.handle(Record::array({"end"}));
    EXPECT_TRUE(rig.stage.quit_requested);
}

// Blocks overlap: each has 3600 samples but moves the stream on by 2400. The phase kept for the
// next block must therefore advance by 2400 steps and not by the block's length, or the shared
// 1200 samples would differ.
TEST(ProcessingStageTest, IfShiftJoinsBlocksWithoutAPhaseJump)
{
    for (double step : {0.3, -0.3}) {
        StageRig rig;
        rig.config(settings("CW"));
        rig.stage.if_shift_step = step;
        std::vector<Complex> a(3600, 1.0), b(3600, 1.0);
        rig.stage.shift_if(a);
        // At a step of 0.3 the phase moves by 720 rad per block and is wrapped into one turn. The
        // negative step checks that the wrap also lifts a phase below zero.
        EXPECT_GE(rig.stage.if_shift_phase, 0.0);
        EXPECT_LT(rig.stage.if_shift_phase, 2 * std::numbers::pi);
        rig.stage.shift_if(b);
        // b starts at sample 2400 of a
        for (std::size_t i = 0; i < 1200; ++i)
            EXPECT_NEAR(std::abs(b[i] - a[2400 + i]), 0.0, 1e-9) << step;  // phase accumulated in double
    }
}

// ---------------------------------------------------------- bandpass spectrum

TEST(ProcessingStageTest, SpectrumGeometry)
{
    // The shown range lies around the middle bin, with whole-number halves on both sides: start =
    // n/2 - requested/2, stop = n/2 + requested/2. AM at zoom 1 gives 512 - 175 = 337 and 512 +
    // 175 = 687. An odd request loses one bin (351 is shown as 350), one larger than n is clipped
    // to 0 and n, and a request of 0 gives an empty range at 512.
    struct Case {
        const char* demodulator;
        int zoom;
        std::size_t requested, n, start, stop;
    };
    const Case cases[] = {
        {"AM", 1, 350, 1024, 337, 687},  {"AM", 2, 350, 2048, 849, 1199}, {"AM", 4, 350, 4096, 1873, 2223},
        {"AM", 1, 351, 1024, 337, 687},  {"AM", 1, 2000, 1024, 0, 1024},  {"FM", 1, 350, 419, 34, 384},
        {"FM", 1, 419, 419, 0, 418},     {"FM", 2, 350, 839, 244, 594},   {"FM", 4, 350, 1679, 664, 1014},
        {"USB", 1, 0, 1024, 512, 512},
    };
    for (const auto& c : cases) {
        StageRig rig;
        // The size goes first because it is adopted at a reconfiguration; the zoom request after
        // the configuration triggers another one by itself.
        rig.stage.handle(Record::array({"fftdatasize", c.requested}));
        rig.config(settings(c.demodulator));
        rig.stage.handle(Record::array({"fftzoom", c.zoom}));
        EXPECT_EQ(rig.stage.fftout_num_samples_in, c.n) << c.demodulator << c.zoom << " " << c.requested;
        EXPECT_EQ(rig.stage.fftout_range_start, c.start) << c.demodulator << c.zoom << " " << c.requested;
        EXPECT_EQ(rig.stage.fftout_range_stop, c.stop) << c.demodulator << c.zoom << " " << c.requested;
    }
}

TEST(ProcessingStageTest, SizeRequestWaitsForTheNextReconfiguration)
{
    StageRig rig;
    rig.stage.handle(Record::array({"fftdatasize", 350}));
    rig.config(settings("AM"));
    // Held back for now, so the size in force and the ranges derived from it keep matching.
    rig.stage.handle(Record::array({"fftdatasize", 100}));
    EXPECT_EQ(rig.stage.fftout_num_samples_out, 350u);
    // The zoom is unchanged, but the request still reconfigures the spectrum and thereby adopts
    // the waiting size of 100.
    rig.stage.handle(Record::array({"fftzoom", 1}));
    EXPECT_EQ(rig.stage.fftout_num_samples_out, 100u);
}

TEST(ProcessingStageTest, SpectrumRidesInTheAudioBlockWithTheToneAtItsBin)
{
    StageRig rig;
    rig.stage.handle(Record::array({"fftdatasize", 350}));
    rig.config(settings("AM"));
    // One bin is 48000 / 1024 = 46.875 Hz wide, so the tone of 1875 Hz falls exactly on a bin and
    // does not spread evenly over two.
    const double f = 46.875 * 40;  // bin 40 above 0 Hz
    rig.play(tone(f, 48000));
    const auto audio = rig.audio();
    ASSERT_TRUE(audio.at(0).spectrum);
    const auto& s = *audio[0].spectrum;
    EXPECT_EQ(s.zoom, 1);
    ASSERT_EQ(s.values.size(), 350u);
    const auto peak = std::max_element(s.values.begin(), s.values.end()) - s.values.begin();
    // The values start at bin 337 of the full spectrum, and 0 Hz sits at bin 512. The peak is thus
    // expected at index 552 - 337 = 215.
    EXPECT_EQ(peak + 337, 512 + 40);
    EXPECT_EQ(rig.stage.fftout_history.size(), 1024u);  // 2400-sample core, newest 1024 kept
    // The spectrum has moved into the audio block and nothing is left behind that could be sent
    // again with the next one.
    EXPECT_FALSE(rig.stage.block_spectrum);
}

TEST(ProcessingStageTest, SpectrumNobodyAsksForIsEmptyAndTheHistoryStillFills)
{
    StageRig rig;
    rig.config(settings("AM"));  // no size asked: no display shows values
    const double f = 46.875 * 40;
    rig.play(tone(f, 48000));
    auto audio = rig.audio();
    ASSERT_TRUE(audio.at(0).spectrum);
    // The audio block still carries a spectrum object, but with no values in it.
    EXPECT_TRUE(audio[0].spectrum->values.empty());
    EXPECT_EQ(rig.stage.fftout_history.size(), 1024u);
    // asked later, the next block's spectrum is the whole one at once
    rig.stage.handle(Record::array({"fftdatasize", 350}));
    // Makes the stage adopt the size just requested. As the history was kept up meanwhile, the
    // next spectrum needs no time to fill.
    rig.stage.handle(Record::array({"fftzoom", 1}));
    rig.play(tone(f, 48000));
    audio = rig.audio();
    ASSERT_TRUE(audio.at(0).spectrum);
    const auto& s = *audio[0].spectrum;
    ASSERT_EQ(s.values.size(), 350u);
    EXPECT_EQ(std::max_element(s.values.begin(), s.values.end()) - s.values.begin() + 337, 512 + 40);
}

// At zoom 4 the transform needs 4096 samples and one core brings 2400, so the first spectrum has
// to be made from an incomplete history.
TEST(ProcessingStageTest, SpectrumBeforeAFullHistoryIsZeroPadded)
{
    StageRig rig;
    rig.stage.handle(Record::array({"fftdatasize", 350}));
    rig.config(settings("AM"));
    rig.stage.handle(Record::array({"fftzoom", 4}));  // 4096 points, more than one core
    rig.play(tone(0, 48000));
    EXPECT_EQ(rig.stage.fftout_history.size(), 2400u);
    rig.play(tone(0, 48000));
    // Two cores give 4800 samples, of which the history keeps no more than the 4096 it needs.
    EXPECT_EQ(rig.stage.fftout_history.size(), 4096u);
}

// ------------------------------------------------------------- noise blanker

TEST(ProcessingStageTest, NoiseBlankerReportsOnceASecondWhileOn)
{
    StageRig rig;
    rig.config(settings("AM"));
    // 19 x 2400 = 45600 samples, just short of the 48000 that make a second.
    for (int i = 0; i < 19; ++i)
        rig.play(tone(0, 48000));
    EXPECT_TRUE(rig.take(rig.info, radio_constants::NOISE_BLANKER).empty());
    rig.play(tone(0, 48000));  // 20 x 2400 core samples: one second
    const auto reports = rig.take(rig.info, radio_constants::NOISE_BLANKER);
    ASSERT_EQ(reports.size(), 1u);
    // The report names the request it belongs to, followed by the rate of blanked events; a steady
    // carrier gives none.
    EXPECT_EQ(reports[0].at(1), kRequest);
    EXPECT_EQ(reports[0].at(2), 0.0);  // events per second

    // Settings are keyed by group. AM is the group in force here, so the blanker is switched off
    // at once.
    rig.stage.handle(Record::array({"noiseblanker", {{"AM", {{"enabled", false}}}}}));
    EXPECT_FALSE(rig.stage.noise_blanker.enabled());
    // More than a second of blocks, so a report would be due if the blanker were still on.
    for (int i = 0; i < 25; ++i)
        rig.play(tone(0, 48000));
    EXPECT_TRUE(rig.take(rig.info, radio_constants::NOISE_BLANKER).empty());
}

TEST(ProcessingStageTest, NoiseBlankerGroupInForce)
{
    StageRig rig;
    rig.config(settings("FM"));
    // FM counts as wideband FM, off by default
    rig.stage.handle(Record::array({"noiseblanker-group", "nonsense"}));
    // An unknown group name is refused, which leaves the choice to the demodulator.
    EXPECT_FALSE(rig.stage.noise_blanker_group);
    EXPECT_FALSE(rig.stage.noise_blanker.enabled());
    rig.stage.handle(Record::array({"noiseblanker", {{"NFM", {{"enabled", true}, {"sensitivity", 0.8}}}}}));
    // The NFM settings are stored, but their group is not in force, so they have no effect yet.
    EXPECT_FALSE(rig.stage.noise_blanker.enabled());
    rig.stage.handle(Record::array({"noiseblanker-group", "NFM"}));
    // Choosing the group applies the settings stored earlier; they need not be sent again.
    EXPECT_TRUE(rig.stage.noise_blanker.enabled());
    EXPECT_EQ(rig.stage.noise_blanker.settings().at("sensitivity"), 0.8);
    EXPECT_EQ(rig.stage.noise_blanker.settings().at("guard_ms"), 0.1);  // completed from the defaults
}

}  // namespace

namespace {

using namespace stage_rig;

// The flag limits the report to one per loss. It is set when a block finds no bandpass and cleared
// when one is supplied, so the second loss is reported anew.
TEST(ProcessingStageChainTest, MissingBandpassIsReportedOncePerLoss)
{
    StageRig rig;
    auto s = settings("AM");
    s["bandpass"] = nullptr;
    rig.config(s);
    rig.play(tone(0, 48000));
    EXPECT_TRUE(rig.stage.filter_if_bandpass_missing_reported);
    rig.config({{"bandpass", bandpass(0, 6000, 48000)}});
    rig.play(tone(0, 48000));
    EXPECT_FALSE(rig.stage.filter_if_bandpass_missing_reported);
    rig.config({{"bandpass", nullptr}});
    rig.play(tone(0, 48000));
    EXPECT_TRUE(rig.stage.filter_if_bandpass_missing_reported);
}

// With the audio rate equal to the IF rate nothing is decimated and the 2400 core samples come out
// one to one. The audio overlap is set to 600 because the overlap is not shortened either.
TEST(ProcessingStageChainTest, EqualRatesPassTheAudioUndecimated)
{
    StageRig rig;
    auto s = settings("AM");
    s["sampling_rate_af_hz"] = 48000;
    s["overlap_size_af"] = 600;
    rig.config(s);
    rig.play(tone(0, 48000, 0.4));
    const auto audio = rig.audio();
    ASSERT_EQ(audio.at(0).data_l.size(), 2400u);
    EXPECT_FALSE(audio[0].data_r);
    // Read well inside the block, where the fade-in of the first block no longer lowers the level.
    EXPECT_NEAR(audio[0].data_l[1000], 0.4, 1e-3);  // the envelope of a steady carrier
}

}  // namespace

namespace {

using namespace stage_rig;

// The stage as its own process, started the way the radio controller starts
// it: blocks written into the ring come back as audio, and "end" ends it.
TEST(ProcessingStageProcessTest, DemodulatesRingBlocksAndEndsOnRequest)
{
    StageRig rig;  // ring, credit and queues; its own stage only lends cut() the geometry
    auto& ctx = process_context::get_context();
    const Record args = {{"process_name", "proc_process_data"},
                         {"ring", rig.ring.descriptor()},
                         {"credit", rig.credit.descriptor()}};
    // The four queues are passed by position: input, audio output, information, carrier.
    auto worker = ctx.start_worker("radioProcessingStage", args, {rig.in, rig.out, rig.info, rig.carrier});
    rig.in.put(radio_messages::to_record(radio_messages::ConfigUpdate{"config", settings("AM")}));
    // The rig's own stage is a second instance, separate from the worker, and needs the same
    // settings for cut() to produce blocks of the right size.
    rig.config(settings("AM"));
    for (int k = 0; k < 3; ++k) {
        rig.in.put(radio_messages::to_record(rig.data_block(rig.cut(tone(0, 48000, 0.5), k))));
        // Advanced by hand, since the blocks bypass play() and go to the worker's queue.
        ++rig.next_block;
    }
    // Queued behind the three blocks, so they are all processed before the worker ends.
    rig.in.put(Record::array({"end"}));
    process_context::flush_queues();
    ASSERT_TRUE(worker.join(10.0));
    EXPECT_EQ(worker.exit_code(), std::optional<int>(0));
    const auto audio = rig.audio();
    ASSERT_EQ(audio.size(), 3u);
    // Blocks are counted from 0, so the third one has number 2.
    EXPECT_EQ(audio[2].block_count, 2);
    EXPECT_NEAR(audio[2].data_l[600], 0.5, 1e-3);  // a steady carrier's envelope
    EXPECT_TRUE(rig.take(rig.info, radio_constants::PROCESS_CRASH).empty());
}

}  // namespace

namespace {

using namespace stage_rig;

// A co-channel eliminator of the AM kind that runs half a second late.
struct LateEliminator : cochannel_eliminator::CochannelEliminator {
    using CochannelEliminator::CochannelEliminator;
    double latency_s() const override { return 0.5; }
};

TEST(ProcessingStageChainTest, AudioDateAllowsForTheCochannelEliminatorsDelay)
{
    StageRig rig;
    rig.config(settings("AM"));
    const radio_messages::Date date{std::chrono::seconds(1700000000)};  // also block 0's date
    EXPECT_EQ(rig.stage.audio_date(date), date);  // no eliminator yet
    // Rate 48000 and overlap 600 match the AM settings. With other values the stage would replace
    // this object at the next block.
    rig.stage.cochannel = std::make_unique<LateEliminator>(48000, 600);
    EXPECT_EQ(rig.stage.audio_date(date), date);  // switched off
    rig.config({{"cochannel_eliminator", true}});
    // The eliminator's output is half a second old, so the audio is dated back by that much to
    // show when it was received.
    EXPECT_EQ(rig.stage.audio_date(date), date - std::chrono::milliseconds(500));
    rig.play(tone(0, 48000));
    EXPECT_NE(dynamic_cast<LateEliminator*>(rig.stage.cochannel.get()), nullptr);  // same kind and geometry: kept
    const auto audio = rig.audio();
    EXPECT_EQ(audio.at(0).date, date - std::chrono::milliseconds(500));
    rig.config({{"demodulator", "FM"}});
    rig.play(tone(0, 48000));  // still AM: fades out
    // The switch is still on and the late eliminator was planted earlier, yet in FM its delay must
    // not be subtracted.
    EXPECT_EQ(rig.stage.audio_date(date), date);  // FM keeps the block's date
}

// An eliminator holds state worth keeping, so a change of demodulator within its kind leaves it
// alone. A change of kind or of rates needs a new one, and the manual carrier must survive that.
TEST(ProcessingStageChainTest, CochannelEliminatorFollowsKindAndGeometry)
{
    StageRig rig;
    rig.config(settings("AM"));
    rig.play(tone(0, 48000));
    // Kept for a comparison of addresses; the pointer is not used once the eliminator may have
    // been replaced.
    const auto* first = rig.stage.cochannel.get();
    rig.config({{"demodulator", "USB"}});
    // Two blocks are needed: the first is still AM and fades out, the second is the first made as
    // USB.
    rig.play(tone(0, 48000));
    rig.play(tone(0, 48000));
    EXPECT_EQ(rig.stage.cochannel.get(), first);  // AM family to AM family: kept
    rig.config({{"cochannel_carrier_hz", 120.0}});
    auto fm = settings("FM");
    rig.config(fm);
    // Numbering from 0 makes the next block a restart, so the FM settings apply to it at once
    // instead of after a fade-out at the old rates.
    rig.next_block = 0;  // a new stream at FM's rates
    rig.play(tone(0, 240000));
    EXPECT_EQ(rig.stage.cochannel->kind(), "fm");
    rig.config(settings("AM"));
    rig.next_block = 0;
    rig.play(tone(0, 48000));
    auto* am = dynamic_cast<cochannel_eliminator::CochannelEliminator*>(rig.stage.cochannel.get());
    ASSERT_NE(am, nullptr);
    // The carrier was set while the first eliminator existed. It reaches this one through the
    // stage, past an FM eliminator in between.
    EXPECT_EQ(am->manual_carrier(), std::optional<double>(120.0));  // handed to the new one
}

}  // namespace

namespace {

using namespace stage_rig;

// A restart breaks the stream anyway, so there is no old sound to fade out. Settings that would
// otherwise wait for one more block are applied before the restart block is processed.
TEST(ProcessingStageChainTest, RestartBlockTakesPendingSettingsWithoutAFadeOut)
{
    StageRig rig;
    rig.config(settings("AM"));
    rig.play(tone(0, 48000));
    rig.play(tone(0, 48000));
    // Left pending: a following block without a restart would still be made in the old mode and
    // marked "o".
    rig.config({{"binaural_mode", "I/Q"}});
    rig.next_block = 0;  // the next block restarts the stream
    rig.play(tone(0, 48000));
    const auto audio = rig.audio();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[2].fader, "-");  // the mark the block before left
    EXPECT_TRUE(audio[2].binaural_mode);  // already made with the new mode
    EXPECT_TRUE(audio[2].data_r);
}

}  // namespace
