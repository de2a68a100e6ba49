// What the program's tablet sessions are made of: the remote parts over the
// main window, the overview model of what its overview shows and the tile
// worker. Set at start-up with remote_host::set_parts_factory.
#pragma once

#include "remote/remote_parts.h"

namespace remote_parts_factory {

remote_parts::PartsFactory make();

} // namespace remote_parts_factory
