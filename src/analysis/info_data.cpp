#include "analysis/info_data.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace info_data {

namespace {

// Python's os.path.splitext: the extension starts at the last dot of the
// last component, unless that component only begins with dots.
std::string replace_extension(const std::string& path, const char* suffix)
{
    const auto slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start)
        return path + suffix;
    const auto first_non_dot = path.find_first_not_of('.', name_start);
    if (first_non_dot == std::string::npos || first_non_dot > dot)
        return path + suffix;
    return path.substr(0, dot) + suffix;
}

} // namespace

std::string info_path_for(const std::string& analysis_path)
{
    return replace_extension(analysis_path, INFO_SUFFIX);
}

std::string carrier_view_data_dir_for(const std::string& info_file_path)
{
    return replace_extension(info_file_path, CARRIER_VIEW_DATA_SUFFIX);
}

bool is_carrier_view_data_dir(const std::string& name)
{
    const std::string_view suffix = CARRIER_VIEW_DATA_SUFFIX;
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace info_data
