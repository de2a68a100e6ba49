#include "remote/remote_parts_factory.h"

#include "remote/remote_ui.h"
#include "remote/remote_window.h"

namespace remote_parts_factory {

remote_parts::PartsFactory make()
{
    remote_parts::PartsFactory factory;
    factory.make_parts = [](const remote_parts::PartsContext& context) {
        remote_parts::Parts parts;
        parts.ui = std::make_unique<remote_ui::RemoteUI>(*context.window, context.commanding, context.send);
        return parts;
    };
    return factory;
}

} // namespace remote_parts_factory
