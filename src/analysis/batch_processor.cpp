#include "analysis/batch_processor.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace batch_processor {

void run(const std::vector<std::string>& /*arguments*/, const std::optional<std::string>& logfile_path)
{
    // The import tasks are handed to the import engine once it exists; until
    // then a batch run only starts its log file anew.
    if (!logfile_path)
        return;
    std::error_code ec;
    std::filesystem::remove(*logfile_path, ec);
    std::ofstream log(*logfile_path, std::ios::binary | std::ios::trunc);
}

} // namespace batch_processor
