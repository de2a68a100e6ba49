// The settings models of the IF cleaners: the input is what the preferences
// ("noise_blanker") or a channel's player parameters ("nce_settings", the
// co-channel settings) hold, as JSON text.
#include "fuzz_support.h"

#include "radio/cochannel_eliminator.h"
#include "radio/neighbour_eliminator.h"
#include "radio/noise_blanker.h"

#include <cmath>

namespace {

bool within(const json_value::Json& v, double minimum, double maximum)
{
    return v.is_number() && v.get<double>() >= minimum && v.get<double>() <= maximum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    auto stored = json_value::Json::parse(text, nullptr, false);
    if (stored.is_discarded())
        stored = std::string(text);

    // noise blanker: complete, within the table, and its stored form loads back the same
    const auto all = noise_blanker::load_all(stored);
    for (const auto& [group, s] : all) {
        for (const auto& p : noise_blanker::PARAMETERS())
            if (!within(s[p.key], p.minimum, p.maximum))
                __builtin_trap();
        if (noise_blanker::load_all(noise_blanker::to_store(all)).at(group) != s)
            __builtin_trap();
    }

    // neighbour eliminator: the same, and every side gives a spec
    const auto sides = neighbour_eliminator::sanitize(stored);
    const auto kept = neighbour_eliminator::stored_form(sides);
    if (neighbour_eliminator::sanitize(kept ? *kept : json_value::Json()) != sides)
        __builtin_trap();
    for (const char* side : neighbour_eliminator::SIDES) {
        const auto spec = neighbour_eliminator::spec(sides[side], side == std::string("left") ? -9.0 : 9.0);
        if (!std::isfinite(spec[2].get<double>()))
            __builtin_trap();
    }

    // co-channel settings: within their limits and unchanged by a second pass
    const auto cochannel = cochannel_eliminator::sanitize(stored);
    for (const auto& [key, limit] : cochannel_eliminator::LIMITS())
        if (!within(cochannel[key], limit.minimum, limit.maximum))
            __builtin_trap();
    if (cochannel_eliminator::sanitize(cochannel) != cochannel)
        __builtin_trap();
    return 0;
}
