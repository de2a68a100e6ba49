// Reads back CSV text as the log export writes it: cells joined by ",",
// a cell in double quotes holding ",", '"' (doubled), CR or LF. Every line
// end (LF) outside quotes ends a row; the last row may go without one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace csv_cells {

using Rows = std::vector<std::vector<std::string>>;

inline Rows read(std::string_view csv)
{
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                cell += csv[++i];
            else if (c == '"')
                quoted = false;
            else
                cell += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            cell += c;
        }
    }
    if (!cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace csv_cells
