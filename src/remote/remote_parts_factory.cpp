#include "remote/remote_parts_factory.h"

#include "remote/remote_overview.h"
#include "remote/remote_window.h"

namespace remote_parts_factory {

remote_parts::PartsFactory make()
{
    remote_parts::PartsFactory factory;
    factory.make_parts = [](const remote_parts::PartsContext&) {
        remote_parts::Parts parts;
        return parts;
    };
    factory.model_for_window = [](remote_window::RemoteWindow& window,
                                  const remote_parts::ModelPtr& previous) -> remote_parts::ModelPtr {
        // the program's sessions run over its main window; others have no overview
        auto* main = dynamic_cast<remote_window::MainWindow*>(&window);
        return main ? remote_overview::model_for_window(main->window, previous) : nullptr;
    };
    factory.make_tile_worker = [] { return remote_overview::make_tile_worker(); };
    return factory;
}

} // namespace remote_parts_factory
