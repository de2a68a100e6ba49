// The per-frequency player settings store: the input is player_parameters.json.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "player/player_controller.h"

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
    if (again.moved_aside || json_writer::dumps(again.player_parameters.to_json()) != json_writer::dumps(loaded.player_parameters.to_json()))
        __builtin_trap();
    return 0;
}
