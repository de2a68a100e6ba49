#include "radio/sound_device_enumerator.h"

#include "base/debug.h"
#include "radio/sound_output_device.h"

#include <portaudio.h>

#include <stdexcept>

namespace sound_device_enumerator {

namespace {

std::vector<DeviceEntry>& main_list()
{
    static std::vector<DeviceEntry> list;
    return list;
}

std::vector<DeviceEntry>& aux_list()
{
    static std::vector<DeviceEntry> list;
    return list;
}

bool plays_stereo_at(PaDeviceIndex index, const PaDeviceInfo& info, double rate)
{
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info.defaultHighOutputLatency;
    return Pa_IsFormatSupported(nullptr, &out, rate) == paFormatIsSupported;
}

}  // namespace

std::string get_default_name()
{
#ifdef _WIN32
    return "Windows Default Device";
#else
    return "Default Device";
#endif
}

DeviceEntry get_disabled() { return {"Disabled", "", ""}; }

bool is_initialized() { return !main_list().empty(); }

void init()
{
    if (is_initialized())
        return;
    main_list().push_back({get_default_name(), "", std::nullopt});
    aux_list().push_back(get_disabled());
#ifdef _WIN32
    const std::optional<std::string> only_api = "Windows DirectSound";
#else
    const std::optional<std::string> only_api;
#endif
    try {
        sound_output_device::ensure_initialized();
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0)
            throw std::runtime_error(Pa_GetErrorText(count));
        for (PaDeviceIndex d = 0; d < count; ++d) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            if (!info || info->maxOutputChannels < 2)
                continue;
            const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
            const std::string api = host ? host->name : "";
            if (only_api && api != *only_api)
                continue;
            const DeviceEntry entry{std::string(info->name) + " (" + api + ")", info->name, api};
            if (plays_stereo_at(d, *info, 48000) && plays_stereo_at(d, *info, 24000))
                main_list().push_back(entry);
            if (plays_stereo_at(d, *info, 48000))
                aux_list().push_back(entry);
        }
    } catch (const std::exception& e) {
        debug::debug_print(std::string("sound_device_enumerator: cannot list the sound devices: ") + e.what());
    }
}

const std::vector<DeviceEntry>& get_compatible_device_list()
{
    init();
    return main_list();
}

const std::vector<DeviceEntry>& get_compatible_device_list_aux()
{
    init();
    return aux_list();
}

}  // namespace sound_device_enumerator
