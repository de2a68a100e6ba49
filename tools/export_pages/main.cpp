// ostrela-export-pages DOCUMENT.orl [OUTDIR] [--analysis NAME] [--selection a|b|ab]
//                      [--no-individual] [--logs FILE] [--title TEXT] [--qth TEXT]
// Writes the pages the program exports of an analysis document: the overview
// page of every grid (or of NAME), one per I/Q channel too unless
// --no-individual, the noise map of every grid and, when the analysis has
// clock calibration, the clock-calibration page. Pages land beside the
// document, or in OUTDIR (the document is read from a copy there, removed
// afterwards). --logs FILE draws logged stations, one "kHz;YYYY-MM-DD HH:MM;name"
// a line, and gives the "_logs.png" pages. One line per page: "written: <path>"
// or "failed: <message>"; the exit status is 1 when any page failed.
#include "analysis/data_loader.h"
#include "base/constants.h"
#include "base/helpers_dates.h"
#include "overview/export_image.h"
#include "overview/export_image_clock_compensation.h"
#include "overview/export_image_noise_map.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int usage(const std::string& why)
{
    std::cerr << "ostrela-export-pages: " << why << "\n"
              << "usage: ostrela-export-pages DOCUMENT.orl [OUTDIR] [--analysis NAME] [--selection a|b|ab]\n"
                 "                            [--no-individual] [--logs FILE] [--title TEXT] [--qth TEXT]\n";
    return 2;
}

std::vector<export_image::LogEntry> read_logs(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<export_image::LogEntry> logs;
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find(';');
        const auto b = a == std::string::npos ? a : line.find(';', a + 1);
        if (b == std::string::npos)
            throw std::runtime_error("not a log line (kHz;YYYY-MM-DD HH:MM;name): " + line);
        logs.push_back({std::stod(line.substr(0, a)), helpers::string_to_date_m(line.substr(a + 1, b - a - 1)),
                        line.substr(b + 1)});
    }
    return logs;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    export_image::Request request;
    std::string logs_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--analysis" && has_value)
            request.analysis = argv[++i];
        else if (arg == "--selection" && has_value)
            request.iq_channel_selection = argv[++i];
        else if (arg == "--logs" && has_value)
            logs_path = argv[++i];
        else if (arg == "--title" && has_value)
            request.title_string = argv[++i];
        else if (arg == "--qth" && has_value)
            request.qth_string = argv[++i];
        else if (arg == "--no-individual")
            request.individual_channels = false;
        else if (arg.rfind("--", 0) == 0)
            return usage("unknown option or missing value: " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.empty() || positional.size() > 2)
        return usage("a document and at most one output folder are needed");
    if (request.iq_channel_selection && *request.iq_channel_selection != "a" &&
        *request.iq_channel_selection != "b" && *request.iq_channel_selection != "ab")
        return usage("the selection is a, b or ab, not " + *request.iq_channel_selection);

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QGuiApplication app(qt_argc, qt_argv);  // fonts

    try {
        if (!logs_path.empty())
            request.log_entries = read_logs(logs_path);
        fs::path document = positional[0];
        std::optional<fs::path> copy;
        if (positional.size() == 2) {
            fs::create_directories(positional[1]);
            copy = fs::path(positional[1]) / document.filename();
            if (fs::exists(*copy) && fs::equivalent(*copy, document))
                copy.reset();
            else
                fs::copy_file(document, *copy, fs::copy_options::overwrite_existing);
            document = fs::path(positional[1]) / document.filename();
        }
        bool ok = true;
        auto report = [&](const export_image::Answer& answer) {
            ok = ok && answer.first;
            std::cout << (answer.first ? "written: " : "failed: ") << answer.second << "\n";
        };
        report(export_image::start(document.string(), request));
        const auto loaded = data_loader::DataLoader().load_file(document.string());
        if (loaded.success) {
            std::set<std::string> maps;
            for (const auto& grid : loaded.container->analysis_list)
                if ((request.analysis.empty() || request.analysis == grid) &&
                    maps.insert(constants::base_analysis(grid)).second)
                    report(export_image_noise_map::start(document.string(), grid));
            if (!loaded.container->calibration.data.empty())
                report(export_image_clock_compensation::start(document.string()));
        }
        if (copy)
            fs::remove(*copy);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "ostrela-export-pages: " << e.what() << "\n";
        return 1;
    }
}
