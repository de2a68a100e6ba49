// Any command a tablet sends, carried out by the session over stand-in parts,
// the real mirrored dialogs (ui.*, over a small dialog), the real log editor
// (log.*, Find in Logs, over the program's main window, its logbook in the
// scratch folder; its MWLIST posts fail at once) and the real More Options
// (more.*, logbook export and merge, over the same window with no analysis):
// one ack or one error with the command's id (none for the commands whose
// answer comes later), and nothing thrown.
#include "fuzz_support.h"

#include "../remote/session_fakes.h"
#include "../remote/ui_fakes.h"
#include "radio/ostrelaRadio.h"
#include "remote/remote_log.h"
#include "remote/remote_more.h"
#include "remote/remote_ui.h"
#include "remote/remote_protocol.h"
#include "remote/remote_session.h"
#include "runtime/clock.h"
#include "window/ostrelaWindow.h"

#include <set>

namespace proto = remote_protocol;
using namespace session_fakes;

namespace {

// Commands whose answer the worker or a later reply gives.
const std::set<std::string> LATER{"load.browse",          "files.browse",  "carrier_view.open",
                                  "carrier_view.get_tiles", "carrier_view.get_time_axis", "more.delete_analysis"};

struct World {
    // HOME and the offscreen platform before the application
    bool scratch = !fuzz::scratch().empty();
    // a radio controller that is never started
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    ManualClock clock;
    ostrelaWindow::OstrelaWindow* pc_window = nullptr;
    QWidget pc;
    gui::PopupHost* pc_host = new gui::PopupHost(&pc);
    ui_fakes::LiveWindow window;
    Kit kit;
    FakeServer server;
    RecordingClient tablet;
    std::shared_ptr<remote_session::RemoteSession> session;
    World()
    {
        app.set_radio(&radio);
        pc_window = &app.build();
        kit.with_model = true;
        gui::PopupHost::set_default_host(pc_host);
        kit.make_ui = [this](const rp::PartsContext& context) {
            return std::make_unique<remote_ui::RemoteUI>(window, context.commanding, context.send);
        };
        kit.make_log = [this] {
            auto log = std::make_unique<remote_log::RemoteLog>(*pc_window);
            log->post = [](log_uploader_mwlist::PostData, std::function<void(bool)> done) { done(false); };
            return log;
        };
        kit.make_more = [this](const rp::PartsContext& context) {
            return std::make_unique<remote_more::RemoteMore>(*pc_window, context.offer_download);
        };
        session = remote_session::RemoteSession::create(window, kit.factory());
        server.listed.push_back(tablet.client);
        session->attach(server);
        session->notify_changed();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // never destroyed: Qt's input devices must not outlive the application
    static World& world = *new World;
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
        if (path.is_string() && !std::filesystem::path(path.get<std::string>()).lexically_normal().string().starts_with(
                                    fuzz::scratch().string() + "/"))
            return 0;
    }
    world.tablet.take();
    world.session->_run(world.tablet.client, *message);
    if (world.kit.tiles)
        world.kit.tiles->run();
    world.clock.advance(0);
    // what the dialogs left for later (flushes, questions' answers) runs too
    world.clock.advance(0.2);
    int answers = 0;
    for (const auto& item : world.tablet.take()) {
        const auto kind = item.value("kind", "");
        if (kind != "ack" && kind != "error")
            continue;
        ++answers;
        if (item["id"] != (*message)["id"])
            std::abort();
    }
    const std::string name = (*message)["name"];
    const bool later = LATER.count(name) > 0;
    if (answers > 1 || (answers == 0 && !later))
        std::abort();
    if (world.session->commanding_client())
        std::abort();
    return 0;
}
