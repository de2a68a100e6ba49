// One stored carrier-view entry as the companion file holds it (its text):
// binding its rows (base64 PNGs checked against the date, peak and SNR
// lists) succeeds or fails cleanly without touching the entry, and a bound
// view composes and writes its pictures back.
#include "fuzz_support.h"

#include "base/constants.h"
#include "base/json_writer.h"
#include "carrierview/cv_rows.h"

#include <algorithm>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cv_rows::Json entry;
    try {
        entry = json_writer::loads(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const cv_rows::Json before = entry;
    try {
        cv_rows::CarrierViewRows rows(entry);
        if (rows.size() != entry.at("date_list").size())
            __builtin_trap();
        const std::string selection = rows.suffixes().size() == 2 ? "ab" : "a";
        const auto channels = rows.channels(selection);
        for (const auto& c : channels)
            if (c.rows != rows.size() || (c.rows > 0 && c.width != rows.width()))
                __builtin_trap();
        if (rows.size() > 0 && rows.width() <= 4096) {
            const std::size_t stop = std::min<std::size_t>(rows.size(), 8);
            const auto style = cv_compose::make_style(constants::carrier_view_color_scheme, 2, selection, true, 3);
            const auto master = cv_compose::master_rgba(channels, style, 0, stop);
            cv_compose::finish(master, cv_compose::dates_of(rows.dates()), 2, std::nullopt, 0, stop);
        }
        rows.append({}, {});
        rows.write_image();
    } catch (const std::invalid_argument&) {
        if (json_writer::dumps(entry) != json_writer::dumps(before))  // texts: NaN is no value equal to itself
            __builtin_trap();
    }
    return 0;
}
