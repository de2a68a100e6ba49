// The lines of a report text, and whether one of them is exactly `line`.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    out.push_back(text.substr(from));
    return out;
}

inline bool has_line(const std::vector<std::string>& ls, const std::string& line)
{
    return std::find(ls.begin(), ls.end(), line) != ls.end();
}
