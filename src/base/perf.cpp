/*
 * Keeps named statistics in one process-wide list and renders them as an aligned text report. Both
 * setters reach their category through the same find-or-append lookup, so the report follows the
 * order of first use.
 */
#include "base/perf.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace perf {
namespace {

struct Category {
    std::string name;
    std::vector<std::pair<std::string, Value>> items;
};

std::vector<Category>& perf_data()
{
    static std::vector<Category> data;
    return data;
}

// The reference holds only until the next new category, as push_back may move the elements.
Category& find_or_add(const std::string& category)
{
    auto& data = perf_data();
    for (auto& c : data)
        if (c.name == category)
            return c;
    data.push_back({category, {}});
    return data.back();
}

// Length in characters (code points) of UTF-8 text.
std::size_t char_length(const std::string& s)
{
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // adds 1.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

void reset_category(const std::string& category) { find_or_add(category).items.clear(); }

void set_perf(const std::string& category, const std::string& item, Value value)
{
    auto& items = find_or_add(category).items;
    for (auto& [name, v] : items)
        if (name == item) {
            v = std::move(value);
            return;
        }
    items.emplace_back(item, std::move(value));
}

std::optional<std::string> get_perf_string()
{
    const auto& data = perf_data();
    if (data.empty())
        return std::nullopt;
    std::string text;
    for (const auto& c : data) {
        text += c.name + ":\n";
        std::size_t longest = 0;
        for (const auto& item : c.items)
            longest = std::max(longest, char_length(item.first));
        for (const auto& [name, value] : c.items) {
            // No name is longer than longest, so the unsigned subtraction cannot wrap; beside a
            // name of 5 characters, one of 3 gets 2 extra spaces.
            text += "    " + name + ":" + std::string(longest - char_length(name), ' ') + " ";
            text += std::visit([](const auto& v) { return fmt::format("{}", v); }, value);
            text += "\n";
        }
    }
    return text;
}

} // namespace perf
