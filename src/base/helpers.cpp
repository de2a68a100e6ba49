/*
 * Moves a store file that could not be read out of the way under a free name. keep_aside() does
 * the move and reports a failure as text in KeptAside; keep_damaged_before_save() turns that text
 * into an exception, while handle_corrupt_file() turns it into a message for the user.
 */
#include "base/helpers.h"

#include "base/atomic_file.h"
#include "base/version.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

namespace helpers {

std::filesystem::path corrupted_file_name(const std::filesystem::path& current_file_path)
{
    const std::string name = current_file_path.filename().string();
    // The extension starts at the last dot that is not among the leading dots.
    std::size_t first = name.find_first_not_of('.');
    std::size_t dot = name.rfind('.');
    std::string stem = name, ext;
    // "a.b.json" splits into "a.b" and ".json" and gives "a.b_corrupted1.json"; ".store" has only
    // a leading dot, so it stays whole and gives ".store_corrupted1".
    if (first != std::string::npos && dot != std::string::npos && dot > first) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (long long n = 1;; ++n) {
        std::filesystem::path candidate = current_file_path.parent_path() / fmt::format("{}_corrupted{}{}", stem, n, ext);
        std::error_code ec;
        // A lookup that fails counts as no regular file, so an error ends the search instead of
        // prolonging it.
        if (!std::filesystem::is_regular_file(candidate, ec))
            return candidate;
    }
}

KeptAside keep_aside(const std::filesystem::path& file)
{
    // The name itself moves (a link, a FIFO or a device is never opened),
    // and never over anything: a name taken meanwhile fails the move.
    KeptAside kept{file, {}, {}};
    // Finding the name can throw as well; that exception becomes text like a failed move, and
    // aside stays empty.
    try {
        const std::filesystem::path aside = corrupted_file_name(file);
        if (const int error = atomic_file::move_without_replacing(file, aside))
            kept.error = std::strerror(error);
        else
            kept.aside = aside;
    } catch (const std::exception& e) {
        kept.error = e.what();
    }
    return kept;
}

std::optional<KeptAside> keep_damaged_before_save(const std::filesystem::path& file)
{
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // there and is moved.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        return std::nullopt;
    KeptAside kept = keep_aside(file);
    if (!kept.error.empty())
        throw std::system_error(EIO, std::generic_category(), "cannot keep " + file.string() + " aside: " + kept.error);
    return kept;
}

void handle_corrupt_file(const std::filesystem::path& current_file_path, const Tell& tell)
{
    tell("Error", "Can not read corrupted file\n" + current_file_path.string() + "\nCreating backup.");
    const KeptAside kept = keep_aside(current_file_path);
    if (!kept.error.empty()) {
        tell("Error", "Creating backup\n" + corrupted_file_name(current_file_path).string() +
                          " failed.\nCheck free disk space and access rights.");
        return;
    }
    tell("Log Loader Error", "Corrupt file stored as\n" + kept.aside.string() + "\nZip and send it to " +
                                 version::maker_email + " for recovery.");
}

} // namespace helpers
