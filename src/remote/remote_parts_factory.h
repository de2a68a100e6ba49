// The remote parts of the program, made over its main window for every
// session, and the tile worker they draw on.
#pragma once

#include "remote/remote_parts.h"

namespace remote_parts_factory {

remote_parts::PartsFactory make_parts_factory();

// The parts over the program's window; none of them for another window.
remote_parts::Parts make_parts(const remote_parts::PartsContext& context);

} // namespace remote_parts_factory
