// EiBi's README: the input is the text. Reading never fails; the tables hold
// names without white space at their ends, site names end in no ".", ","
// or ";", a site code is empty or one to four letters or digits (codes
// joined by commas are filed one by one), a default site has a name,
// is_loaded() tells whether a site table was read, a place has a name and
// one word of coordinates, and lookups of codes taken from the text never
// fail.
#include "fuzz_support.h"

#include "stations/eibi_codes.h"
#include "stations/frequency_list_dataset.h"

#include <algorithm>

namespace {

bool trimmed(const std::string& text)
{
    const auto white = [](char c) { return frequency_list_dataset::is_space(static_cast<unsigned char>(c)); };
    return text.empty() || (!white(text.front()) && !white(text.back()));
}

bool site_code(const std::string& code)
{
    const auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return code.size() <= 4 && std::all_of(code.begin(), code.end(), alnum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    const eibi_codes::EiBiCodes codes(text);
    if (codes.is_loaded() != !codes.sites.empty())
        __builtin_trap();
    for (const auto* table : {&codes.languages, &codes.countries, &codes.targets})
        for (const auto& [code, name] : *table)
            if (!trimmed(name) || code.empty())
                __builtin_trap();
    for (const auto& [key, name] : codes.sites)
        if (!trimmed(name) || key.first.empty() || !site_code(key.second) || (key.second.empty() && name.empty())
            || (!name.empty() && std::string_view(".,;").find(name.back()) != std::string_view::npos))
            __builtin_trap();
    // a place has a name and coordinates of one word, and is no default
    for (const auto& [country, places] : codes.places)
        for (const auto& place : places)
            if (country.empty() || place.name.empty() || !trimmed(place.name) || place.coordinates.empty()
                || std::any_of(place.coordinates.begin(), place.coordinates.end(),
                               [](char c) { return frequency_list_dataset::is_space(static_cast<unsigned char>(c)); }))
                __builtin_trap();
    (void)eibi_codes::_places(text.substr(0, 2000));
    // pieces of the text as codes
    for (std::size_t at = 0; at + 1 < text.size() && at < 64; ++at) {
        const auto piece = text.substr(at, 4);
        (void)codes.language(piece);
        (void)codes.target(piece);
        (void)codes.country(piece);
        (void)codes.site(piece.substr(0, 1), piece.substr(1));
    }
    (void)eibi_codes::is_codes_text(text);
    (void)eibi_codes::_site_name(text.substr(0, 2000));
    return 0;
}
