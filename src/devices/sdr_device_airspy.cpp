/*
 * Describes the receiver models through one table of traits and turns a device's settings into
 * messages for bad entries and into the settings a live capture is opened with. The module object
 * knows no particular receiver: its calls look up the model named in the settings, and a shared,
 * constant Model supplies spans, bandwidths, switches and gain elements. Validation refuses an
 * unusable centre frequency, whereas get_player_settings falls back to a default, and clamps gains
 * and attenuation, but throws on a serial it cannot accept. Callers come in through module(),
 * which fills in the defaults before it hands the object out.
 */
#include "devices/sdr_device_airspy.h"

#include "base/import_constants.h"
#include "devices/sdr_recording.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sdr_device_airspy {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

constexpr int HF_ATTENUATION_MAX = 48;
constexpr int HF_ATTENUATION_STEP = 6;

// low and high are in MHz, both ends included.
struct AnalysisBand {
    const char* key;
    const char* title;
    double low, high;
};
// Order matters: first_analysis_at takes the first match, so 1.0 MHz gives CARRIER_10K although
// three rows cover it, and 98.0 MHz gives CARRIER_FM before CARRIER_FM50. The analyses are offered
// in this order too.
const AnalysisBand ANALYSES[] = {
    {IM::CARRIER_10K, "MW 10kHz", 0.46, 1.7664},   {IM::CARRIER_MW, "MW 9+10kHz", 0.46, 1.7664},
    {IM::CARRIER_9K, "MW 9kHz Fast", 0.46, 1.7664}, {IM::CARRIER_5K, "SW 5kHz", 5.5, 6.5},
    {IM::CARRIER_OIRT, "FM OIRT", 65.5, 74.5},      {IM::CARRIER_FM, "FM 100kHz", 76.0, 108.0},
    {IM::CARRIER_FM50, "FM 50kHz", 76.0, 108.0},    {IM::CARRIER_NOAA, "NOAA", 162.3, 162.6},
};

// Fixes the order of SWITCHES whatever order the traits use. The constructor drops a switch not
// named here, and switch_title gives any unknown key the Bias-T title, so a new switch needs an
// entry in both.
const char* const SWITCH_ORDER[] = {"agc", "preamp", "biastee"};
std::string switch_title(const std::string& key)
{
    return key == "agc" ? "AGC" : key == "preamp" ? "LNA (+6 dB)" : "Bias-T Power";
}

// key names the setting, element the gain sent to the driver. default_step is both the first-time
// value and the fallback for an unreadable entry.
struct GainStage {
    const char* key;
    const char* title;
    const char* element;
    int default_step;
};
const GainStage GAIN_STAGES[] = {
    {"lna_gain", "LNA Gain", "LNA", 10}, {"mixer_gain", "Mixer Gain", "MIX", 8}, {"vga_gain", "VGA Gain", "VGA", 5}};

int clamp_whole(double v, int lo, int hi)
{
    // NaN has to go first, as clamp would let it through and casting it to int is undefined. The
    // rest is bounded while still a double, so 13.9 gives 13 and 1e300 gives hi.
    if (std::isnan(v))
        return lo;
    return static_cast<int>(std::clamp(std::trunc(v), double(lo), double(hi)));
}

class Airspy final : public DeviceModule {
public:
    Airspy()
    {
        KEY = "AIRSPY";
        DISPLAY_NAME = "Airspy";
    }
    // DEFAULTS waits for the models
    void set_defaults(Settings d) { DEFAULTS = std::move(d); }

    std::shared_ptr<const Features> describe(const Settings& settings) const override
    {
        // The namespace must be spelled out here and in the calls like it; the bare name would
        // find this member and recurse.
        return sdr_device_airspy::describe(settings);
    }
    std::optional<double> bytes_per_second(const Settings& settings) const override
    {
        return sdr_device_airspy::bytes_per_second(settings);
    }

    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        const Model& model = get_model(settings);
        const auto centre = number(entry(settings, "center_frequency_mhz"), std::optional<double>());
        if (!centre)
            return std::string(CENTER_NAN_MESSAGE);
        if (!model.reaches(*centre))
            return "The Airspy " + *model.MODEL_KEY + " does not tune to " + general_format(*centre) +
                   " MHz. It covers " + model.tuning_description() + " MHz.";
        if (auto m = check_analysis_bandwidth(settings))
            return m;
        if (auto m = validate_device_id(settings))
            return m;
        return check_recording_and_analysis(settings, sdr_device_airspy::bytes_per_second(settings));
    }

    Settings get_player_settings(const Settings& settings) const override
    {
        const Model& model = get_model(settings);
        std::string device_args = "driver=" + model.DRIVER;
        const auto& id = entry(settings, "device_id");
        if (auto serial = serial_argument(id.is_null() ? Settings("AUTO") : id)) {
            // serial_argument hands text that is not hexadecimal through unchanged, so it is
            // checked before it joins the comma-separated device string.
            if (!is_serial_text(*serial))
                throw ValueError(DEVICE_ID_MESSAGE);
            device_args += ",serial=" + *serial;
        }
        std::optional<bool> agc;
        if (model.has_switch("agc"))
            agc = truth(entry(settings, "agc"));
        Settings elements = Settings::object();
        if (model.has_gain_stages())
            for (const auto& stage : GAIN_STAGES) {
                // With AGC on, the LNA and MIX steps are left out, while VGA is still sent.
                if (agc.value_or(false) && (std::string(stage.element) == "LNA" || std::string(stage.element) == "MIX"))
                    continue;
                elements[stage.element] = model.gain_step(settings, stage.key);
            }
        // The attenuator is driven as a gain, hence the sign: an entry of 20 is rounded down to 18
        // and goes out as RF -18.
        if (model.has_attenuator() && !agc.value_or(false))
            elements["RF"] = -model.attenuation(settings);
        // This is the same element name as the first gain stage and would overwrite its step, so a
        // model must not have both gain stages and a preamp; none in MODELS() does.
        if (model.has_switch("preamp"))
            elements["LNA"] = truth(entry(settings, "preamp")) ? 6 : 0;
        Settings driver_settings = Settings::object();
        // Sent for off as well as on, so switching off is an explicit write.
        if (model.has_switch("biastee"))
            driver_settings["biastee"] = power_switch(entry(settings, "biastee")) ? "true" : "false";
        const std::int64_t centre_hz =
            mhz_to_hz(number(entry(settings, "center_frequency_mhz"), model.default_center_mhz()));
        const std::int64_t rate_hz = mhz_to_hz(model.nearest_bandwidth_mhz(entry(settings, "bandwidth_mhz")));

        Settings live = Settings::object();
        live["device_args"] = device_args;
        live["hardware_key"] = model.HARDWARE_KEY;
        // The "0" keys of antennas and gains below refer to this channel and have to change with
        // it.
        live["channels"] = Settings::array({0});
        live["antennas"] = Settings{{"0", "RX"}};
        live["gains"] = Settings{{"0", std::move(elements)}};
        live["settings"] = std::move(driver_settings);
        if (agc)
            live["agc"] = *agc;
        return player_settings(rate_hz, centre_hz,
                               sdr_recording::get_player_settings(settings, IQ_BITS, model.NAME_PREFIX),
                               model.analysis_type(settings), std::move(live));
    }
};

Airspy& module_instance()
{
    static Airspy m;
    return m;
}

}  // namespace

Model::Model(const Traits& s)
    : gain_stages_(s.gain_stages),
      attenuator_(s.attenuator),
      default_center_mhz_(s.default_center_mhz),
      default_bandwidth_mhz_(s.default_bandwidth_mhz),
      agc_default_(s.agc_default)
{
    MODEL_KEY = s.key;
    DISPLAY_NAME = s.key;
    DEVICE_ID_HINT = "AUTO = first " + s.family + " found";
    DRIVER = s.driver;
    HARDWARE_KEY = s.hardware_key;
    NAME_PREFIX = s.name_prefix;
    BANDWIDTHS = s.bandwidths;
    TUNING_SPANS = s.tuning_spans;
    // The highest end of any span: 31.0 and 260.0 give 260.0. The gap between two spans does not
    // show in it, so reaches() has to decide what can be tuned.
    CENTER_FREQUENCY_MAX_MHZ = 0.0;
    for (const auto& span : TUNING_SPANS)
        CENTER_FREQUENCY_MAX_MHZ = std::max(*CENTER_FREQUENCY_MAX_MHZ, span.second);
    for (const char* key : SWITCH_ORDER)
        if (std::find(s.switches.begin(), s.switches.end(), key) != s.switches.end())
            SWITCHES.push_back({key, switch_title(key)});
    if (gain_stages_)
        for (const auto& stage : GAIN_STAGES)
            SLIDERS.push_back({stage.key, stage.title, 0, GAIN_STEP_MAX, 1, "{:.0f}"});
    if (attenuator_) {
        ATTENUATORS = {{"attenuation", "Attenuation"}};
        ATTENUATION_MIN = 0;
        ATTENUATION_MAX = HF_ATTENUATION_MAX;
        ATTENUATION_STEP = HF_ATTENUATION_STEP;
    }
    // Overlap with a span is enough, full cover is not needed. For a span of 24 to 1700 MHz the
    // band 65.5 to 74.5 is offered, while 0.46 to 1.7664 ends below it and is not.
    for (const auto& a : ANALYSES)
        for (const auto& span : TUNING_SPANS)
            if (span.first <= a.high && a.low <= span.second) {
                ANALYSIS_TYPES.push_back({a.key, a.title});
                // Without this, a band that meets two spans would be listed twice.
                break;
            }
    // One list for all models, including keys a given model lacks; get_player_settings reads just
    // those the model has.
    LIVE_SETTINGS = {"agc", "preamp", "biastee", "lna_gain", "mixer_gain", "vga_gain", "attenuation"};
    // Must name the same keys as the MODELS() function, or describe() falls back to the default
    // for a choice offered here. The list cannot be taken from that function, because this
    // constructor runs while its static is still being built.
    MODELS = {{"R2", "R2"}, {"Mini", "Mini"}, {"HF+ Discovery", "HF+ Discovery"}, {"HF+ Dual Port", "HF+ Dual Port"}};
}

bool Model::has_switch(const std::string& name) const { return sdr_device_module::has_switch(SWITCHES, name); }

bool Model::reaches(double f) const { return sdr_device_module::reaches(TUNING_SPANS, f); }

std::string Model::tuning_description() const { return sdr_device_module::tuning_description(TUNING_SPANS); }

std::vector<std::string> Model::frequency_notes(const Settings& settings) const
{
    std::string note = "  The " + *MODEL_KEY + " tunes " + tuning_description() + " MHz.";
    const auto entered = number(entry(settings, "center_frequency_mhz"), std::optional<double>());
    if (entered && !reaches(*entered))
        note += " " + general_format(*entered) + " MHz is outside that.";
    return {note};
}

// An unreadable entry enters the search as 0.0, whereas bytes_per_second answers 0.0 for it
// without searching.
double Model::nearest_bandwidth_mhz(const Settings& bandwidth_mhz) const
{
    return nearest_mhz(BANDWIDTHS, number(bandwidth_mhz, 0.0));
}

int Model::attenuation(const Settings& settings) const
{
    const int v = clamp_whole(number(entry(settings, "attenuation"), 0.0), 0, HF_ATTENUATION_MAX);
    // Rounds down to a whole step: 47 becomes 42, 48 stays.
    return v - v % HF_ATTENUATION_STEP;
}

int Model::gain_step(const Settings& settings, const std::string& key) const
{
    int fallback = 0;
    for (const auto& stage : GAIN_STAGES)
        if (key == stage.key)
            fallback = stage.default_step;
    const double v = number(entry(settings, key), double(fallback));
    // NaN takes the default step of the stage, not the 0 that clamp_whole would give. A key that
    // matches no stage has a fallback of 0.
    return std::isnan(v) ? fallback : clamp_whole(v, 0, GAIN_STEP_MAX);
}

std::string Model::analysis_type(const Settings& settings) const { return offered_analysis(settings, ANALYSIS_TYPES); }

std::string Model::first_analysis_at(double f) const
{
    for (const auto& a : ANALYSES)
        if (a.low <= f && f <= a.high)
            for (const auto& offered : ANALYSIS_TYPES)
                if (offered.key == a.key)
                    return a.key;
    // No offered band covers f, so the first offered analysis stands in. The spans of a model must
    // therefore meet at least one row of ANALYSES, since front() of an empty list is undefined.
    return ANALYSIS_TYPES.front().key;
}

Settings Model::defaults() const
{
    Settings d = Settings::object();
    d[MODEL_SETTING] = *MODEL_KEY;
    d["device_id"] = "AUTO";
    d["center_frequency_mhz"] = default_center_mhz_;
    // The argument of value_or is evaluated even when a default is set, so BANDWIDTHS must never
    // be empty.
    d["bandwidth_mhz"] = default_bandwidth_mhz_.value_or(BANDWIDTHS.back().mhz);
    d["analysis_type"] = first_analysis_at(default_center_mhz_);
    for (const auto& s : SWITCHES)
        d[s.key] = false;
    // Has to follow the loop above, which sets every switch to false, AGC included.
    if (has_switch("agc"))
        d["agc"] = agc_default_;
    if (gain_stages_)
        for (const auto& stage : GAIN_STAGES)
            d[stage.key] = stage.default_step;
    if (attenuator_)
        d["attenuation"] = 0;
    return d;
}

const std::vector<std::shared_ptr<const Model>>& MODELS()
{
    // Built once and kept for the life of the program; the entries are positional, so their order
    // has to follow the fields of Traits.
    static const std::vector<std::shared_ptr<const Model>> models = [] {
        const std::vector<Bandwidth> r2{{2.5, "2.5 MHz"}, {10.0, "10 MHz"}};
        const std::vector<Bandwidth> mini{{3.0, "3 MHz"}, {6.0, "6 MHz"}, {10.0, "10 MHz"}};
        const std::vector<Bandwidth> hf{{0.192, "192 kHz"}, {0.256, "256 kHz"}, {0.384, "384 kHz"},
                                        {0.456, "456 kHz"}, {0.768, "768 kHz"}, {0.912, "912 kHz"}};
        auto make = [](Model::Traits s) { return std::make_shared<const Model>(s); };
        return std::vector<std::shared_ptr<const Model>>{
            make({"R2", "Airspy R2 or Mini", "airspy", "Airspy R2", "airspy_r2", r2, {{24.0, 1700.0}},
                  {"agc", "biastee"}, true, false, 98.0, 2.5, false}),
            make({"Mini", "Airspy R2 or Mini", "airspy", "Airspy Mini", "airspy_mini", mini, {{24.0, 1700.0}},
                  {"agc", "biastee"}, true, false, 98.0, 3.0, false}),
            make({"HF+ Discovery", "Airspy HF+", "airspyhf", "AirspyHF", "airspy_hf_discovery", hf,
                  {{0.0005, 31.0}, {60.0, 260.0}}, {"agc", "preamp"}, false, true, 1.0, 0.768, true}),
            make({"HF+ Dual Port", "Airspy HF+", "airspyhf", "AirspyHF", "airspy_hf_dual", hf,
                  {{0.009, 31.0}, {60.0, 260.0}}, {"agc", "preamp"}, false, true, 1.0, 0.768, true}),
        };
    }();
    return models;
}

// The default is picked by position, here and in describe(). A model inserted ahead of it shifts
// both, and the two indexes have to stay equal.
const Model& DEFAULT_MODEL() { return *MODELS()[2]; }

const DeviceModule& module()
{
    // The static initialiser runs once, even when several threads make the first call together, so
    // the defaults are in place before any caller sees the object.
    static const bool ready = [] {
        module_instance().set_defaults(DEFAULT_MODEL().defaults());
        return true;
    }();
    (void)ready;
    return module_instance();
}

// The reference outlives the temporary pointer because the static list in MODELS() keeps its
// models alive.
const Model& get_model(const Settings& settings) { return *describe(settings); }

std::shared_ptr<const Model> describe(const Settings& settings)
{
    // Outer blanks are ignored but case counts. A missing or unknown name yields the default model
    // instead of an error, and validation then applies that model's limits.
    const std::string wanted = strip(text(entry(settings, MODEL_SETTING)));
    for (const auto& m : MODELS())
        if (*m->MODEL_KEY == wanted)
            return m;
    return MODELS()[2];
}

double nearest_bandwidth_mhz(const Settings& bandwidth_mhz, const Settings& settings)
{
    return get_model(settings).nearest_bandwidth_mhz(bandwidth_mhz);
}

double bytes_per_second(const Settings& settings)
{
    const auto bw = number(entry(settings, "bandwidth_mhz"), std::optional<double>());
    if (!bw)
        return 0.0;
    // Counts the nearest offered bandwidth rather than the entry, as that is the rate
    // get_player_settings asks for.
    return nearest_bandwidth_mhz(*bw, settings) * 1000000.0 * BYTES_PER_FRAME;
}

std::optional<std::string> serial_argument(const Settings& device_id)
{
    const std::string t = strip(text(device_id));
    std::string upper = t;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.empty() || upper == "AUTO")
        return std::nullopt;
    std::string_view digits = t;
    // A bare "0x" keeps its prefix, then fails the hexadecimal test on the x and is returned as
    // entered.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!hex)
        return t;
    std::string out;
    // Drops zeros until the first other digit and lowers the case, so "0x00A1B2" and "a1b2" give
    // the same argument.
    for (const char c : digits)
        if (!(out.empty() && c == '0'))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A serial of zeros alone has lost all its digits by now and becomes a single "0".
    return out.empty() ? std::string("0") : out;
}

}  // namespace sdr_device_airspy
