// Performance statistics kept in memory: ordered categories of ordered items.
// GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace perf {

// A count, or a text the caller has already formatted ("auto", "3.2 GB").
using Value = std::variant<long long, std::string>;

// Makes `category` empty; a new one goes to the end, an existing one keeps its place.
void reset_category(const std::string& category);
// Sets `item` of `category` (both added at the end when new) to `value`.
void set_perf(const std::string& category, const std::string& item, Value value);
// The report text, or none while no category exists.
std::optional<std::string> get_perf_string();

} // namespace perf
