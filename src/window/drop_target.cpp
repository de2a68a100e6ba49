/*
 * Decides what a drop of files and folders should do, looking only at names, file types and
 * modification times and never at file contents. decide sorts the paths into files and folders and
 * returns the first rule that fits: a dropped analysis, then each folder in turn, then dropped
 * recordings, else ignore. The folder questions share files_in, which lists one level without
 * going into subfolders.
 */
#include "window/drop_target.h"

#include "base/helpers_text.h"
#include "base/import_constants.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace drop_target {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Regular files (links followed) directly in the folder whose name passes
// `keep`, with their modification times; none when the folder or an entry
// cannot be read.
template <class Keep>
std::optional<std::vector<std::pair<fs::path, fs::file_time_type>>> files_in(const std::string& folder, Keep keep)
{
    std::vector<std::pair<fs::path, fs::file_time_type>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return std::nullopt;
        if (!keep(it->path().filename().string()))
            continue;
        std::error_code entry_ec;
        const bool regular = fs::is_regular_file(it->path(), entry_ec);
        if (entry_ec)
            return std::nullopt;
        if (!regular)
            continue;
        // a file gone since the listing is left out
        const auto time = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec)
            found.emplace_back(it->path(), time);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // has to be checked once more here; otherwise a partial list would pass as complete.
    if (ec)
        return std::nullopt;
    return found;
}

} // namespace

// The name is lowered before the comparison, so case does not matter, but the suffix constants
// must themselves be lower case to match.
bool _is_analysis(const std::string& path) { return ends_with(helpers::lower(path), ORL_SUFFIX); }

bool _is_recording(const std::string& path)
{
    const std::string lowered = helpers::lower(path);
    return std::any_of(import_constants::IQ_FILE_SUFFIXES.begin(), import_constants::IQ_FILE_SUFFIXES.end(),
                       [&](std::string_view suffix) { return ends_with(lowered, suffix); });
}

std::optional<std::string> newest_analysis_in(const std::string& folder)
{
    const auto files = files_in(folder, _is_analysis);
    if (!files || files->empty())
        return std::nullopt;
    // the first of equal times in listing order wins
    auto newest = files->begin();
    for (auto it = files->begin(); it != files->end(); ++it)
        if (it->second > newest->second)
            newest = it;
    return newest->first.string();
}

bool _holds_recordings(const std::string& folder)
{
    // A folder that cannot be read counts as holding no recordings.
    const auto files = files_in(folder, _is_recording);
    return files && !files->empty();
}

Decision decide(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const auto& path : paths) {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec)
            continue;
        if (fs::is_regular_file(status))
            files.push_back(path);
        else if (fs::is_directory(status))
            folders.push_back(path);
    }
    for (const auto& file : files)
        if (_is_analysis(file))
            return {LOAD, file};
    // The first folder that offers something wins, in drop order: one with recordings is taken
    // even if a later one holds an analysis. Within a folder an analysis goes before recordings.
    for (const auto& folder : folders) {
        if (auto analysis = newest_analysis_in(folder))
            return {LOAD, *analysis};
        if (_holds_recordings(folder))
            return {IMPORT_FOLDER, folder};
    }
    std::vector<std::string> recordings;
    std::copy_if(files.begin(), files.end(), std::back_inserter(recordings), _is_recording);
    if (!recordings.empty())
        return {IMPORT_FILES, recordings};
    // Folders alone with nothing usable are ignored without a text. The hint is given once a
    // regular file was among the paths, or when neither files nor folders were found.
    if (!folders.empty() && files.empty())
        return {IGNORE, {}};
    return {IGNORE, std::string(HINT)};
}

} // namespace drop_target
