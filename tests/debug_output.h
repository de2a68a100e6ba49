// Debug lines on standard output for the life of the object.
#pragma once

#include "base/debug.h"
#include "temp_dir.h"

#include <optional>
#include <string>

class DebugOutput {
public:
    DebugOutput() { debug::take_start_environment(); }
    ~DebugOutput()
    {
        env_.reset();
        debug::take_start_environment();
    }
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

private:
    std::optional<ScopedEnv> env_{std::in_place, "OSTRELADEBUG", std::string("1")};
};
