// The Database, Logbook and Notes panels for tablets, for the channel the
// player is on: their content when a tablet asks for it, a revision per
// panel in the shared state, and the panels' commands that act on what a
// tablet was shown. Everything is built anew from the PC's data at every
// call; GUI thread only.
#pragma once

#include "base/helpers_dates.h"
#include "analysis/info_data.h"
#include "logbook/logbook_container.h"
#include "remote/remote_carrier.h"
#include "remote/remote_parts.h"
#include "stations/frequency_list_dataset.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_panels {

using Json = remote_protocol::Json;
using DateTime = helpers::DateTime;
using remote_carrier::_epoch_ms;

class PanelError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// The URL path a client fetches the file at.
using OfferDownload = remote_parts::PartsContext::OfferDownload;

class RemotePanels : public remote_parts::RemoteStatePart {
public:
    explicit RemotePanels(ostrelaWindow::OstrelaWindow& window, OfferDownload offer_download = {});

    remote_parts::Table<remote_parts::Method> commands() override;
    Json state() override;

    // The player's channel in kHz; none while it has no position.
    std::optional<double> channel() const;
    std::optional<std::pair<double, double>> _passband_hz() const;
    // The player's channel when args.khz names it.
    double _same_channel(const Json& args) const;
    static std::uint32_t _logbook_revision();
    std::uint32_t _notes_revision();
    // The notes of the player's channel in the active analysis, or none.
    std::shared_ptr<info_data::Notebook> _notebook();
    bool _in_analysis(const std::optional<DateTime>& date) const;

    Json database_get(const Json& args);
    Json database_next_source(const Json& args);
    Json logbook_get(const Json& args);
    Json logbook_set_player(const Json& args);
    Json logbook_download_recording(const Json& args);
    Json notes_get(const Json& args);
    Json notes_save(const Json& args);
    Json notes_delete(const Json& args);
    Json notes_play(const Json& args);

    static Json _station(const frequency_list_dataset::FrequencyListDataset& station);
    // A newer station list was loaded: every tablet asks again.
    void _database_loaded();

    ostrelaWindow::OstrelaWindow& window;
    OfferDownload offer_download;
    // Shared with the station lists' updates, which hold it weakly: a
    // callback of a session that has ended does nothing.
    const std::shared_ptr<std::uint64_t> database_revision = std::make_shared<std::uint64_t>(0);

private:
    std::vector<logbook_container::EntryPtr> _listed_logs(double khz) const;
    void _notes_changed();
};

} // namespace remote_panels
