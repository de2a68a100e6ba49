// The ITU country list: the input is the text of itu.csv. A list that is
// read answers every symbol and location it holds.
#include "fuzz_support.h"

#include "stations/country_container.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const country_container::CountryContainer c(fuzz::text(data, size));
        for (const auto& [symbol, index] : c.country_dict)
            if (index >= c.country_list.size() || c.country_list[index].symbol != symbol)
                __builtin_trap();
        for (const auto& name : c.sorted_locations)
            if (name.empty() || !c.country_dict_by_location.count(name))
                __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
