// The remote parts over the real main window on the manual clock, with the
// tile worker that carries its jobs out when asked.
#pragma once

#include "session_fakes.h"
#include "window_frame_fixture.h"

#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parts_fixture {

using Json = remote_protocol::Json;
namespace rp = remote_parts;

using session_fakes::SyncTiles;

// The code and message of a refused command.
template <class F>
std::pair<std::string, std::string> refusal(F&& command)
{
    try {
        command();
    } catch (const remote_protocol::CommandFailed& e) {
        return {e.code, e.message};
    }
    return {"", "accepted"};
}

} // namespace parts_fixture
