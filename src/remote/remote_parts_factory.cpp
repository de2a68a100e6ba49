#include "remote/remote_parts_factory.h"

#include "remote/remote_carrier.h"
#include "remote/remote_panels.h"

namespace remote_parts_factory {

remote_parts::Parts make_parts(const remote_parts::PartsContext& context)
{
    remote_parts::Parts parts;
    auto* main = dynamic_cast<remote_window::MainWindow*>(context.window);
    if (!main)
        return parts;
    parts.panels = std::make_unique<remote_panels::RemotePanels>(main->window, context.offer_download);
    parts.carrier = std::make_unique<remote_carrier::RemoteCarrier>(main->window);
    return parts;
}

remote_parts::PartsFactory make_parts_factory()
{
    remote_parts::PartsFactory factory;
    factory.make_parts = make_parts;
    return factory;
}

} // namespace remote_parts_factory
