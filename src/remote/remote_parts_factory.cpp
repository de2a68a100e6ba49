/*
 * Binds the abstract remote parts to their concrete classes over the program's main window.
 * factory() packs three callables: one builds a session's parts, one asks remote_overview for the
 * model of the overview on show, and one makes a tile worker. The first two recover the MainWindow
 * from the window they are given by a dynamic cast. Nothing is kept here between calls, so what
 * lives on belongs to the caller.
 */
#include "remote/remote_parts_factory.h"

#include "remote/remote_analysis.h"
#include "remote/remote_carrier.h"
#include "remote/remote_live.h"
#include "remote/remote_log.h"
#include "remote/remote_more.h"
#include "remote/remote_overview.h"
#include "remote/remote_panels.h"
#include "remote/remote_player.h"
#include "remote/remote_ui.h"
#include "remote/remote_window.h"

#include <stdexcept>

namespace remote_parts_factory {

remote_parts::Parts make_parts(const remote_parts::PartsContext& context)
{
    auto* main_window = dynamic_cast<remote_window::MainWindow*>(context.window);
    // A null context.window ends here as well as a window of another type, since dynamic_cast
    // gives null for both.
    if (!main_window)
        throw std::logic_error("the remote parts need the program's main window");
    remote_parts::Parts parts;
    parts.player = std::make_unique<remote_player::RemotePlayer>(main_window->window);
    parts.analysis = std::make_unique<remote_analysis::RemoteAnalysis>(main_window->window);
    parts.live = std::make_unique<remote_live::RemoteLive>(main_window->window);
    parts.panels = std::make_unique<remote_panels::RemotePanels>(main_window->window, context.offer_download);
    parts.more = std::make_unique<remote_more::RemoteMore>(main_window->window, context.offer_download);
    parts.carrier = std::make_unique<remote_carrier::RemoteCarrier>(main_window->window);
    parts.log = std::make_unique<remote_log::RemoteLog>(main_window->window);
    parts.ui = std::make_unique<remote_ui::RemoteUI>(*main_window, context.commanding, context.send);
    return parts;
}

remote_parts::PartsFactory factory()
{
    remote_parts::PartsFactory factory;
    factory.make_parts = make_parts;
    factory.model_for_window = [](remote_window::RemoteWindow& window,
                                  const remote_parts::ModelPtr& previous) -> remote_parts::ModelPtr {
        // the program's sessions run over its main window; others have no overview
        auto* main_window = dynamic_cast<remote_window::MainWindow*>(&window);
        // Null means no overview, so another kind of window is an ordinary case here, while
        // make_parts throws for it.
        return main_window ? remote_overview::model_for_window(main_window->window, previous) : nullptr;
    };
    factory.make_tile_worker = [] { return remote_overview::make_tile_worker(); };
    return factory;
}

} // namespace remote_parts_factory
