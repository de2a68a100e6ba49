// The user's receiving locations (QTHs), kept in qth.json in the program
// data folder: read once when the process's store is made, written whole
// after every change.
#pragma once

#include "base/store_file.h"
#include "runtime/polled_work.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qth_container {

struct QthEntry {
    std::optional<std::string> uuid;  // canonical version-4 UUID text
    std::string name;
    std::string mwlist_id;  // digits, or empty
    std::string locator;    // Maidenhead, may be empty
    std::string antenna;
    std::string username_export;  // user ID of exports, may be empty
};

// The file's text as a list of locations: elements that are not objects,
// lack "uuid" or "name", have an empty name or a member of the six that is
// no text (a uuid may be null) are left out; members beyond the six are
// ignored, missing ones read as empty (a uuid as none). Throws
// json_writer::JsonParseError, or std::runtime_error when the top level is
// not an array.
std::vector<QthEntry> parse_qth_list(std::string_view text);
// The file's text: one line, members in the order uuid, name, locator,
// mwlist_id, antenna, username_export, ASCII only.
std::string format_qth_list(const std::vector<QthEntry>& entries);

// What became of a write made off the window's thread: why it failed (none:
// written; the change then stays in memory) and where a file that could not
// be read was moved aside first.
struct Saved {
    std::optional<std::string> error;
    std::optional<std::filesystem::path> aside;
};
using SavedCallback = std::function<void(const Saved& saved)>;

class QthContainer {
public:
    // Reads the file; a missing or unreadable file gives an empty list.
    QthContainer();
    // Waits for the writes made off the window's thread.
    ~QthContainer();
    QthContainer(const QthContainer&) = delete;
    QthContainer& operator=(const QthContainer&) = delete;

    // Replaces the list by the file's locations (none without a file);
    // throws for a damaged file and then leaves the list as it was.
    void load_qth_list();
    // Writes the list (temporary file, then rename). A file that could not
    // be read when the store was made is first moved aside to
    // qth_corrupted<n>.json. Throws std::system_error / filesystem_error.
    void save_qth_list();

    std::vector<QthEntry>& get_qth_list() { return qth_list; }
    // By uuid first (exact), else by name ignoring letter case; null when none.
    QthEntry* get_entry(const std::optional<std::string>& uuid = std::nullopt,
                        const std::optional<std::string>& name = std::nullopt);
    // A location with a fresh uuid and empty fields, not yet in the list.
    QthEntry get_new_entry() const;

    // The changes write the file; a failed write throws and the change stays
    // in memory. Given `saved` (on the GUI thread), the list changes at once
    // and the file is written off the window's thread, after the writes
    // asked before, as the list was then: it grows with the list. `saved`
    // is told on the GUI thread what became of the write.
    void add_qth_entry(QthEntry qth_entry, SavedCallback saved = {});
    void add_qth_entry_from(const std::string& name, const std::string& mwlist_id = "");
    // The first location of the same uuid takes the values in its place;
    // without one the entry is appended.
    void update_entry(const QthEntry& qth_entry, SavedCallback saved = {});
    // Removes the first location of that uuid (none when unknown).
    void delete_qth_entry(const std::optional<std::string>& uuid, SavedCallback saved = {});
    // Waits until no write made off the window's thread runs, at most
    // `seconds`; whether none does.
    bool wait_for_writes(double seconds) const;

    // Where an unreadable file was moved by a save, once; none when nothing
    // was moved.
    std::optional<std::filesystem::path> take_moved_aside();
    // A file that could not be read, or whose elements were not all
    // locations: the first save made now, which keeps it aside and writes
    // the locations read in its place, once. `left_out` counts the elements
    // left out (0: none read).
    struct Damage {
        store_file::KeptAside kept;
        std::size_t left_out = 0;
    };
    std::optional<Damage> keep_damaged_file();

    std::string logbook_path;
    std::vector<QthEntry> qth_list;

private:
    static std::string _get_uuid();
    // Writes the list now, or off the window's thread when `saved` is given.
    void save(SavedCallback saved);

    store_file::StoreFile file_;
    std::size_t left_out_ = 0;
};

// The process's store, made on first use.
QthContainer& get_qth_container();

// The location live sessions are received at: the one whose uuid the
// preference sdr/qth_uuid holds, else the first location; null without any.
QthEntry* get_live_qth_entry();

// The export user IDs of the locations by their exact names (letter case
// counts), of the first location of a name: one table for a whole export.
std::map<std::string, std::string> user_ids_by_name();

namespace detail {
// Forgets the store, so the next use reads the file again (tests).
void drop_store();
// The queue the writes made off the window's thread run on (tests).
polled_work::Queue& writes();
// How many location names the user ID tables have read so far (tests).
std::size_t names_read();
}  // namespace detail

}  // namespace qth_container
