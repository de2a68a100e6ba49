// The FMSCAN lists: the first byte chooses the AM ("A") or the FM list (any
// other), the rest is the file's bytes.
#include "fuzz_support.h"

#include "stations/fmlist_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    fuzz::scratch();
    static fmlist_container::FMListContainer am("AM"), fm("FM");
    auto& db = data[0] == 'A' ? am : fm;
    const bool loaded = db.load_text(std::string(fuzz::text(data + 1, size - 1)));
    std::size_t filed = 0;
    for (const double channel : *db.get_frequencies()) {
        const auto entries = db.get_entries(channel);
        for (std::size_t i = 0; i < entries->size(); ++i)
            if ((*entries)[i]->frequency_norm != channel
                || (i > 0 && (*entries)[i - 1]->frequency_exact > (*entries)[i]->frequency_exact))
                __builtin_trap();
        filed += entries->size();
    }
    if (filed != db.line_count() || (!loaded && db.get_entries(1000)->size() != 2))
        __builtin_trap();
    return 0;
}
