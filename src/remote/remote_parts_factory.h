// The program's remote parts: what a session over the main window is made of
// (the parts, the overview model of what its overview shows, the tile
// worker). Set at start-up with remote_host::set_parts_factory.
#pragma once

#include "remote/remote_parts.h"

namespace remote_parts_factory {

// The parts over the session's window, which is the program's MainWindow.
remote_parts::Parts make_parts(const remote_parts::PartsContext& context);

// The factory the program hands remote_host::set_parts_factory.
remote_parts::PartsFactory factory();

} // namespace remote_parts_factory
