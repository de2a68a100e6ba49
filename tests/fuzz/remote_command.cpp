// Any command a tablet sends, carried out by the session: the player, the
// side panels, the carrier views and the overview's tiles are the real parts
// over the real main window (offscreen on the manual clock, the fixture's
// document on screen, tiles drawn by the real worker's code on this thread),
// the mirrored dialogs the real ones over a small dialog, the log editor and
// Find in Logs the real ones over the window (its logbook in the scratch
// folder, its MWLIST posts failing at once), More Options (more.*, logbook
// export and merge) the real one over the window, the other parts stand-ins. Each
// command gets one ack or one error with its id (none for the stand-ins'
// commands whose answer comes later), and nothing is thrown.
// The store holds two carrier views ("a" and "ab"). A tablet's ids come from
// its state and answers: an args "id" of "overview" is replaced by the
// overview's id now, "carrier_view" by the last opened carrier view's.
#include "fuzz_support.h"

#include "../remote/session_fakes.h"
#include "../remote/ui_fakes.h"
#include "stored_carrier_view.h"
#include "window_fixture.h"

#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "overview/overview_widget.h"
#include "radio/ostrelaRadio.h"
#include "remote/remote_carrier.h"
#include "remote/remote_log.h"
#include "remote/remote_more.h"
#include "remote/remote_overview.h"
#include "remote/remote_panels.h"
#include "remote/remote_parts_factory.h"
#include "remote/remote_player.h"
#include "remote/remote_protocol.h"
#include "remote/remote_session.h"
#include "remote/remote_ui.h"
#include "remote/remote_window.h"
#include "runtime/clock.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"

#include <QApplication>

#include <chrono>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace proto = remote_protocol;
using namespace session_fakes;

namespace {

// The stand-ins' commands whose answer a later reply gives.
const std::set<std::string> LATER{"load.browse", "files.browse", "more.delete_analysis"};

struct World {
    // the scratch home and the offscreen platform, before the application
    // (the program's own, the process's only one)
    bool scratch = !fuzz::scratch().empty();
    bool no_update_check = [] {
        preferences::set_pref("update", "enable", "no");
        return true;
    }();
    fs::path document = window_fixture::make_document(fuzz::scratch() / "rec");
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp ostrela;
    ManualClock clock;
    ostrelaWindow::OstrelaWindow* window = nullptr;
    std::unique_ptr<remote_window::MainWindow> main;
    ui_fakes::LiveWindow live_window;
    Calls calls;
    FakeServer server;
    RecordingClient tablet;
    SyncTiles* tiles = nullptr;
    std::shared_ptr<remote_session::RemoteSession> session;
    proto::Json carrier_view_id = "";

    World()
    {
        ostrela.set_radio(&radio);
        ostrela.set_load_file(document.string());
        window = &ostrela.build();
        window->show();
        QApplication::processEvents();
        clock.advance(0.1);  // init_late
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!window->overview()->have_image()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the fixture's document never came on screen");
            clock.advance(0.1);
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        clock.advance(1.5);  // the start-up popup has gone
        auto& views = window->info_data->get_carrierview_datastorage(*window->active_analysis_name);
        views["a"] = stored_carrier_view::stored_entry("a");
        views["ab"] = stored_carrier_view::stored_entry("ab", 300);
        main = std::make_unique<remote_window::MainWindow>(*window);

        remote_parts::PartsFactory factory = remote_parts_factory::factory();
        factory.make_parts = [this](const remote_parts::PartsContext& context) {
            remote_parts::Parts parts;
            parts.player = std::make_unique<remote_player::RemotePlayer>(*window);
            parts.panels = std::make_unique<remote_panels::RemotePanels>(*window, context.offer_download);
            parts.carrier = std::make_unique<remote_carrier::RemoteCarrier>(*window);
            parts.ui = std::make_unique<remote_ui::RemoteUI>(live_window, context.commanding, context.send);
            parts.live = std::make_unique<FakeStatePart>(calls, LIVE_COMMANDS, Json{{"active", false}});
            parts.analysis = std::make_unique<FakeAnalysis>(calls);
            auto log = std::make_unique<remote_log::RemoteLog>(*window);
            log->post = [](log_uploader_mwlist::PostData, std::function<void(bool)> done) { done(false); };
            parts.log = std::move(log);
            parts.more = std::make_unique<remote_more::RemoteMore>(*window, context.offer_download);
            return parts;
        };
        factory.make_tile_worker = [this]() -> std::unique_ptr<remote_parts::TileWorker> {
            auto worker = std::make_unique<SyncTiles>(remote_overview::TileWorker::start());
            tiles = worker.get();
            return worker;
        };
        session = remote_session::RemoteSession::create(*main, factory);
        server.listed.push_back(tablet.client);
        session->attach(server);
        session->notify_changed();
    }
};

// never destroyed: Qt's input devices must not outlive the application
World* world_ = nullptr;

} // namespace

// Pool workers the window starts are this program run again. The world (the
// recording, its import, the window) is made here, before the first input,
// so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    process_context::dispatch_worker(*argc, *argv);
    world_ = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = *world_;
    std::optional<proto::Json> message;
    try {
        message = proto::parse_json(fuzz::text(data, size));
    } catch (const proto::NestingTooDeep&) {
        return 0;
    }
    // the server hands on only commands with an id and a text name
    if (!message || !message->is_object() || !message->contains("id") || !(*message)["name"].is_string())
        return 0;
    // a merge reads (and a sync writes) the file named: only within the scratch folder
    if (const std::string name = (*message)["name"]; name == "logbook.import" || name == "logbook.sync") {
        const proto::Json args = message->value("args", proto::Json());
        const proto::Json path = args.is_object() ? args.value("path", proto::Json()) : proto::Json();
        if (path.is_string() && !fs::path(path.get<std::string>()).lexically_normal().string().starts_with(
                                    fuzz::scratch().string() + "/"))
            return 0;
    }
    if (auto args = message->find("args"); args != message->end() && args->is_object() && args->contains("id")) {
        proto::Json& id = (*args)["id"];
        if (id == "overview") {
            const proto::Json state = world.session->read_state();
            const auto overview = state.find("overview");
            id = overview != state.end() && overview->is_object() ? overview->value("id", proto::Json("")) : proto::Json("");
        }
        else if (id == "carrier_view")
            id = world.carrier_view_id;
    }
    world.tablet.take();
    world.calls.list.clear();
    world.session->_run(world.tablet.client, *message);
    world.tiles->run();
    // what the logbook's threads were asked has been answered
    auto& logbook = logbook_container::get_logbook_container();
    do {
        logbook.wait_idle();
        world.clock.advance(0);
    } while (!logbook.idle());
    // what the window and the dialogs left for later (flushes, questions' answers) runs too
    world.clock.advance(0.2);
    world.session->notify_changed();
    int answers = 0;
    for (const auto& item : world.tablet.take()) {
        if (!item.is_object() || !item.contains("kind"))
            continue;
        const auto kind = item.value("kind", "");
        if (kind != "ack" && kind != "error")
            continue;
        ++answers;
        if (item["id"] != (*message)["id"])
            std::abort();
        if (kind == "ack" && (*message)["name"] == "carrier_view.open" && item["result"].is_object() &&
            item["result"].contains("id"))
            world.carrier_view_id = item["result"]["id"];
    }
    const std::string name = (*message)["name"];
    const bool later = LATER.count(name) > 0;
    if (answers > 1 || (answers == 0 && !later))
        std::abort();
    if (world.session->commanding_client())
        std::abort();
    return 0;
}
