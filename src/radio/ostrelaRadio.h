// The radio controller: owns the radio's stage processes while they run.
// Created idle; the application starts the radio later.
#pragma once

#include <string>
#include <utility>

namespace ostrelaRadio {

class ostrelaRadio {
public:
    // Only starting values: no stage process, queue or shared memory yet.
    ostrelaRadio() = default;
    ostrelaRadio(const ostrelaRadio&) = delete;
    ostrelaRadio& operator=(const ostrelaRadio&) = delete;

    bool is_running() const { return running_; }

    // Stops the stage processes, waiting up to timeout seconds. Not running:
    // returns (true, "") at once, so it may be called any number of times.
    std::pair<bool, std::string> radio_shutdown(double timeout = 5.0);

private:
    bool running_ = false;
};

} // namespace ostrelaRadio
