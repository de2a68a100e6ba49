// Command-line batch import in a small log window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace batch_processor_gui {

// Seconds the window stays open after the batch has ended.
constexpr double kCloseDelay = 30.0;

// Runs the batch as batch_processor::run does, in a window titled "Ostrela
// <version> - Batch Processor" with a read-only log and a "Cancel" button.
// The window closes itself kCloseDelay seconds after the batch has ended;
// returns true once it has closed. Runs the event loop itself (making the
// application object when there is none).
bool run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path);

} // namespace batch_processor_gui
