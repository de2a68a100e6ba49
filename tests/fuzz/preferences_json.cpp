// JSON text and the preferences store: the input is a preferences file.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "base/preferences.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);

    // What the reader takes, the writer writes so that it reads back the same.
    try {
        const std::string once = json_writer::dumps(json_writer::loads(text));
        if (json_writer::dumps(json_writer::loads(once)) != once)
            __builtin_trap();
    } catch (const json_writer::JsonParseError&) {
    }

    // The store over this file: the typed readers answer, the document to save writes.
    fuzz::write_file(fuzz::scratch() / ".ostrela" / "preferences.json", text);
    preferences::detail::drop_store();
    preferences::get_pref_int("setup", "max_threads", 0, std::numeric_limits<int>::max());
    preferences::get_pref_bool("setup", "autosave_overview_image");
    try {
        preferences::get_pref_date("update", "next_check");
    } catch (const std::invalid_argument&) {
        // a date of another form is refused by design
    }
    const preferences::detail::Preferences store(true);
    json_writer::dumps(store.without_unneeded_data());
    return 0;
}
