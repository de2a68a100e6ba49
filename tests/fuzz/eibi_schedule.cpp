// The EiBi schedule file: the input is the file's bytes, read with the code
// tables of a README. A load either fails whole or files every station line
// under its channel; each channel builds records of that channel, the same
// list when asked again.
#include "fuzz_support.h"

#include "stations/eibi_container.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& home = fuzz::scratch();
    static const bool tables = [&home] {
        fuzz::write_file(home / ".ostrela" / "eibi_codes.txt",
                         "I) Language codes.\n   E     English [eng]\n   F     French\n"
                         "II) Country codes.\n   D    Germany\n   RUS  Russia\n"
                         "III) Target-area codes.\n   Af   - Africa\n   N..  - North ..\n"
                         "IV) Transmitter site codes.\n   D: Nauen 52N39-12E54\n        wb-Wertachtal\n"
                         "   RUS: s-Samara 53N05'00\"-49E57'00\"\n");
        return true;
    }();
    (void)tables;
    static eibi_container::_EiBiContainer db;
    const bool loaded = db.load_text(std::string(fuzz::text(data, size)));
    const auto frequencies = db.get_frequencies();
    if (loaded != db.load_successful() || loaded == frequencies->empty())
        __builtin_trap();
    for (const double channel : *frequencies) {
        const auto entries = db.get_entries(channel);
        for (const auto& record : *entries)
            if (record->frequency_norm != channel || record->station.empty())
                __builtin_trap();
        if (db.get_entries(channel) != entries)
            __builtin_trap();
    }
    return 0;
}
