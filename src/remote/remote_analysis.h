// What a tablet's Load and Analysis buttons do to the PC: loading an
// analysis document after ending what runs (the PC's questions put to the
// tablet as protocol questions), switching the analysis on show, the
// Analysis button's choices in the state, and the folder listings of the
// tablet's file browsers (made on the tile worker's thread; what a
// purpose's listing offers is remote_file_choice's).
#pragma once

#include "remote/remote_file_choice.h"
#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"
#include "ui/dialog_file_browser.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_analysis {

using Json = remote_protocol::Json;

inline constexpr const char* ORL_PATTERN = "*.[oO][rR][lL]";

class AnalysisError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// What the Select Analysis popup offers now ({name, channels, text} each),
// or none while the Analysis button is disabled or nothing is on show.
std::optional<Json> selections(ostrelaWindow::OstrelaWindow& window);

// The listing record of one folder as the answer's text (any thread; reads
// only the file system). A name that is not UTF-8 is left out with a debug
// line; with a purpose, so is every file its listing does not offer. With
// `chosen`, the file whose path File Monitor would take for it is the
// record's "chosen".
std::string listing(const Json& path, const dialog_file_browser::FileDetails& file_details,
                    const std::vector<std::string>& patterns = {ORL_PATTERN},
                    const std::vector<std::pair<std::string, std::string>>& folders = {},
                    std::optional<remote_file_choice::Purpose> purpose = std::nullopt,
                    const std::optional<std::string>& chosen = std::nullopt);

class RemoteAnalysis : public remote_parts::RemoteAnalysis {
public:
    explicit RemoteAnalysis(ostrelaWindow::OstrelaWindow& window);

    remote_parts::Table<remote_parts::Method> commands() override;
    remote_parts::Table<remote_parts::WorkerMethod> worker_commands() override;
    Json state(Json analysis) override;
    void set_tiles(remote_parts::TileWorker* tiles) override { this->tiles = tiles; }

    // load.open
    Json open(const Json& args);
    // analysis.select
    Json select(const Json& args);
    // load.browse
    void browse(const remote_parts::ClientPtr& client, const Json& cmd_id, const Json& args);
    // files.browse
    void browse_files(const remote_parts::ClientPtr& client, const Json& cmd_id, const Json& args);

    ostrelaWindow::OstrelaWindow& window;
    remote_parts::TileWorker* tiles = nullptr;

private:
    void submit(const remote_parts::ClientPtr& client, const Json& cmd_id, const std::string& name,
                remote_parts::Work work);
};

} // namespace remote_analysis
