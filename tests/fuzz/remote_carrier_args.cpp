// A tablet's carrier-view arguments as the parts read them: the typed times
// of a generation over a recording across midnight, tiles asked of a
// 600 x 300 picture, and a time axis over line dates. The input is the
// command's args as JSON text.
#include "base/helpers_dates.h"
#include "fuzz_support.h"

#include "remote/remote_carrier.h"
#include "remote/remote_protocol.h"

#include <cstdlib>

// Parses the input as JSON once, then puts separate members of it through the carrier view's
// range, tile and axis code. A result that breaks a rule aborts the process, which the fuzzer
// records as a crash; a CarrierError or a value of the wrong shape only skips its step. The
// settings and the picture are static and reused by later inputs, while the axis model is built
// anew each time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace remote_carrier;
    std::optional<Json> args;
    try {
        args = remote_protocol::parse_json(fuzz::text(data, size));
    } catch (const remote_protocol::NestingTooDeep&) {
        return 0;  // the session refuses such a message before any part sees it
    }
    if (!args || !args->is_object())
        return 0;
    static const auto first = helpers::string_to_date("2024-01-15 22:10:00.000000");
    static const auto last = helpers::string_to_date("2024-01-16 03:40:00.000000");
    static const carrier_view_settings_widget::CarrierViewSettings settings(1, std::pair{first, last},
                                                                            Json::object(), {first, last});
    try {
        const auto range = RemoteCarrier::_time_range(settings, remote_parts::arg(*args, "begin"),
                                                      remote_parts::arg(*args, "end"));
        // An accepted range has both ends, isn't empty and stays within the recording: begin 23:00
        // with end 23:00 aborts, as does an end of 03:41.
        if (!range.begin || !range.end || *range.begin < first || !(*range.begin < *range.end) || *range.end > last)
            std::abort();
    } catch (const CarrierError&) {
    }

    static const auto model = [] {
        auto m = std::make_shared<CarrierViewModel>();
        m->width = 600;
        m->lines = 300;
        m->pixels = std::make_shared<std::vector<std::uint8_t>>(600 * 300 * 3, 7);
        m->id = "0123456789ab";
        return m;
    }();
    const Json tiles = remote_parts::arg(*args, "tiles");
    // Negative and huge indices reach render_tile as they are, and it may give no tile. One it
    // gives must end inside the picture: at x 512 it may be 88 wide at most.
    if (tiles.is_array() && tiles.size() <= MAX_TILES_PER_REQUEST)
        for (const Json& pair : tiles)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() && pair[1].is_number_integer())
                if (const auto tile = model->render_tile(pair[0].get<long long>(), pair[1].get<long long>()))
                    if (tile->meta["x"].get<std::size_t>() + tile->meta["width"].get<std::size_t>() > 600 ||
                        tile->meta["y"].get<std::size_t>() + tile->meta["height"].get<std::size_t>() > 300)
                        std::abort();

    const Json times = remote_parts::arg(*args, "times");
    if (times.is_array()) {
        CarrierViewModel lines;
        // Dates keep the input's order, so the axis also meets times that repeat or run backwards.
        for (const Json& t : times)
            if (t.is_number_integer() && std::llabs(t.get<long long>()) < (1LL << 50))
                lines.dates.push_back(DateTime(std::chrono::milliseconds(t.get<long long>())));
        lines.lines = lines.dates.size();
        long long covered = 0;
        const Json axis = lines.time_axis();
        for (const Json& run : axis["runs"]) {
            if (run[0].get<long long>() != covered)
                std::abort();
            covered += run[3].get<long long>();
        }
        // The last run must end at the last date; with no usable times, both sides are 0.
        if (covered != static_cast<long long>(lines.lines))
            std::abort();
    }
    return 0;
}
