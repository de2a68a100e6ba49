// device_translate DEVICE_KEY [SETTINGS.json]
//
// Prints, as JSON, the player settings that the settings of one receiver
// translate to. The settings (a JSON object, from the file or from standard
// input) are laid over the clock-calibration defaults, the built-in
// recording settings and the device's own defaults; the user's preferences
// are not read. With --check the settings' first complaint is printed instead
// ("usable" when there is none).
//
// Exit status: 0 done, 1 the settings cannot be translated (the reason on
// standard error), 2 wrong arguments, unreadable JSON or an unknown device.
#include "devices/sdr_calibration.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: device_translate [--check] DEVICE_KEY [SETTINGS.json]\n"
                 "devices:";
    for (const auto& key : sdr_devices::device_keys())
        std::cerr << " " << key;
    std::cerr << "\n";
    return 2;
}

void lay_over(nlohmann::ordered_json& target, const nlohmann::ordered_json& source)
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
    if (args.empty() || args.size() > 2)
        return usage();
    const auto* module = sdr_devices::get_module(args[0]);
    if (!module) {
        std::cerr << "device_translate: no device \"" << args[0] << "\"\n";
        return usage();
    }
    std::string text;
    if (args.size() == 2 && args[1] != "-") {
        std::ifstream in(args[1], std::ios::binary);
        if (!in) {
            std::cerr << "device_translate: cannot read " << args[1] << "\n";
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    const auto given = nlohmann::ordered_json::parse(text, nullptr, false);
    if (given.is_discarded() || !given.is_object()) {
        std::cerr << "device_translate: the settings are not a JSON object\n";
        return 2;
    }
    nlohmann::ordered_json settings = sdr_calibration::DEFAULTS();
    lay_over(settings, sdr_recording::DEFAULTS());
    lay_over(settings, module->DEFAULTS);
    lay_over(settings, given);
    if (check) {
        const auto message = sdr_devices::validate_settings(args[0], settings);
        std::cout << (message ? *message : std::string("usable")) << "\n";
        return 0;
    }
    try {
        std::cout << sdr_devices::get_player_settings(args[0], settings).dump(2) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "device_translate: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
