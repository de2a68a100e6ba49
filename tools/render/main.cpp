// ostrela-render DOCUMENT.orl OUTDIR [--analysis NAME] [--selection a|b|ab]
// Renders every y zoom level of one grid of an analysis document as the
// overview draws it (worker pool included) and writes, into OUTDIR,
//   <analysis>-<selection>-y<zoom_y>-wide.png and ...-narrow.png  (line 0 at the top)
//   <analysis>-scale-top.png, -scale-bottom.png (x zoom 1), -scale-left.png (y zoom 8)
#include "analysis/data_loader.h"
#include "overview/analysis_interface.h"
#include "overview/overview_images.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"

#include "../grid_choice.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Returns 2 so that main can end with `return usage(...)`; the exit code 1 is kept for failures
// after the arguments were accepted.
int usage(const std::string& why)
{
    std::cerr << "ostrela-render: " << why << "\n"
              << "usage: ostrela-render DOCUMENT.orl OUTDIR [--analysis NAME] [--selection a|b|ab]\n";
    return 2;
}

// Written beside its final name and renamed, so no half file is left behind.
void save(const QImage& image, const fs::path& path)
{
    // The suffix is appended to the whole name, so the part file lies in the target's folder and
    // the rename stays within one file system. The format has to be named in the save call,
    // because Qt cannot tell it from ".part".
    const fs::path part = path.string() + ".part";
    if (!image.save(QString::fromStdString(part.string()), "PNG"))
        throw std::runtime_error("cannot write " + part.string());
    fs::rename(part, path);
}

} // namespace

int main(int argc, char** argv)
{
    // Gets the raw command line before the tool's own parser does, so no argument check may move
    // above it.
    process_context::dispatch_worker(argc, argv);
    // Declared before the QApplication and the images, so it is destroyed after them.
    const runtime_shutdown::AtEnd runtime;
    auto [positional, analysis, selection, error] = grid_choice::parse(argc, argv);
    if (!error.empty())
        return usage(error);
    if (positional.size() != 2)
        return usage("a document and an output folder are needed");

    // The last argument 0 keeps a platform the caller has already set. Qt chooses its platform
    // while QApplication is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt sees the program name only, not this tool's options. QApplication keeps references to
    // both variables, so they must outlive it.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);  // the image table is made of widgets

    try {
        const auto answer = data_loader::DataLoader().load_file(positional[0]);
        if (!answer.success) {
            std::cerr << "ostrela-render: " << positional[0] << ": " << answer.message << "\n";
            return 1;
        }
        // Refers into `answer`, which therefore has to live until the last scale image is drawn.
        const data_container::DataContainer& dc = *answer.container;
        grid_choice::choose(dc, analysis, selection);

        const fs::path out = positional[1];
        fs::create_directories(out);
        overview_images::OverviewImages images(multiprocessing_pool::get_pool());
        images.start(dc, analysis, selection, 1);
        overview_images::PollResult result;
        // The short sleep keeps the wait from using a whole core. Every state but WAIT ends the
        // loop, and every one of those but DONE becomes an error with its message.
        for (result = images.poll(); result.state == "WAIT"; result = images.poll())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (result.state != "DONE")
            throw std::runtime_error(result.message);
        // The levels are dereferenced only after the DONE check above.
        for (const auto& [zoom, level] : *images.levels()) {
            const std::string stem = analysis + "-" + selection + "-y" + std::to_string(zoom);
            save(tiled_image::picture_image(level.wide->snapshot()), out / (stem + "-wide.png"));
            save(tiled_image::picture_image(level.narrow->snapshot()), out / (stem + "-narrow.png"));
        }
        const auto interface = analysis_interface::create_interface(analysis, dc);
        const json_value::Json no_markers = json_value::Json::object();
        save(interface->scale_image_top_bottom("top", 30, 1, no_markers), out / (analysis + "-scale-top.png"));
        save(interface->scale_image_top_bottom("bottom", 30, 1, no_markers), out / (analysis + "-scale-bottom.png"));
        save(interface->scale_image_left_right("left", 50, 8, {}), out / (analysis + "-scale-left.png"));
    } catch (const std::exception& e) {
        std::cerr << "ostrela-render: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
