// Unreadable store files of the helpers module: a damaged store's file
// kept aside under a name of its own and told.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace helpers {

// The name an unreadable store file is moved to: <stem>_corrupted<n><ext>
// with the lowest n whose regular file does not exist.
std::filesystem::path corrupted_file_name(const std::filesystem::path& current_file_path);
// A damaged store file moved out of the way: where it was and where it is
// now, or why it could not be moved (it then stays where it was).
struct KeptAside {
    std::filesystem::path file;
    std::filesystem::path aside;
    std::string error;
};
// Moves the file's name (a link, FIFO or device is moved, never opened) to
// corrupted_file_name(), never over anything there at the move (that fails
// it); never throws. Every store keeps its damaged file so.
KeptAside keep_aside(const std::filesystem::path& file);
// Before a store writes its file anew over one it could not read: that file
// kept aside when a name (a file, a link, a FIFO, ...) is still there, none
// when it has gone. Throws std::system_error when it cannot be moved, so
// nothing is written over it.
std::optional<KeptAside> keep_damaged_before_save(const std::filesystem::path& file);
// Tells the user one message: (title, text).
using Tell = std::function<void(const std::string& title, const std::string& text)>;
// Moves an unreadable store file to corrupted_file_name() and tells the user
// before and after (or that the move failed).
void handle_corrupt_file(const std::filesystem::path& current_file_path, const Tell& tell);

} // namespace helpers
