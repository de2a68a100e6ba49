#include "analysis/cv_diversity_store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace cv_diversity_store {

void remove_unused(const std::optional<std::string>& data_dir, const std::vector<std::string>& used_names)
{
    std::error_code ec;
    if (!data_dir || !fs::is_directory(*data_dir, ec))
        return;
    for (fs::directory_iterator it(*data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(SUFFIX) ||
            std::find(used_names.begin(), used_names.end(), name) != used_names.end())
            continue;
        std::error_code remove_ec;
        fs::remove(it->path(), remove_ec);
    }
    if (fs::is_empty(*data_dir, ec) && !ec)
        fs::remove(*data_dir, ec);
}

} // namespace cv_diversity_store
