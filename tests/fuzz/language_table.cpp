// The language table: the input is the table file's text. A malformed line
// is refused with LanguageTableError; whatever is accepted names each code
// it files under a line of the list.
#include "fuzz_support.h"

#include "stations/language_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto table = language_container::parse_table(fuzz::text(data, size));
        for (const auto& [code, index] : table.language_dict)
            if (index >= table.language_list.size())
                __builtin_trap();
    } catch (const language_container::LanguageTableError&) {
    }
    return 0;
}
