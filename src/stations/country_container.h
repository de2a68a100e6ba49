// The ITU country list of the installation's resources/itu.csv: the
// countries in file order, by symbol, by location name, and the location
// names in display order. Built on the first call of an accessor and kept;
// a build that fails is not kept, so the next call tries again.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace country_container {

struct CountryInfo {
    std::string symbol;       // the ITU country symbol, the key
    std::string designation;  // the name shown
    std::string region;
    std::string location;                    // as read, names joined by '|'
    std::vector<std::string> location_list;  // location split at '|'
    std::string search_text;                 // lower-case designation, ' ', lower-case symbol
};

using LocationDict = std::map<std::string, std::vector<std::string>>;

class CountryContainer {
public:
    // From the file's text: one country per line that is not blank, four
    // comma-separated fields. Throws std::runtime_error naming the line for
    // another field count or text that is not UTF-8.
    explicit CountryContainer(std::string_view text);

    // Names ordered by levels of words: at each level the names containing
    // a word (the first that matches) in word order, each group ordered by
    // the next level or by character code, then the rest by character code
    // without the empty name.
    static std::vector<std::string> get_sorted_locations(std::vector<std::string> locations,
                                                         std::span<const std::vector<std::string>> location_order);

    std::vector<CountryInfo> country_list;
    std::map<std::string, std::size_t> country_dict;  // symbol -> index, the later line of a symbol
    LocationDict country_dict_by_location;            // sub-regions counted under their wider name
    std::vector<std::string> sorted_locations;
};

const std::vector<CountryInfo>& get_list();
// The country of exactly that symbol, or null.
const CountryInfo* get_entry(std::string_view symbol);
const LocationDict& get_dict_by_location();
const std::vector<std::string>& get_sorted_locations();

namespace detail {
// Forgets the container (tests).
void drop_container();
// Reads the list from path instead of resources/itu.csv; empty: the shipped
// file again. Forgets the container (tests).
void use_table_file(const std::filesystem::path& path);
}  // namespace detail

}  // namespace country_container
