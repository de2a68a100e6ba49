// device_translate [--check] [DEVICE] [SETTINGS.json | -]
//
// Prints, as JSON, the player settings that the settings of one receiver
// translate to. The settings (a JSON object, from the file or from standard
// input) are laid over the clock-calibration defaults, the built-in
// recording settings and the device's own defaults; the user's preferences
// are not read. DEVICE is a device key ("AIRSPY") or display name
// ("Airspy"), in any letter case; without it the JSON names the device under
// "device" beside the settings. With --check the settings' first complaint
// is printed instead ("usable" when there is none).
//
// Exit status: 0 done, 1 the settings cannot be translated (the reason on
// standard error), 2 wrong arguments, unreadable JSON or an unknown device.
#include "devices/sdr_calibration.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: device_translate [--check] [DEVICE] [SETTINGS.json | -]\n"
                 "devices:";
    for (const auto& key : sdr_devices::device_keys())
        std::cerr << " " << key;
    std::cerr << "\n";
    return 2;
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The key of a device named by its key or display name, or "".
std::string device_key(const std::string& name)
{
    for (const auto& key : sdr_devices::device_keys())
        if (lower(key) == lower(name) || lower(sdr_devices::display_name(key)) == lower(name))
            return key;
    return "";
}

void lay_over(json_value::Json& target, const json_value::Json& source)
{
    for (auto it = source.begin(); it != source.end(); ++it)
        target[it.key()] = it.value();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool check = false;
    if (!args.empty() && args.front() == "--check") {
        check = true;
        args.erase(args.begin());
    }
    if (args.size() > 2)
        return usage();
    std::string key;
    if (!args.empty() && !(args.size() == 1 && (args[0] == "-" || std::filesystem::exists(args[0])))) {
        key = device_key(args[0]);
        if (key.empty()) {
            std::cerr << "device_translate: no device \"" << args[0] << "\"\n";
            return usage();
        }
        args.erase(args.begin());
    }
    std::string text;
    if (!args.empty() && args[0] != "-") {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::cerr << "device_translate: cannot read " << args[0] << "\n";
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    auto given = json_value::Json::parse(text, nullptr, false);
    if (given.is_discarded() || !given.is_object()) {
        std::cerr << "device_translate: the settings are not a JSON object\n";
        return 2;
    }
    if (key.empty()) {
        const auto named = given.find("device");
        if (named == given.end() || !named->is_string() || device_key(named->get<std::string>()).empty()) {
            std::cerr << "device_translate: name the device, as an argument or under \"device\"\n";
            return usage();
        }
        key = device_key(named->get<std::string>());
        given.erase("device");
    }
    const auto* module = sdr_devices::get_module(key);
    json_value::Json settings = sdr_calibration::DEFAULTS();
    lay_over(settings, sdr_recording::DEFAULTS());
    lay_over(settings, module->DEFAULTS);
    lay_over(settings, given);
    try {
        if (check) {
            const auto message = sdr_devices::validate_settings(key, settings);
            std::cout << (message ? *message : std::string("usable")) << "\n";
        } else {
            std::cout << sdr_devices::get_player_settings(key, settings).dump(2) << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "device_translate: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
