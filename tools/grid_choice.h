// What the developer tools that show one grid of a document share: their
// command line (documents, --analysis NAME, --selection a|b|ab) and the
// choice of the grid and channel selection in the loaded document.
#pragma once

#include "analysis/analysis_modes.h"
#include "analysis/data_container.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace grid_choice {

struct Arguments {
    std::vector<std::string> positional;
    std::string analysis;
    std::string selection;
    std::string error;  // empty when the line is usable
};

inline Arguments parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--analysis" || arg == "--selection") && i + 1 < argc)
            (arg == "--analysis" ? a.analysis : a.selection) = argv[++i];
        else if (arg.rfind("--", 0) == 0)
            return {{}, {}, {}, "unknown option " + arg};
        else
            a.positional.push_back(arg);
    }
    if (!a.selection.empty() && a.selection != "a" && a.selection != "b" && a.selection != "ab")
        a.error = "the selection is a, b or ab, not " + a.selection;
    return a;
}

// Fills in the first grid and its first selection where none was asked for;
// std::runtime_error when the document has no such grid or selection.
inline void choose(const data_container::DataContainer& dc, std::string& analysis, std::string& selection)
{
    if (analysis.empty()) {
        if (dc.analysis_list.empty())
            throw std::runtime_error("the document holds no analysis");
        analysis = dc.analysis_list.front();
    }
    const auto* mode = analysis_modes::get(analysis);
    if (!mode || mode->source == "adhoc" || !dc.grid(analysis) ||
        std::find(dc.analysis_list.begin(), dc.analysis_list.end(), analysis) == dc.analysis_list.end())
        throw std::runtime_error("the document has no grid '" + analysis + "'");
    const auto offered = analysis_modes::channel_selections(dc, analysis);
    if (selection.empty())
        selection = offered.front();
    else if (std::find(offered.begin(), offered.end(), selection) == offered.end())
        throw std::runtime_error("'" + analysis + "' offers no selection '" + selection + "' here");
}

} // namespace grid_choice
