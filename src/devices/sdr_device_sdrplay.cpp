/*
 * Resolves a settings object to one receiver model and derives from it what the pages show and
 * what the player is started with: sliders, bandwidths, notes, gains, driver arguments and data
 * rate. Fixed per-model data sits in Model objects built once by MODELS(), and ConfiguredModel is
 * a per-configuration copy narrowed to the chosen antenna and frequency. Derived values are
 * recomputed from the settings on each call, so a stored value that no longer fits is corrected on
 * reading and the stored one stays as it was. Callers reach the device through module(), which
 * fills in the defaults before handing out the single instance.
 */
#include "devices/sdr_device_sdrplay.h"

#include "base/import_constants.h"
#include "devices/sdr_recording.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>

namespace sdr_device_sdrplay {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

// A number of states, not a top index: lna_state_max() takes the smaller of this and the band's
// own count, so the highest state under active HDR is 21.
constexpr int LNA_STATES_HDR = 22;
const double HDR_CENTER_FREQUENCIES_MHZ[] = {0.135, 0.175, 0.22, 0.25, 0.34, 0.475, 0.516, 0.875, 1.125, 1.9};

// Rows rise in width. The list is a local static, so the returned reference stays valid for
// callers that keep it.
const std::vector<Bandwidth>& all_bandwidths()
{
    static const std::vector<Bandwidth> b{{0.0625, "62.5 kHz"}, {0.125, "125 kHz"}, {0.25, "250 kHz"},
                                          {0.5, "500 kHz"},     {1.0, "1 MHz"},     {2.0, "2 MHz"},
                                          {4.0, "4 MHz"},       {6.0, "6 MHz"},     {8.0, "8 MHz"},
                                          {10.0, "10 MHz"}};
    return b;
}

// Filtered from the full list with the limit included, which leaves 62.5 kHz up to 2 MHz. A row
// added to all_bandwidths() shows up here by itself if it is narrow enough.
const std::vector<Bandwidth>& dual_tuner_bandwidths()
{
    static const std::vector<Bandwidth> b = [] {
        std::vector<Bandwidth> out;
        for (const auto& row : all_bandwidths())
            if (row.mhz <= DUAL_TUNER_BANDWIDTH_MAX_MHZ)
                out.push_back(row);
        return out;
    }();
    return b;
}

// The order of this table sets the order of a model's SWITCHES, whatever order the constructor is
// given. A switch key without a row here is dropped silently.
const std::vector<Option> SWITCH_TITLES{{"agc", "IF AGC"},
                                        {"biast", "Bias-T Power"},
                                        {"rf_notch", "RF Notch Filter"},
                                        {"dab_notch", "DAB Notch Filter"},
                                        {"hdr", "HDR Mode"},
                                        {"ext_ref", "External Reference Output"},
                                        {"iq_correction", "I/Q Correction"}};

// "agc" has no entry because get_player_settings() passes it as a field of its own instead of as a
// driver setting.
const std::pair<const char*, const char*> SWITCH_DRIVER_KEYS[] = {
    {"biast", "biasT_ctrl"}, {"rf_notch", "rfnotch_ctrl"}, {"dab_notch", "dabnotch_ctrl"},
    {"hdr", "hdr_ctrl"},     {"ext_ref", "extref_ctrl"},   {"iq_correction", "iqcorr_ctrl"}};

// Rows must rise by edge and end with an open one, since the first match wins. An edge belongs to
// the row after it: with the RSP1A table 59.9 MHz gives 7 states and 60.0 MHz gives 10. Counts
// include state 0, so the highest state is one less.
const BandTable LNA_BANDS_RSP1{{std::nullopt, 4}};
const BandTable LNA_BANDS_RSP1A{{60.0, 7}, {1000.0, 10}, {std::nullopt, 9}};
const BandTable LNA_BANDS_RSP2{{420.0, 9}, {1000.0, 6}, {std::nullopt, 9}};
const BandTable LNA_BANDS_RSPDX{{60.0, 28}, {250.0, 27}, {420.0, 28}, {1000.0, 21}, {std::nullopt, 19}};
const BandTable LNA_BANDS_HIZ{{std::nullopt, 5}};
const BandTable LNA_BANDS_RSPDX_AM{{12.0, 19},  {50.0, 20},   {60.0, 25},         {250.0, 27},
                                   {420.0, 28}, {1000.0, 21}, {std::nullopt, 19}};

// The loop stops one short so that the last entry can be joined with " and ". The table must hold
// at least one frequency, because n - 1 is used as an index.
std::string hdr_frequency_list()
{
    std::string out;
    const std::size_t n = std::size(HDR_CENTER_FREQUENCIES_MHZ);
    for (std::size_t i = 0; i + 1 < n; ++i)
        out += (i ? ", " : "") + general_format(HDR_CENTER_FREQUENCIES_MHZ[i] * 1000);
    return out + " and " + general_format(HDR_CENTER_FREQUENCIES_MHZ[n - 1] * 1000) + " kHz";
}

// Clamping comes before the cast so that huge or infinite values stay within int. NaN would pass
// through the clamp and has no defined int value, hence the fallback. Truncation goes toward zero:
// with limits 20 to 59, 45.9 becomes 45 and 75 becomes 59; with -60 to 0, -30.7 becomes -30.
int clamp_truncated(double v, int lo, int hi, int fallback)
{
    if (std::isnan(v))
        return fallback;
    return static_cast<int>(std::trunc(std::clamp(v, double(lo), double(hi))));
}

// The selected model as one configuration leaves it.
class ConfiguredModel final : public Features {
public:
    // Copies the Features part of the shared model and then narrows that copy, leaving the Model
    // in MODELS() untouched. The base is initialised before model_, so *model is read before the
    // pointer is moved; the body has to use model_.
    ConfiguredModel(std::shared_ptr<const Model> model, const Settings& settings)
        : Features(*model), model_(std::move(model))
    {
        SLIDERS = model_->sliders(settings);
        if (model_->is_dual_tuner(settings))
            BANDWIDTHS = dual_tuner_bandwidths();
    }
    // Only the Features part was copied, so Model's override is not in this object and the call
    // has to be forwarded.
    std::vector<std::string> frequency_notes(const Settings& settings) const override
    {
        return model_->frequency_notes(settings);
    }

private:
    std::shared_ptr<const Model> model_;
};

// Adapts the free functions of this namespace to the DeviceModule interface. The calls are written
// with the namespace name because the plain name would find the member itself and recurse without
// end.
class Sdrplay final : public DeviceModule {
public:
    Sdrplay()
    {
        KEY = "SDRPLAY";
        DISPLAY_NAME = "SDRplay";
        DEVICE_ID_HINT = "AUTO = first SDRplay RSP found";
    }
    void set_defaults(Settings d) { DEFAULTS = std::move(d); }

    std::shared_ptr<const Features> describe(const Settings& settings) const override
    {
        return sdr_device_sdrplay::describe(settings);
    }
    std::optional<double> bytes_per_second(const Settings& settings) const override
    {
        return sdr_device_sdrplay::bytes_per_second(settings);
    }
    bool names_detected_model() const override { return true; }
    std::optional<std::string> detected_model(const Settings& entry) const override
    {
        return sdr_device_sdrplay::detected_model(entry);
    }

    // Returns the first message found, or none if the checks all pass. The bandwidth is checked as
    // a number before the byte rate for the recording check is built on it. A finite bandwidth
    // that is not in the list is not refused here, since bytes_per_second() snaps it to an offered
    // one.
    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        if (auto m = check_center_range(settings, sdr_device_sdrplay::CENTER_FREQUENCY_MAX_MHZ))
            return m;
        if (!finite_number(entry(settings, "bandwidth_mhz")))
            return std::string(BANDWIDTH_NAN_MESSAGE);
        if (auto m = validate_device_id(settings))
            return m;
        return check_recording_and_analysis(settings, sdr_device_sdrplay::bytes_per_second(settings));
    }

    // Reads the settings through the model's helpers, so socket, gain state and rate are already
    // limited to what the model offers when they enter the result.
    Settings get_player_settings(const Settings& settings) const override
    {
        const Model& model = get_model(settings);
        const std::string antenna = model.antenna(settings);
        const bool dual = model.is_dual_tuner(settings);
        const std::vector<int> streamed = channels(settings);
        std::string device_args = "driver=sdrplay" + serial_argument(settings);
        // Only the RSPduo needs a mode: "mode=DT" runs both tuners, while a single tuner gives for
        // example "mode=ST,antenna=Tuner 1 50 ohm".
        if (*model.MODEL_KEY == RSPDUO_KEY)
            device_args += dual ? ",mode=DT" : ",mode=ST,antenna=" + antenna;
        // A null value counts as AGC on, matching the default, instead of being read as false.
        const auto& agc_value = entry(settings, "agc");
        const bool agc = agc_value.is_null() ? true : truth(agc_value);
        Settings elements{{"RFGR", model.lna_state(settings)}};
        // The manual IF gain reduction is sent only with AGC off; otherwise the IFGR element is
        // left out altogether.
        if (!agc)
            elements["IFGR"] = clamp_truncated(number(entry(settings, "if_gain_reduction_db"), double(IF_GAIN_REDUCTION_DEFAULT)),
                                               IF_GAIN_REDUCTION_MIN, IF_GAIN_REDUCTION_MAX, IF_GAIN_REDUCTION_DEFAULT);
        Settings gains = Settings::object();
        // With both tuners streaming, channels "0" and "1" receive the same gains, as there is one
        // set of gain settings.
        for (const int ch : streamed)
            gains[std::to_string(ch)] = elements;
        const int setpoint = clamp_truncated(number(entry(settings, "agc_setpoint_dbfs"), double(AGC_SETPOINT_DEFAULT)),
                                             AGC_SETPOINT_MIN, AGC_SETPOINT_MAX, AGC_SETPOINT_DEFAULT);
        Settings driver_settings{{"agc_setpoint", std::to_string(setpoint)}};
        // Switches the model lacks are not sent at all. Values go out as the strings "true" and
        // "false", and the antenna supply is read through power_switch() instead of truth().
        for (const auto& [key, driver_key] : SWITCH_DRIVER_KEYS)
            if (model.has_switch(key))
                driver_settings[driver_key] =
                    (std::string(key) == "biast" ? power_switch(entry(settings, key)) : truth(entry(settings, key)))
                        ? "true"
                        : "false";
        const std::int64_t centre_hz = mhz_to_hz(number(entry(settings, "center_frequency_mhz"), 1.0));
        // The sample rate equals the bandwidth after snapping, so 2.0 MHz gives 2000000.
        // bytes_per_second() snaps in the same way, which keeps the announced data rate in step
        // with the stream.
        const std::int64_t rate_hz = mhz_to_hz(nearest_bandwidth_mhz(entry(settings, "bandwidth_mhz"), settings));

        Settings live = Settings::object();
        live["device_args"] = device_args;
        live["identify_by"] = Settings::array({"serial"});
        live["hardware_key"] = *model.MODEL_KEY;
        live["channels"] = streamed;
        // In dual mode the map stays empty, since "Both Tuners" is a choice of mode and no socket
        // to select on a channel.
        live["antennas"] = dual ? Settings::object() : Settings{{"0", antenna}};
        live["gains"] = std::move(gains);
        live["agc"] = agc;
        live["settings"] = std::move(driver_settings);
        return player_settings(rate_hz, centre_hz, sdr_recording::get_player_settings(settings, IQ_BITS, "sdrplay"),
                               analysis_or_first(settings, ANALYSIS_TYPES), std::move(live));
    }
};

// Handed out as non-const so that module() can store the defaults; outside callers get it as
// const.
Sdrplay& module_instance()
{
    static Sdrplay m;
    return m;
}

}  // namespace

Model::Model(std::string key, std::vector<std::string> antennas, BandTable lna_bands, std::vector<std::string> switches,
             std::vector<std::pair<std::string, BandTable>> ports)
    : ANTENNAS(std::move(antennas)), lna_bands_(std::move(lna_bands)), port_lna_bands_(std::move(ports))
{
    MODEL_KEY = key;
    DISPLAY_NAME = key;
    DEVICE_ID_HINT = "AUTO = first SDRplay RSP found";
    // A model with a single socket leaves INPUT_CHANNELS as the base class has it; antenna() still
    // returns that socket.
    if (ANTENNAS.size() > 1)
        INPUT_CHANNELS = ANTENNAS;
    INPUT_CHANNELS_TITLE = "Antenna";
    // Highest state over the bands of the main table, for example max(7, 10, 9) - 1 = 9 for the
    // RSP1A. Port tables do not count here; lna_state_max() gives the limit for an actual socket
    // and frequency.
    for (const auto& row : lna_bands_)
        LNA_STATE_MAX = std::max(LNA_STATE_MAX, row.second - 1);
    for (const auto& s : SWITCH_TITLES)
        if (std::find(switches.begin(), switches.end(), s.key) != switches.end())
            SWITCHES.push_back(s);
    SLIDERS = {{"lna_state", "RF Gain Reduction", 0, double(LNA_STATE_MAX), 1, "{:.0f}"},
               {"if_gain_reduction_db", "IF Gain Reduction (IFGR)", IF_GAIN_REDUCTION_MIN, IF_GAIN_REDUCTION_MAX, 1,
                "{:.0f} dB"},
               {"agc_setpoint_dbfs", "IF AGC Setpoint", AGC_SETPOINT_MIN, AGC_SETPOINT_MAX, 1, "{:.0f} dBfs"}};
    BANDWIDTHS = all_bandwidths();
    ANALYSIS_TYPES = {{IM::CARRIER_10K, "MW 10kHz"}, {IM::CARRIER_MW, "MW 9+10kHz"},
                      {IM::CARRIER_9K, "MW 9kHz Fast"}, {IM::CARRIER_5K, "SW 5kHz"},
                      {IM::CARRIER_FM, "FM 100kHz"}, {IM::CARRIER_FM50, "FM 50kHz"},
                      {IM::CARRIER_OIRT, "FM OIRT"}, {IM::CARRIER_NOAA, "NOAA"}};
    CENTER_FREQUENCY_MAX_MHZ = sdr_device_sdrplay::CENTER_FREQUENCY_MAX_MHZ;
    LIVE_SETTINGS = {"lna_state", "if_gain_reduction_db", "agc_setpoint_dbfs", "agc",          "biast",
                     "rf_notch",  "dab_notch",            "ext_ref",           "iq_correction"};
    // Each model carries the full choice of models. A new one needs a row here as well as in
    // MODELS(), with the same key, or model_of() falls back to the RSP1A.
    MODELS = {{"RSP1", "RSP1"},     {"RSP1A", "RSP1A"}, {"RSP1B", "RSP1B"},      {"RSP2", "RSP2"},
              {"RSPduo", "RSPduo"}, {"RSPdx", "RSPdx"}, {"RSPdx-R2", "RSPdx-R2"}};
}

// A name the model does not have, such as "Hi-Z" left over after switching from RSP2 to RSP1A,
// yields the first socket. ANTENNAS must therefore never be empty.
std::string Model::antenna(const Settings& settings) const
{
    const std::string stored = strip(text(entry(settings, "input_channels")));
    return std::find(ANTENNAS.begin(), ANTENNAS.end(), stored) != ANTENNAS.end() ? stored : ANTENNAS.front();
}

// Picks the socket's own band table if it has one, then the band, then applies the HDR cap. For an
// RSPdx at 1.125 MHz with HDR on, Antenna A gives min(28, 22) - 1 = 21 and Antenna C gives min(19,
// 22) - 1 = 18.
int Model::lna_state_max(const Settings& settings) const
{
    const double f = number(entry(settings, "center_frequency_mhz"), 0.0);
    const std::string socket = antenna(settings);
    const BandTable* table = &lna_bands_;
    for (const auto& [port, bands] : port_lna_bands_)
        if (port == socket)
            table = &bands;
    int count = band_lna_states(*table, f);
    if (hdr_frequency_mhz(settings))
        count = std::min(count, LNA_STATES_HDR);
    return count - 1;
}

// HDR is active only if the model has the switch, it is on and the frequency is one of the listed
// centres; switched on alone is not enough, and frequency_notes() tells the two cases apart.
std::optional<double> Model::hdr_frequency_mhz(const Settings& settings) const
{
    if (!has_switch("hdr") || !truth(entry(settings, "hdr")))
        return std::nullopt;
    return sdr_device_sdrplay::hdr_frequency_mhz(entry(settings, "center_frequency_mhz"));
}

std::vector<std::string> Model::frequency_notes(const Settings& settings) const
{
    // The width is snapped first, so the note describes the rate that will be streamed and not the
    // raw setting.
    const double rate = nearest_bandwidth_mhz(entry(settings, "bandwidth_mhz"), settings);
    std::vector<std::string> notes{"  Data width at " + bandwidth_title(rate) + ": " +
                                   std::to_string(adc_bits(rate)) + " bits."};
    if (!has_switch("hdr"))
        return notes;
    if (hdr_frequency_mhz(settings))
        notes.push_back("  HDR Mode is ON and active.");
    else if (truth(entry(settings, "hdr")))
        notes.push_back("  HDR Mode is ON but inactive. Valid HDR center frequencies are:\n  " + hdr_frequency_list());
    else
        notes.push_back("  HDR Mode is OFF. The switch is on the Input page.");
    return notes;
}

// Limits the stored state to the present band: on an RSP1A, state 9 holds at 100 MHz but becomes 6
// at 10 MHz, where there are 7 states. NaN is caught before the cast and gives 0.
int Model::lna_state(const Settings& settings) const
{
    const double stored = number(entry(settings, "lna_state"), 0.0);
    const int maximum = lna_state_max(settings);
    if (std::isnan(stored))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(stored), 0.0, double(maximum)));
}

// Works on a copy of SLIDERS and changes only the gain state's upper end, so the slider and
// lna_state() share one limit.
std::vector<Slider> Model::sliders(const Settings& settings) const
{
    std::vector<Slider> rows = SLIDERS;
    const int maximum = lna_state_max(settings);
    for (auto& row : rows)
        if (row.key == "lna_state")
            row.maximum = maximum;
    return rows;
}

bool Model::has_switch(const std::string& name) const { return sdr_device_module::has_switch(SWITCHES, name); }

bool Model::is_dual_tuner(const Settings& settings) const
{
    return *MODEL_KEY == RSPDUO_KEY && antenna(settings) == RSPDUO_DUAL_ANTENNA;
}

// Position matters: DEFAULT_MODEL() and the fallback in model_of() take index 1, the RSP1A, so
// nothing may be inserted before it without changing both. The models copy the tables at the top
// of this namespace, so the first call must come after those are initialised.
const std::vector<std::shared_ptr<const Model>>& MODELS()
{
    static const std::vector<std::shared_ptr<const Model>> models = [] {
        auto with_common = [](std::vector<std::string> added) {
            std::vector<std::string> s{"agc", "iq_correction"};
            s.insert(s.end(), added.begin(), added.end());
            return s;
        };
        using P = std::vector<std::pair<std::string, BandTable>>;
        const std::vector<std::string> dx_sockets{"Antenna A", "Antenna B", "Antenna C"};
        return std::vector<std::shared_ptr<const Model>>{
            std::make_shared<const Model>("RSP1", std::vector<std::string>{"RX"}, LNA_BANDS_RSP1, with_common({})),
            std::make_shared<const Model>("RSP1A", std::vector<std::string>{"RX"}, LNA_BANDS_RSP1A,
                                          with_common({"biast", "rf_notch", "dab_notch"})),
            std::make_shared<const Model>("RSP1B", std::vector<std::string>{"RX"}, LNA_BANDS_RSP1A,
                                          with_common({"biast", "rf_notch", "dab_notch"})),
            std::make_shared<const Model>("RSP2", std::vector<std::string>{"Antenna A", "Antenna B", "Hi-Z"},
                                          LNA_BANDS_RSP2, with_common({"biast", "rf_notch", "ext_ref"}),
                                          P{{"Hi-Z", LNA_BANDS_HIZ}}),
            std::make_shared<const Model>(
                RSPDUO_KEY,
                std::vector<std::string>{"Tuner 1 50 ohm", "Tuner 1 Hi-Z", "Tuner 2 50 ohm", RSPDUO_DUAL_ANTENNA},
                LNA_BANDS_RSP1A, with_common({"biast", "rf_notch", "dab_notch", "ext_ref"}),
                P{{"Tuner 1 Hi-Z", LNA_BANDS_HIZ}}),
            std::make_shared<const Model>("RSPdx", dx_sockets, LNA_BANDS_RSPDX,
                                          with_common({"biast", "rf_notch", "dab_notch", "hdr"}),
                                          P{{"Antenna C", LNA_BANDS_RSPDX_AM}}),
            std::make_shared<const Model>("RSPdx-R2", dx_sockets, LNA_BANDS_RSPDX,
                                          with_common({"biast", "rf_notch", "dab_notch", "hdr"}),
                                          P{{"Antenna C", LNA_BANDS_RSPDX_AM}}),
        };
    }();
    return models;
}

const Model& DEFAULT_MODEL() { return *MODELS()[1]; }

// The static flag makes the defaults be set exactly once, on the first call. The default socket is
// read from DEFAULT_MODEL(), so that call also builds the model list.
const DeviceModule& module()
{
    static const bool ready = [] {
        module_instance().set_defaults(Settings{
            {MODEL_SETTING, "RSP1A"},
            {"device_id", "AUTO"},
            {"input_channels", DEFAULT_MODEL().ANTENNAS.front()},
            {"center_frequency_mhz", 1.0},
            {"bandwidth_mhz", 2.0},
            {"lna_state", 0},
            {"if_gain_reduction_db", IF_GAIN_REDUCTION_DEFAULT},
            {"agc_setpoint_dbfs", AGC_SETPOINT_DEFAULT},
            {"agc", true},
            {"biast", false},
            {"rf_notch", false},
            {"dab_notch", false},
            {"hdr", false},
            {"ext_ref", false},
            {"iq_correction", true},
            {"analysis_type", IM::CARRIER_10K},
        });
        return true;
    }();
    (void)ready;
    return module_instance();
}

namespace {
// The match is exact and case-sensitive after stripping. Returning the shared pointer lets
// ConfiguredModel hold on to the model.
std::shared_ptr<const Model> model_of(const Settings& settings)
{
    const std::string wanted = strip(text(entry(settings, MODEL_SETTING)));
    for (const auto& m : MODELS())
        if (*m->MODEL_KEY == wanted)
            return m;
    return MODELS()[1];
}
}  // namespace

// The temporary pointer dies here, but the static list in MODELS() keeps the object, so the
// reference stays valid.
const Model& get_model(const Settings& settings) { return *model_of(settings); }

bool is_dual_tuner(const Settings& settings) { return get_model(settings).is_dual_tuner(settings); }

const std::vector<Bandwidth>& bandwidths(const Settings& settings)
{
    return is_dual_tuner(settings) ? dual_tuner_bandwidths() : all_bandwidths();
}

// Null settings mean no model is known and the full list applies. With an RSPduo on both tuners
// the short list applies, so 6.0 comes back as 2.0.
double nearest_bandwidth_mhz(const Settings& bandwidth_mhz, const Settings& settings)
{
    const auto& offered = settings.is_null() ? all_bandwidths() : bandwidths(settings);
    return nearest_mhz(offered, number(bandwidth_mhz, 0.0));
}

std::optional<double> hdr_frequency_mhz(const Settings& center_frequency_mhz)
{
    // Rounding both sides to hertz absorbs floating-point noise: 1.1250004 MHz matches 1.125,
    // while 1.125001 does not. The -1.0 used for a missing value matches no entry.
    const double wanted = std::nearbyint(number(center_frequency_mhz, -1.0) * 1000000.0);
    if (!std::isfinite(wanted))
        return std::nullopt;
    for (const double f : HDR_CENTER_FREQUENCIES_MHZ)
        if (std::nearbyint(f * 1000000.0) == wanted)
            return f;
    return std::nullopt;
}

// Of the offered widths, those up to 6 MHz give 14 bits, 8 MHz gives 12 and 10 MHz gives 10.
// Missing and NaN values count as the narrow case.
int adc_bits(const Settings& bandwidth_mhz)
{
    const double rate = number(bandwidth_mhz, 0.0);
    if (rate <= 6.048 || std::isnan(rate))
        return 14;
    return rate <= 8.064 ? 12 : 10;
}

int band_lna_states(const BandTable& bands, double frequency_mhz)
{
    for (const auto& [edge, states] : bands)
        if (!edge || frequency_mhz < *edge)
            return states;
    // Reached only if the table has no open-ended row; the table must not be empty. NaN fails each
    // comparison and so ends up in the open row.
    return bands.back().second;
}

// The exact comparison suits values that came out of nearest_bandwidth_mhz(). Others are formatted
// as they are, in MHz.
std::string bandwidth_title(const Settings& bandwidth_mhz)
{
    if (bandwidth_mhz.is_number())
        for (const auto& row : all_bandwidths())
            if (row.mhz == bandwidth_mhz.get<double>())
                return row.title;
    return general_format(number(bandwidth_mhz, 0.0)) + " MHz";
}

// Anything but an object is treated as empty settings, which leads to the RSP1A with its first
// socket.
std::shared_ptr<const Features> describe(const Settings& settings)
{
    const Settings s = settings.is_object() ? settings : Settings::object();
    return std::make_shared<const ConfiguredModel>(model_of(s), s);
}

// Compares whole words of the label, so "RSP1A" is not taken for "RSP1", nor "RSPdx-R2" for
// "RSPdx". The first word that names a model wins.
std::optional<std::string> detected_model(const Settings& entry_value)
{
    std::istringstream words(text(entry(entry_value, "label")));
    for (std::string word; words >> word;)
        for (const auto& m : MODELS())
            if (*m->MODEL_KEY == word)
                return word;
    return std::nullopt;
}

std::vector<int> channels(const Settings& settings)
{
    return is_dual_tuner(settings) ? std::vector<int>{0, 1} : std::vector<int>{0};
}

// A frame holds one sample of each streamed channel: 4 bytes normally, 8 with both tuners.
int bytes_per_frame(const Settings& settings)
{
    return BYTES_PER_CHANNEL_FRAME * static_cast<int>(channels(settings).size());
}

// Without a bandwidth the rate is 0. Both RSPduo tuners at 2 MHz give 2000000 * 8 = 16000000 bytes
// per second.
double bytes_per_second(const Settings& settings)
{
    const auto bw = number(entry(settings, "bandwidth_mhz"), std::optional<double>());
    if (!bw)
        return 0.0;
    return nearest_bandwidth_mhz(*bw, settings) * 1000000.0 * bytes_per_frame(settings);
}

}  // namespace sdr_device_sdrplay
