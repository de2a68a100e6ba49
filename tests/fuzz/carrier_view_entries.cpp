// Carrier-view entries of a companion file (the member
// carrierview_datastorage of an analysis): the input is that map's text.
// Every entry gives its key, parameters, description and centred dates or a
// clean error, and a key made again from a key's own entry is the same.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "carrierview/cv_tools.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cv_tools::Json storage;
    try {
        storage = json_writer::loads(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    if (!storage.is_object())
        return 0;
    for (auto& [key, entry] : storage.items()) {
        if (!entry.is_object())
            continue;
        try {
            const std::string datakey = cv_tools::get_datakey_from_storage(entry);
            if (cv_tools::get_datakey_from_storage(json_writer::loads(json_writer::dumps(entry))) != datakey)
                __builtin_trap();
        } catch (const std::exception&) {
        }
        try {
            cv_tools::parameters_of(entry);
        } catch (const std::exception&) {
        }
        try {
            cv_tools::get_friendly_description(entry, true);
        } catch (const std::exception&) {
        }
        try {
            cv_tools::Json copy = entry;
            cv_tools::centre_row_dates(copy);
        } catch (const std::exception&) {
        }
    }
    try {
        cv_tools::views_near(storage, 1440, 1000);
    } catch (const std::exception&) {
    }
    return 0;
}
