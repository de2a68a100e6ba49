// The languages of ISO 639-2, read once from resources/ISO-639-2_utf-8.txt:
// one language a line, "alpha3b|alpha3t|alpha2|English name|French name".
#pragma once

#include "base/keyed_hash.h"

#include <QString>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace language_container {

struct LanguageInfo {
    std::string alpha3b;  // the key
    std::string alpha3t;
    std::string alpha2;
    std::string name;     // the first English name
    std::string name_f;   // every French name
    QString search_text;  // "<name> <alpha3b>" in lower case
};

// A table that is not UTF-8 or has a line of another field count.
class LanguageTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LanguageContainer {
    std::vector<LanguageInfo> language_list;  // file order
    // alpha3b to its last line; codes in the order of their first line
    keyed_hash::map<std::string, size_t> language_dict;
    std::vector<std::string> dict_order;
};

// Parses the table's text. Throws LanguageTableError.
LanguageContainer parse_table(std::string_view text);

// Each loads the table on first use; a failed load (LanguageTableError, or
// std::system_error for a file that cannot be read) is tried again next call.
const std::vector<LanguageInfo>& get_list();
// The language of that alpha3b exactly, or null.
const LanguageInfo* get_entry(const std::string& alpha3b);
// The alpha3b of the first language (in code order) with that name exactly,
// or empty.
std::string get_alpha_3b_from_fullname(const std::string& full_name);

namespace detail {
// Reads the table from file from now on (an empty path: the resources
// folder's) and forgets the loaded one.
void use_table_file(const std::filesystem::path& file);
} // namespace detail

} // namespace language_container
