/*
 * Checks the filters that the radio designs by measuring their response, not by comparing
 * coefficients. Each test sets up a rig, lets a demodulator choose its rates, then calls setters
 * and reads player_settings_live, which holds what the latest call changed. The FIR taps and the
 * second-order sections found there are evaluated at chosen frequencies. The uid fields are the
 * keys of the last designs: a setter whose clamped inputs give the same key leaves that design
 * out, so a missing entry means unchanged.
 */
#include "runtime/record_codec.h"
#include "radio_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using radio_rig::Record;
using radio_rig::Rig;

namespace {

using cplx = std::complex<double>;

std::vector<cplx> taps(const Record& r)
{
    return record_codec::decode_array<cplx>(r);
}

// Sums the taps against a rotating phasor, which is the filter's response at the single frequency
// f. The taps are complex, so f and -f can differ and negative frequencies are worth asking for.
// The filter's delay turns only the phase and drops out in the absolute value.
double gain_db(const std::vector<cplx>& h, double f, double fs)
{
    cplx s = 0;
    for (std::size_t n = 0; n < h.size(); ++n)
        s += h[n] * std::exp(cplx(0, -2 * std::numbers::pi * f * double(n) / fs));
    return 20 * std::log10(std::abs(s));
}

double sos_gain_db(const Record& sections, double f, double fs)
{
    // This is the one-sample delay, z to the power of -1, so the coefficients below multiply
    // rising powers of it. Each section holds three numerator and then three denominator
    // coefficients, and the sections in series multiply.
    const auto z = std::exp(cplx(0, -2 * std::numbers::pi * f / fs));
    cplx h = 1;
    for (const auto& s : sections)
        h *= (s[0].get<double>() + s[1].get<double>() * z + s[2].get<double>() * z * z) /
             (s[3].get<double>() + s[4].get<double>() * z + s[5].get<double>() * z * z);
    return 20 * std::log10(std::abs(h));
}

// Butterworth edges are -3 dB; 0.05 dB covers the bilinear design's rounding.
void expect_output_band(const Record& live, double low, double high, double rate)
{
    // The first element holds the filter sections and the second has one entry for each of them,
    // so both sizes must agree.
    const Record& sections = live.at("output_bandpass").at(0);
    ASSERT_EQ(sections.size(), 4u);
    ASSERT_EQ(live.at("output_bandpass").at(1).size(), 4u);
    EXPECT_NEAR(sos_gain_db(sections, low, rate), -3.01, 0.05) << low;
    EXPECT_NEAR(sos_gain_db(sections, high, rate), -3.01, 0.05) << high;
}

void start_rates(Rig& rig, const std::string& demodulator)
{
    // The setting is written directly and takes effect only with the update call, which picks the
    // rates and designs all filters for them. Values set on the rig before this call go into those
    // first designs.
    rig.radio.player_settings["demodulator"] = demodulator;
    rig.radio.on_update_filter_settings();
}

}  // namespace

TEST(FilterDesigns, IfBandPassAt48000)
{
    Rig rig;
    start_rates(rig, "AM");
    const auto h = taps(rig.radio.player_settings_live.at("bandpass"));
    ASSERT_EQ(h.size(), 599u);
    EXPECT_NEAR(gain_db(h, 0, 48000), 0.0, 1e-9);  // scaled to exactly 1 at the centre
    // the window method's cutoff is the -6 dB point
    EXPECT_NEAR(gain_db(h, 1500, 48000), -6.02, 0.05);
    // Both edges are measured because the taps are complex: a filter shifted off centre would pass
    // one check and fail the other.
    EXPECT_NEAR(gain_db(h, -1500, 48000), -6.02, 0.05);
    EXPECT_LT(gain_db(h, 2500, 48000), -50);

    // Centre 3000 and width 2000 put the edges at 2000 and 4000 Hz, where the same -6 dB is
    // expected.
    rig.radio.set_bandpass(3000, 2000);
    const auto shifted = taps(rig.radio.player_settings_live.at("bandpass"));
    EXPECT_NEAR(gain_db(shifted, 3000, 48000), 0.0, 1e-9);
    EXPECT_NEAR(gain_db(shifted, 2000, 48000), -6.02, 0.05);
    EXPECT_NEAR(gain_db(shifted, 4000, 48000), -6.02, 0.05);
}

TEST(FilterDesigns, BandwidthAndCentreClamps)
{
    Rig rig;
    start_rates(rig, "AM");
    rig.radio.set_bandpass(0, 50);  // designed as 100 Hz
    EXPECT_EQ(rig.radio.bandpass_uid, Record::array({0.0, 100.0, 48000.0}));
    rig.radio.set_bandpass(0, 48000);  // cutoff limited to 23999 Hz
    // The key keeps the requested width of 48000; the limit acts on the cutoff inside the design
    // and does not show here. The width of 50 above, in contrast, is raised before the key is
    // made.
    EXPECT_EQ(rig.radio.bandpass_uid, Record::array({0.0, 48000.0, 48000.0}));
    EXPECT_TRUE(rig.radio.player_settings_live.contains("bandpass"));

    rig.radio.set_bandpass(12000, 3000);
    EXPECT_EQ(rig.radio.bandpass_uid, Record::array({10000.0, 3000.0, 48000.0}));
    EXPECT_NEAR(gain_db(taps(rig.radio.player_settings_live.at("bandpass")), 10000, 48000), 0.0, 1e-9);
    rig.radio.set_bandpass(15000, 3000);  // same clamped inputs: no new IF design
    EXPECT_FALSE(rig.radio.player_settings_live.contains("bandpass"));
    // the output band uses the unclamped centre: 15000 + 1500 lies above 12000 - 1
    EXPECT_TRUE(rig.radio.player_settings_live.contains("output_bandpass"));
}

TEST(FilterDesigns, OutputBands)
{
    {
        Rig rig;
        start_rates(rig, "AM");
        expect_output_band(rig.radio.player_settings_live, 100, 1500, 24000);
        // The upper edge is half the bandwidth, 1000 Hz for a width of 2000, which lies below this
        // lower edge. The band is then kept 100 Hz wide above the lower edge, giving 3000 to 3100.
        rig.radio.set_output_highpass(3000);
        rig.radio.set_bandpass(0, 2000);
        expect_output_band(rig.radio.player_settings_live, 3000, 3100, 24000);
    }
    {
        Rig rig;
        start_rates(rig, "FM");
        EXPECT_EQ(rig.radio.player_settings["sampling_rate_if_hz"], 240000);
        EXPECT_EQ(rig.radio.player_settings["sampling_rate_af_hz"], 48000);
        // FM gets 15000 Hz as its upper edge, whereas the same rig settings give AM 1500.
        expect_output_band(rig.radio.player_settings_live, 100, 15000, 48000);
    }
    {
        Rig rig;
        rig.radio.tone_offset_hz = 700;
        rig.radio.bandpass_bandwidth = 500;
        rig.radio.carrier_offset_hz = 1234;
        start_rates(rig, "CW");
        const auto& live = rig.radio.player_settings_live;
        // With a tone the output band lies around it: 700 plus and minus half of 500 gives 450 and
        // 950 Hz.
        expect_output_band(live, 450, 950, 24000);
        // The shift is an angle per IF sample, about -0.1615 radians here; the minus sign moves a
        // carrier above the centre down to zero.
        EXPECT_DOUBLE_EQ(live.at("if_shift").get<double>(), -2 * std::numbers::pi * 1234 / 48000);
        // The bfo is stored as the real and imaginary part of a one-sample rotation, so its angle
        // has to be worked out before it can be compared.
        const double bfo_phase = std::atan2(live.at("bfo")[1].get<double>(), live.at("bfo")[0].get<double>());
        EXPECT_NEAR(bfo_phase, -2 * std::numbers::pi * 700 / 48000, 1e-15);
    }
}

TEST(FilterDesigns, OutputBandInputsOutsideTheDesignableRangeAreClamped)
{
    Rig rig;
    start_rates(rig, "AM");
    rig.radio.set_output_highpass(0);  // a lower edge at 0 Hz cannot be designed
    expect_output_band(rig.radio.player_settings_live, 1, 1500, 24000);
    rig.radio.set_output_highpass(20000);  // above the top: squeezed below 12000 Hz
    // The exact edges are left open here; what matters is that a lower edge above half the audio
    // rate still gives finite coefficients.
    const Record& sections = rig.radio.player_settings_live.at("output_bandpass").at(0);
    for (const auto& s : sections)
        for (const auto& v : s)
            EXPECT_TRUE(std::isfinite(v.get<double>()));
}

TEST(FilterDesigns, CarrierOffsetAndBfo)
{
    Rig rig;
    start_rates(rig, "USB");
    EXPECT_TRUE(rig.radio.player_settings_live.at("if_shift").is_null());
    // USB has a bfo even without a tone, a rotation by nothing, while the demodulators below have
    // none at all and report null.
    EXPECT_EQ(rig.radio.player_settings_live.at("bfo"), Record::array({1.0, 0.0}));  // no rotation
    for (const char* d : {"AM", "SAM", "FSAM", "FM"}) {
        Rig other;
        start_rates(other, d);
        EXPECT_TRUE(other.radio.player_settings_live.at("bfo").is_null()) << d;
    }
    // AM has no user carrier: the offset is stored and nothing is designed or sent
    Rig am;
    start_rates(am, "AM");
    am.radio.set_carrier_offset(500);
    EXPECT_TRUE(am.radio.player_settings_live.empty());
    EXPECT_EQ(am.radio.carrier_offset_hz, 500);
    // a tone change redesigns even where the demodulator ignores the tone
    am.radio.set_tone_offset(800);
    EXPECT_EQ(am.radio.player_settings_live.at("carrier_offset"), 500.0);
    EXPECT_TRUE(am.radio.player_settings_live.contains("output_bandpass"));
}

TEST(FilterDesigns, BandStops)
{
    Rig rig;
    start_rates(rig, "AM");
    EXPECT_TRUE(rig.radio.player_settings_live.at("bandstop").is_null());
    // notches wider than the Hamming transition band (about 3.3 x 48000 / 599 Hz)
    rig.radio.set_bandstop({{1000, 1000}});
    const auto one = taps(rig.radio.player_settings_live.at("bandstop"));
    ASSERT_EQ(one.size(), 599u);
    EXPECT_LT(gain_db(one, 1000, 48000), -40);
    EXPECT_NEAR(gain_db(one, 3000, 48000), 0.0, 0.1);

    // All notches go into one filter of the usual length, in whatever order they are given and on
    // both sides of zero. The check at 6000 Hz shows that the rest of the band still passes.
    rig.radio.set_bandstop({{1000, 1000}, {-2000, 1000}, {23999, 100}, {3000, 1000}});
    const auto three = taps(rig.radio.player_settings_live.at("bandstop"));
    ASSERT_EQ(three.size(), 599u);
    EXPECT_LT(gain_db(three, -2000, 48000), -40);
    EXPECT_LT(gain_db(three, 3000, 48000), -40);
    EXPECT_LT(gain_db(three, 1000, 48000), -40);
    EXPECT_NEAR(gain_db(three, 6000, 48000), 0.0, 0.1);

    // A list in which no notch can be used counts as no notches: null goes out, as at the start,
    // and not a filter that passes everything.
    rig.radio.set_bandstop({{24000, 100}});  // every notch skipped
    EXPECT_TRUE(rig.radio.player_settings_live.at("bandstop").is_null());
}

TEST(FilterDesigns, MemoKeysKeepUnchangedDesignsOut)
{
    Rig rig;
    start_rates(rig, "AM");
    rig.radio.set_binaural_mode("CSB");
    // The whole record is compared, which proves that changing the mode sends nothing else, and no
    // filter in particular.
    EXPECT_EQ(rig.radio.player_settings_live, (Record{{"binaural_mode", "CSB"}}));
    rig.radio.set_binaural_mode("CSB");
    EXPECT_TRUE(rig.radio.player_settings_live.empty());
    rig.radio.set_eliminator(Record::array({Record::array({10000, 5000, 1})}));
    EXPECT_EQ(rig.radio.player_settings_live.at("eliminators"), Record::array({Record::array({10000, 5000, 1})}));
    rig.radio.set_cochannel_carrier(std::nullopt);
    EXPECT_TRUE(rig.radio.player_settings_live.at("cochannel_carrier_hz").is_null());
    rig.radio.set_cochannel_carrier(123);
    // The integer 123 must go out as a floating-point number, so the receiver meets one number
    // type or null.
    EXPECT_TRUE(rig.radio.player_settings_live.at("cochannel_carrier_hz").is_number_float());
    EXPECT_EQ(rig.radio.get_binaural_modes(),
              (std::vector<std::string>{"OFF", "CSB", "FIL", "I/Q", "I\u00b1Q"}));
}

TEST(FilterDesigns, FailedDesignDoesNotRecordItsKey)
{
    Rig rig;
    start_rates(rig, "AM");
    // a notch as wide as the band cannot be designed
    EXPECT_THROW(rig.radio.set_bandstop({{0, 48000}}), std::invalid_argument);
    // Were the key stored before the design succeeded, the second call would find it unchanged and
    // return quietly without a filter. The throw on both calls shows that the failed inputs are
    // not remembered.
    const Record key = rig.radio.bandstop_uid;
    EXPECT_NE(key, Record::array({Record::array({Record::array({0.0, 48000.0})}), 48000.0}));
    EXPECT_THROW(rig.radio.set_bandstop({{0, 48000}}), std::invalid_argument);  // tried again
}
