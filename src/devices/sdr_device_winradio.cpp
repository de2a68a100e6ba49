/*
 * Builds the catalogue of receiver models for the running operating system and turns stored
 * settings into what the player and the SoapySDR driver need. models_for makes the models once,
 * MODELS keeps them until the process ends, and get_model picks one by the stored model key. The
 * device module keeps no record of the chosen model: validation, data rate and player settings
 * look it up again from the settings they are given. Callers get the module through module(),
 * which fills in its defaults from the first model before handing it out.
 */
#include "devices/sdr_device_winradio.h"

#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "devices/sdr_recording.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace sdr_device_winradio {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

const char* const PRESELECTOR = "preselector";
const std::vector<Option> SWITCH_TITLES{{"preamp", "Input Preamplifier"},
                                        {"dither", "ADC Dither"},
                                        {"noise_blanker", "ADC Noise Blanker"},
                                        {"mw_filter", "MW Reject Filter"},
                                        {"preselector", "Preselector"}};
// Maps a settings key to the driver's own name for it. The preamplifier is missing because it is
// sent as a gain element, the preselector because it is sent as a frequency range.
const std::pair<const char*, const char*> SWITCH_DRIVER_KEYS[] = {
    {"dither", "dither"}, {"noise_blanker", "adc_noise_blanker"}, {"mw_filter", "mw_filter"}};

struct Analysis {
    const char* key;
    const char* title;
    double bottom_mhz;
};
const Analysis ANALYSES[] = {{IM::CARRIER_10K, "MW 10kHz", 0.0},  {IM::CARRIER_MW, "MW 9+10kHz", 0.0},
                             {IM::CARRIER_9K, "MW 9kHz Fast", 0.0}, {IM::CARRIER_5K, "SW 5kHz", 0.0},
                             {IM::CARRIER_OIRT, "FM OIRT", 65.5},   {IM::CARRIER_FM, "FM 100kHz", 76.0},
                             {IM::CARRIER_FM50, "FM 50kHz", 76.0},  {IM::CARRIER_NOAA, "NOAA", 162.3}};

// Ascending, because a model's bandwidths are the first so many rungs. A rung inserted here shifts
// the widest bandwidth of the models whose count reaches past it.
const std::vector<Bandwidth> LADDER{
    {0.025, "25 kHz"},      {0.032, "32 kHz"},       {0.04, "40 kHz"},       {0.05, "50 kHz"},
    {0.0625, "62.5 kHz"},   {0.08, "80 kHz"},        {0.1, "100 kHz"},       {0.125, "125 kHz"},
    {0.16, "160 kHz"},      {0.2, "200 kHz"},        {0.25, "250 kHz"},      {0.3125, "312.5 kHz"},
    {0.4, "400 kHz"},       {0.5, "500 kHz"},        {0.625, "625 kHz"},     {0.8, "800 kHz"},
    {1.0, "1 MHz"},         {1.25, "1.25 MHz"},      {1.666667, "1.667 MHz"}, {2.0, "2 MHz"},
    {2.5, "2.5 MHz"},       {3.333333, "3.333 MHz"}, {4.0, "4 MHz"},         {5.0, "5 MHz"},
    {6.25, "6.25 MHz"},     {8.333333, "8.333 MHz"}, {10.0, "10 MHz"},       {12.5, "12.5 MHz"},
    {16.666667, "16.667 MHz"}, {20.0, "20 MHz"},     {25.0, "25 MHz"},       {33.333333, "33.333 MHz"},
    {40.0, "40 MHz"},       {50.0, "50 MHz"},        {66.666667, "66.667 MHz"}, {80.0, "80 MHz"}};

// The count must not exceed the 36 rungs, as the iterator arithmetic is unchecked. For example, 21
// rungs end at 2.5 MHz, 24 at 5 MHz, 33 at 40 MHz and 36 at 80 MHz.
std::vector<Bandwidth> ladder(std::size_t rungs) { return {LADDER.begin(), LADDER.begin() + rungs}; }

std::string this_system()
{
    utsname u{};
    return uname(&u) == 0 ? std::string(u.sysname) : std::string("Linux");
}

bool truth_of(const Settings& settings, const char* key) { return truth(entry(settings, key)); }

class Winradio final : public DeviceModule {
public:
    Winradio()
    {
        KEY = "G33DDC";
        DISPLAY_NAME = "WiNRADiO";
    }
    // Separate from the constructor because the defaults come from the first model, which module()
    // asks for.
    void set_defaults(Settings d) { DEFAULTS = std::move(d); }

    // get_model returns a reference into MODELS(), so comparing addresses finds the shared pointer
    // that owns the same model. The caller then shares ownership instead of receiving a copy.
    std::shared_ptr<const Features> describe(const Settings& settings) const override
    {
        for (const auto& m : sdr_device_winradio::MODELS())
            if (m.get() == &get_model(settings))
                return m;
        return sdr_device_winradio::MODELS().front();
    }
    std::optional<double> bytes_per_second(const Settings& settings) const override
    {
        return sdr_device_winradio::bytes_per_second(settings);
    }

    // The first failing check decides the message. The tuning check comes early so that an
    // unreachable frequency is reported before bandwidth, device or recording problems.
    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        const Model& model = get_model(settings);
        const auto centre = number(entry(settings, "center_frequency_mhz"), std::optional<double>());
        if (!centre)
            return std::string(CENTER_NAN_MESSAGE);
        if (!model.reaches(*centre))
            return "The " + *model.MODEL_KEY + " does not tune to " + general_format(*centre) + " MHz. It covers " +
                   model.tuning_description() + " MHz.";
        if (auto m = check_analysis_bandwidth(settings))
            return m;
        if (auto m = validate_device_id(settings))
            return m;
        return check_recording_and_analysis(settings, sdr_device_winradio::bytes_per_second(settings));
    }

    // Translates without validating: a missing frequency or bandwidth falls back to 1 MHz or 2
    // MHz, and the other values are brought to something the model offers.
    Settings get_player_settings(const Settings& settings) const override
    {
        const Model& model = get_model(settings);
        const std::string device_args = "driver=" + model.DRIVER + serial_argument(settings);
        // Attenuation is passed as a negative gain: a stored 6 becomes -6.
        Settings elements{{"ATT", -model.attenuation(settings)}};
        if (model.has_switch("preamp"))
            elements["PREAMP"] = truth_of(settings, "preamp") ? 1 : 0;
        const std::int64_t centre_hz = mhz_to_hz(number(entry(settings, "center_frequency_mhz"), 1.0));
        const std::int64_t rate_hz =
            mhz_to_hz(model.nearest_bandwidth_mhz(number(entry(settings, "bandwidth_mhz"), 2.0)));
        Settings driver_settings = Settings::object();
        // Switches the model lacks are left out altogether rather than sent as "false", so the
        // driver is not given a key for a feature absent from the model.
        for (const auto& [key, driver_key] : SWITCH_DRIVER_KEYS)
            if (model.has_switch(key))
                driver_settings[driver_key] = truth_of(settings, key) ? "true" : "false";
        if (model.has_switch(PRESELECTOR)) {
            const auto& stored = entry(settings, PRESELECTOR);
            std::int64_t low = 0, high = 0;
            // A missing value counts as on, in line with defaults(), so settings saved without
            // this key still follow the tuned band.
            if (stored.is_null() || truth(stored)) {
                // The range is the received band, cut off at zero. At 1 MHz with a 5 MHz
                // bandwidth, low would be -1500000 and becomes 0, high is 3500000, and the driver
                // gets "0,3500000".
                const std::int64_t half = rate_hz / 2;
                low = std::max<std::int64_t>(0, centre_hz - half);
                high = centre_hz + half;
            } else {
                // Switched off means opened fully, from 0 to the top of the model's coverage:
                // "0,45000000" for the G35DDC.
                high = static_cast<std::int64_t>(*model.CENTER_FREQUENCY_MAX_MHZ * 1000000.0);
            }
            driver_settings["preselectors"] = std::to_string(low) + "," + std::to_string(high);
        }
        const int bits = model.data_width(settings) == "24-bit" ? 24 : 16;

        // sdr_devices reads device_args and hardware_key back out of these live settings to detect
        // receivers and to match hardware, so both names must stay as they are.
        Settings live = Settings::object();
        live["device_args"] = device_args;
        live["hardware_key"] = model.HARDWARE_KEY;
        live["channels"] = Settings::array({0});
        live["antennas"] = Settings{{"0", "RX"}};
        live["gains"] = Settings{{"0", std::move(elements)}};
        live["settings"] = std::move(driver_settings);
        return player_settings(rate_hz, centre_hz, sdr_recording::get_player_settings(settings, bits, model.NAME_PREFIX),
                               model.analysis_type(settings), std::move(live));
    }
};

Winradio& module_instance()
{
    static Winradio m;
    return m;
}

}  // namespace

// The key is copied into DISPLAY_NAME, not moved, because the body goes on reading it. The spans
// are moved, so the body must use the member TUNING_SPANS and not the emptied parameter.
Model::Model(std::string key, std::string driver, std::string hardware_key, std::vector<Bandwidth> bandwidths,
             std::vector<std::pair<double, double>> tuning_spans, double native_16bit_from_mhz, int attenuation_max,
             int attenuation_step, std::vector<std::string> switches, const std::string& system)
    : DISPLAY_NAME(key),
      DRIVER(std::move(driver)),
      HARDWARE_KEY(std::move(hardware_key)),
      TUNING_SPANS(std::move(tuning_spans)),
      native_16bit_from_mhz_(native_16bit_from_mhz)
{
    MODEL_KEY = key;
    DEVICE_ID_HINT = "AUTO = first " + key + " found";
    NAME_PREFIX = helpers::lower(key);
    BANDWIDTHS = std::move(bandwidths);
    // The highest end of all spans, 190 for the G65DDC. It must be known before the analyses are
    // chosen below.
    CENTER_FREQUENCY_MAX_MHZ = 0.0;
    for (const auto& span : TUNING_SPANS)
        CENTER_FREQUENCY_MAX_MHZ = std::max(*CENTER_FREQUENCY_MAX_MHZ, span.second);
    ATTENUATORS = {{"attenuation", "Attenuation"}};
    ATTENUATION_MIN = 0;
    ATTENUATION_MAX = attenuation_max;
    ATTENUATION_STEP = attenuation_step;
    // Dither is dropped for this pairing even though models_for lists it, so has_switch, the
    // defaults and the driver settings all leave it out.
    const bool no_dither = key == "G33DDC" && system == "Linux";
    // Walking the titles, not the requested switches, gives each model the same display order. A
    // requested key without a title is silently ignored.
    for (const auto& s : SWITCH_TITLES)
        if (std::find(switches.begin(), switches.end(), s.key) != switches.end() && !(no_dither && s.key == "dither"))
            SWITCHES.push_back(s);
    // A top of 49.995 MHz leaves the four MW and SW analyses; 190 MHz admits the FM and NOAA ones
    // too.
    for (const auto& a : ANALYSES)
        if (a.bottom_mhz <= *CENTER_FREQUENCY_MAX_MHZ)
            ANALYSIS_TYPES.push_back({a.key, a.title});
    DATA_WIDTHS = {"16-bit", "24-bit"};
    LIVE_SETTINGS = {"attenuation", "preamp", "dither", "noise_blanker", "mw_filter", "preselector"};
    // These keys must match those built in models_for. One without a model there would make
    // get_model fall back to the first model.
    MODELS = {{"G33DDC", "G33DDC"}, {"G35DDC", "G35DDC"}, {"G39DDC", "G39DDC"}, {"G65DDC", "G65DDC"},
              {"G69DDC", "G69DDC"}};
    if (system == "Linux")
        MODELS.push_back({"G31DDC", "G31DDC"});
}

bool Model::has_switch(const std::string& name) const { return sdr_device_module::has_switch(SWITCHES, name); }

bool Model::reaches(double f) const { return sdr_device_module::reaches(TUNING_SPANS, f); }

std::string Model::tuning_description() const { return sdr_device_module::tuning_description(TUNING_SPANS); }

// A value that is not a number counts as 0, which leads to the narrowest rung.
double Model::nearest_bandwidth_mhz(const Settings& bandwidth_mhz) const
{
    return nearest_mhz(BANDWIDTHS, number(bandwidth_mhz, 0.0));
}

// The threshold itself already counts as 16-bit. For the G39DDC it equals the 1.666667 rung
// exactly, so both literals must change together.
int Model::native_bits(double bandwidth_mhz) const { return bandwidth_mhz >= native_16bit_from_mhz_ ? 16 : 32; }

// Rounds down to the step grid. With a maximum of 18 and a step of 6, 17.9 is cut to 17 and
// becomes 12, while 20 is clamped to 18. NaN is caught first and the clamp precedes the cast,
// since converting either NaN or an oversized double to int is undefined. The step must not be
// zero.
int Model::attenuation(const Settings& settings) const
{
    const double v = number(entry(settings, "attenuation"), 0.0);
    const int lo = static_cast<int>(ATTENUATION_MIN), hi = static_cast<int>(ATTENUATION_MAX);
    const int step = static_cast<int>(ATTENUATION_STEP);
    const int whole = std::isnan(v) ? lo : static_cast<int>(std::clamp(std::trunc(v), double(lo), double(hi)));
    return whole - (whole - lo) % step;
}

std::string Model::analysis_type(const Settings& settings) const { return offered_analysis(settings, ANALYSIS_TYPES); }

// An unknown or missing width reads as 16-bit, the first entry, whereas defaults() starts new
// settings with 24-bit, the last one.
std::string Model::data_width(const Settings& settings) const
{
    const std::string stored = strip(text(entry(settings, "data_width")));
    return std::find(DATA_WIDTHS.begin(), DATA_WIDTHS.end(), stored) != DATA_WIDTHS.end() ? stored : DATA_WIDTHS.front();
}

int Model::bytes_per_frame(const Settings& settings) const { return data_width(settings) == "24-bit" ? 6 : 4; }

Settings Model::defaults() const
{
    Settings d = Settings::object();
    d[MODEL_SETTING] = *MODEL_KEY;
    d["device_id"] = "AUTO";
    d["center_frequency_mhz"] = reaches(1.0) ? 1.0 : TUNING_SPANS.front().first;
    d["bandwidth_mhz"] = nearest_bandwidth_mhz(2.0);
    d["data_width"] = DATA_WIDTHS.back();
    d["attenuation"] = static_cast<int>(ATTENUATION_MIN);
    d["analysis_type"] = ANALYSIS_TYPES.front().key;
    // Leaves the switches off except the preselector, which starts on.
    for (const auto& s : SWITCHES)
        d[s.key] = s.key == PRESELECTOR;
    return d;
}

// The first model has a special role: module() takes its defaults, and get_model falls back to it.
std::vector<std::shared_ptr<const Model>> models_for(const std::string& system)
{
    const std::vector<std::string> base{"preamp", "noise_blanker"};
    auto with = [&](std::vector<std::string> added) {
        added.insert(added.begin(), base.begin(), base.end());
        return added;
    };
    // An infinite threshold keeps native_bits at 32 for every finite bandwidth.
    const double never = std::numeric_limits<double>::infinity();
    std::vector<std::shared_ptr<const Model>> out{
        std::make_shared<const Model>("G33DDC", "g33ddc", "WR-G33DDC", ladder(24),
                                      std::vector<std::pair<double, double>>{{0.009, 49.995}}, 4.0, 21, 3,
                                      with({"dither", "preselector"}), system),
        std::make_shared<const Model>("G35DDC", "g35ddc", "WR-G35DDC", ladder(33),
                                      std::vector<std::pair<double, double>>{{0.001, 45.0}}, 4.0, 21, 3,
                                      with({"preselector"}), system),
        std::make_shared<const Model>("G39DDC", "g39ddc", "WR-G39DDC", ladder(24),
                                      std::vector<std::pair<double, double>>{{0.0, 3508.0}}, 1.666667, 18, 6,
                                      with({"dither"}), system),
        std::make_shared<const Model>("G65DDC", "g65ddc", "WR-G65DDC", ladder(36),
                                      std::vector<std::pair<double, double>>{{0.001, 88.0}, {118.0, 190.0}}, 4.0, 21,
                                      3, with({"preselector"}), system),
        std::make_shared<const Model>("G69DDC", "g69ddc", "WR-G69DDC", ladder(33),
                                      std::vector<std::pair<double, double>>{{0.0, 8027.0}}, 4.0, 21, 3,
                                      with({"mw_filter"}), system),
    };
    if (system == "Linux")
        out.push_back(std::make_shared<const Model>("G31DDC", "g31ddc", "WR-G31DDC", ladder(21),
                                                    std::vector<std::pair<double, double>>{{0.009, 49.995}}, never, 21,
                                                    3, std::vector<std::string>{"noise_blanker"}, system));
    return out;
}

// Built on first use and not changed afterwards, so references from get_model stay valid while the
// program runs.
const std::vector<std::shared_ptr<const Model>>& MODELS()
{
    static const std::vector<std::shared_ptr<const Model>> models = models_for(this_system());
    return models;
}

// The static initialiser runs once, even with several threads calling, so the defaults are in
// place before a caller sees the module.
const DeviceModule& module()
{
    static const bool ready = [] {
        module_instance().set_defaults(MODELS().front()->defaults());
        return true;
    }();
    (void)ready;
    return module_instance();
}

// Surrounding blanks are ignored but case counts. A missing or unknown key gives the first model
// instead of an error.
const Model& get_model(const Settings& settings)
{
    const std::string wanted = strip(text(entry(settings, MODEL_SETTING)));
    for (const auto& m : MODELS())
        if (*m->MODEL_KEY == wanted)
            return *m;
    return *MODELS().front();
}

// The rate uses the bandwidth after snapping: 2 MHz at 24 bits is 2000000 times 6, or 12000000
// bytes per second. Without a usable bandwidth it is 0, not the rate of the 2 MHz fallback used
// for playing.
double bytes_per_second(const Settings& settings)
{
    const auto bw = number(entry(settings, "bandwidth_mhz"), std::optional<double>());
    if (!bw)
        return 0.0;
    const Model& model = get_model(settings);
    return model.nearest_bandwidth_mhz(*bw) * 1000000.0 * model.bytes_per_frame(settings);
}

}  // namespace sdr_device_winradio
