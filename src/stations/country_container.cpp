/*
 * Reads the country list into a CountryContainer and answers lookups from it. Each accessor goes
 * through ensure_loaded, which reads and parses the file when no container exists; the constructor
 * fills the list, then the index by symbol, then the groups by location, and sorts the group names
 * last because they come from the finished groups. Accessors hand out references and pointers into
 * the container, which stay valid until one of the detail functions drops it.
 */
#include "stations/country_container.h"

#include "base/debug.h"
#include "base/file_access.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace country_container {

namespace {

const std::map<std::string, std::string>& replacements()
{
    // Applied once per name and not repeated: "South Asia" becomes "Central Asia" and stays there.
    // A name without an entry is kept as it is.
    static const std::map<std::string, std::string> table{
        {"Southeast Asia", "East Asia"}, {"South Asia", "Central Asia"}, {"South Africa", "Africa"},
        {"Central Africa", "Africa"},    {"North Africa", "Africa"},     {"East Africa", "Africa"},
        {"West Africa", "Africa"},
    };
    return table;
}

const std::vector<std::vector<std::string>>& location_order()
{
    // The first level groups by part of the world, the second orders the names inside a group. The
    // order of the words is the order of display.
    static const std::vector<std::vector<std::string>> order{
        {"Europe", "Africa", "America", "Pacific", "Oceania", "Asia"},
        {"East", "North", "Central", "South", "West"},
    };
    return order;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. There
// is no quoting, so each comma in a line separates fields.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool blank(std::string_view line)
{
    // Decoded first, so that Unicode spaces count as blank too.
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).trimmed().isEmpty();
}

std::unique_ptr<CountryContainer>& container()
{
    static std::unique_ptr<CountryContainer> made;
    return made;
}

std::filesystem::path& table_file()
{
    static std::filesystem::path path;
    return path;
}

const CountryContainer& ensure_loaded()
{
    auto& made = container();
    if (!made) {
        const auto path =
            table_file().empty() ? osapi_directories::get_resources_path() / "itu.csv" : table_file();
        std::string text;
        try {
            text = file_access::read_file(path, 16 << 20);  // the list is some 20 KB
        } catch (const file_access::Refused& e) {
            throw std::runtime_error("cannot read the country list " + user_text::isolated(path.string()) + ": " +
                e.what());
        }
        auto built = std::make_unique<CountryContainer>(text);
        debug::debug_print("Loaded ITU list from " + path.string());
        made = std::move(built);
    }
    return *made;
}

}  // namespace

CountryContainer::CountryContainer(std::string_view text)
{
    // Stateless makes a sequence cut off at the end of the text an error instead of a state kept
    // for a next call. The decoded text is dropped; the conversion is run for hasError alone.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)QString(utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
    if (utf8.hasError())
        throw std::runtime_error("the country list is not UTF-8 text");
    int number = 0;
    for (std::string line : split(text, '\n')) {
        // Counts blank lines as well, so the number in the error message is the line's place in
        // the file.
        ++number;
        // Without this, a file with CR LF line ends would leave a carriage return in the last
        // location name.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (blank(line))
            continue;
        std::vector<std::string> fields = split(line, ',');
        if (fields.size() != 4)
            throw std::runtime_error("line " + std::to_string(number) + " of the country list has " +
                                     std::to_string(fields.size()) + " fields, not 4");
        CountryInfo info;
        info.symbol = std::move(fields[0]);
        info.designation = std::move(fields[1]);
        info.region = std::move(fields[2]);
        info.location = std::move(fields[3]);
        info.location_list = split(info.location, '|');
        info.search_text = helpers::unicode_lower(info.designation) + " " + helpers::unicode_lower(info.symbol);
        // Both the index and the symbol must be taken before push_back: the size is the position
        // the record is about to get, and the move empties info.
        country_dict[info.symbol] = country_list.size();
        country_list.push_back(std::move(info));
    }
    for (const auto& country : country_list)
        for (const auto& name : country.location_list) {
            const auto wider = replacements().find(name);
            // A country in two regions that share a wider name, such as "East Africa|West Africa",
            // is entered twice under "Africa". Readers should treat the symbols as a set.
            country_dict_by_location[wider == replacements().end() ? name : wider->second].push_back(country.symbol);
        }
    std::vector<std::string> names;
    for (const auto& [name, symbols] : country_dict_by_location)
        names.push_back(name);
    sorted_locations = get_sorted_locations(std::move(names), location_order());
}

// Needs at least one level in order, since it reads order.front(). With the levels above, "South
// America", "Asia", "North America" come out as "North America", "South America", "Asia": the word
// "America" collects two names, the next level puts "North" before "South", and "Asia" follows in
// a later round.
std::vector<std::string> CountryContainer::get_sorted_locations(std::vector<std::string> locations,
                                                               std::span<const std::vector<std::string>> order)
{
    std::vector<std::string> result;
    for (const auto& word : order.front()) {
        std::vector<std::string> collected;
        std::vector<std::string> rest;
        // Each name moves to exactly one side, so a name holding two of the words stays with the
        // earlier one and cannot appear twice.
        for (auto& name : locations)
            (name.find(word) != std::string::npos ? collected : rest).push_back(std::move(name));
        locations = std::move(rest);
        if (order.size() > 1)
            collected = get_sorted_locations(std::move(collected), order.subspan(1));
        else
            std::sort(collected.begin(), collected.end());
        result.insert(result.end(), collected.begin(), collected.end());
    }
    // Names without a word of this level follow the groups, so plain "Asia" comes after "East
    // Asia". The empty name contains none of the words and is dropped here.
    std::sort(locations.begin(), locations.end());
    for (auto& name : locations)
        if (!name.empty())
            result.push_back(std::move(name));
    return result;
}

const std::vector<CountryInfo>& get_list() { return ensure_loaded().country_list; }

const CountryInfo* get_entry(std::string_view symbol)
{
    const auto& made = ensure_loaded();
    const auto it = made.country_dict.find(std::string(symbol));
    return it == made.country_dict.end() ? nullptr : &made.country_list[it->second];
}

const LocationDict& get_dict_by_location() { return ensure_loaded().country_dict_by_location; }

const std::vector<std::string>& get_sorted_locations() { return ensure_loaded().sorted_locations; }

namespace detail {
void drop_container() { container().reset(); }

void use_table_file(const std::filesystem::path& path)
{
    // The container goes too, otherwise the accessors would keep answering from the previous file.
    table_file() = path;
    container().reset();
}
}  // namespace detail

}  // namespace country_container
