// The per-frequency player settings store: the input is player_parameters.json.
// Each entry is also read as the bandpass display reads a channel's entry.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "player/bandpass_widget.h"
#include "player/player_controller.h"

#include <QApplication>

#include <cmath>
#include <memory>

namespace {

// The display and the application it needs, offscreen, made before the
// first input and kept for the process's life.
struct World {
    bool scratch = !fuzz::scratch().empty();
    char name[32] = "fuzz_player_parameters";
    char platform[16] = "-platform";
    char offscreen[16] = "offscreen";
    char* argv[4] = {name, platform, offscreen, nullptr};
    int argc = 3;
    QApplication app{argc, argv};
    bandpass_widget::BandpassWidget widget;
    World()
    {
        widget.resize(350, 140);
        widget.do_layout();
    }
};
World* world_ = nullptr;

bool finite(const json_value::Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Under every kind of demodulator the display takes the entry without
// failing and leaves a finite passband and at most four notches the radio
// can design (finite, on the display, 40 to 5000 Hz wide), all of them stored.
void read_as_the_bandpass_display(const json_value::Json& stored)
{
    bandpass_widget::BandpassWidget& widget = world_->widget;
    struct Demodulator {
        const char* name;
        std::optional<int> tone;
    };
    for (const Demodulator& d : {Demodulator{"AM", {}}, Demodulator{"USB", {}}, Demodulator{"FM", {}},
                                 Demodulator{"CW", 700}}) {
        auto entry = std::make_shared<json_value::Json>(stored);
        widget.set_demodulator(d.name, d.tone);
        widget.set_player_parameters(entry);
        const auto& e = *entry;
        const auto& notches = e.at("bandstops");
        if (!finite(e.at(widget._get_parameter_string("center"))) ||
            !finite(e.at(widget._get_parameter_string("bandwidth"))) ||
            !notches.is_array() || notches.size() > bandpass_widget::BandpassWidget::MAX_BANDSTOPS ||
            !std::isfinite(widget.get_bandpass_center_hz()) || !std::isfinite(widget.get_bandpass_width_hz()))
            __builtin_trap();
        for (const auto& n : notches)
            if (!n.is_array() || n.size() != 2 || !finite(n[0]) || !finite(n[1]) ||
                std::abs(n[0].get<double>()) > 175 * widget._hz_per_pixel_dem ||
                !(n[1].get<double>() >= widget._bandstop_bandwidth_min &&
                  n[1].get<double>() <= widget._bandstop_bandwidth_max))
                __builtin_trap();
        json_writer::dumps(e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world_ = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    const auto folder = fuzz::scratch() / ".ostrela";
    std::filesystem::remove_all(folder);
    fuzz::write_file(folder / "player_parameters.json", text);

    // Whatever the file holds, the map that loads saves and loads back the same.
    auto loaded = player_controller::load_player_parameters();
    loaded.player_parameters.entry(1000.0);
    player_controller::save_player_parameters(loaded.player_parameters);
    const auto again = player_controller::load_player_parameters();
    if (again.damaged || json_writer::dumps(again.player_parameters.to_json()) != json_writer::dumps(loaded.player_parameters.to_json()))
        __builtin_trap();
    const auto document = loaded.player_parameters.to_json();
    for (const auto& entry : document)
        read_as_the_bandpass_display(entry);
    return 0;
}
