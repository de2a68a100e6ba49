// Command-line batch import without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace batch_processor {

// Runs the import tasks of `arguments` (the command-line operands from the
// first "-import=" task on) one after another in this process. With a log
// path, the file is deleted first and written anew in UTF-8; a log file that
// cannot be opened is left out in silence. Returns when the batch has ended.
void run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path);

} // namespace batch_processor
