// The list of folders a start sweeps, as a damaged or hand-edited file may
// hold it: read without a fault as absolute paths without dot levels, at
// most max_folders of them; a start's sweep over it fails nothing and hands
// on only folders; a folder listed after it is the newest, and leaves the
// list when its writer is done.
#include "fuzz_support.h"

#include "base/osapi_directories.h"
#include "base/swept_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::write_file(fuzz::scratch() / ".ostrela" / "swept_folders.json", fuzz::text(data, size));
    const std::vector<fs::path> folders = swept_folders::listed();
    if (folders.size() > swept_folders::max_folders)
        std::abort();
    for (const auto& folder : folders)
        if (!folder.is_absolute() || folder.lexically_normal() != folder ||
            folder.native().find('\0') != std::string::npos)
            std::abort();
    // a sweep that only looks: every folder handed on is one, and takes nothing
    swept_folders::sweep([](int folder) {
        struct stat st {};
        if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
            std::abort();
        return false;
    });
    for (const auto& folder : swept_folders::listed())
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            std::abort();
    const fs::path mine = fuzz::scratch() / "exports";
    fs::create_directories(mine);
    std::optional<swept_folders::Listing> listing(std::in_place, mine);
    const std::vector<fs::path> after = swept_folders::listed();
    if (after.empty() || after.back() != fs::canonical(mine) || after.size() > swept_folders::max_folders)
        std::abort();
    // its writer done, nothing left there: off the list
    listing.reset();
    const std::vector<fs::path> done = swept_folders::listed();
    if (std::find(done.begin(), done.end(), fs::canonical(mine)) != done.end())
        std::abort();
    return 0;
}
