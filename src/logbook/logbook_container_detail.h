// What the store's two source files share: the writer's own state, the file
// as read, and where the store's messages go.
#pragma once

#include "logbook/logbook_container.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace logbook_container::detail {

// The most a logbook file may hold: far beyond any logbook kept by hand.
inline constexpr std::uint64_t kMaxLogbookBytes = std::uint64_t{1} << 30;

// Tells the user through the notifier (or the debug output), on the
// caller's thread.
void tell(const std::string& title, const std::string& text);
void tell_all(const std::vector<Message>& told);

// The logbook file as one read found it.
struct FileRead {
    bool success = false;
    std::string error;                           // the load error of a failed read
    std::vector<std::shared_ptr<LogEntry>> entries;  // each with a new id; those before a bad one
    std::optional<Signature> signature;          // of the bytes read, when success
};

} // namespace logbook_container::detail

namespace logbook_container {

// What only the writer thread touches (and the constructor, before it runs).
struct LogbookContainer::Writer {
    Writer(const std::filesystem::path& path, std::uint64_t limit) : file(path, limit) {}

    // Reads the file at path: the entries (numbered from `id` on), or the
    // entries before a bad one and the reason; the boxes go into told.
    detail::FileRead read_file(const std::filesystem::path& path, std::vector<Message>& told);

    long long id = 0;  // the last entry number given; never given twice
    // The file as the last load read it: one that could not be read whole
    // is kept aside by the next save instead of only in the backup.
    store_file::StoreFile file;
    std::optional<Signature> signature;                  // of the file as last read or written
    std::vector<std::pair<long long, EntryKey>> file_keys;  // id -> key, in list order, as then
};

} // namespace logbook_container
