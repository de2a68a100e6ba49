// The user's receiving locations (QTHs), read from qth.json in the program
// data folder once per process.
//
// Only reading and lookups are here so far; adding, editing and deleting
// locations (and writing the file) come with the QTH Manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qth_container {

struct QthEntry {
    std::optional<std::string> uuid;  // canonical version-4 UUID text
    std::string name;
    std::string mwlist_id;
    std::string locator;  // Maidenhead, may be empty
    std::string antenna;
    std::string username_export;
};

class QthContainer {
public:
    // Reads the file; a missing or unreadable file gives an empty list.
    QthContainer();

    // Replaces the list by the file's locations; throws on any failure and
    // then leaves the list as it was.
    void load_qth_list();
    std::vector<QthEntry>& get_qth_list() { return qth_list; }
    // By uuid first (exact), else by name ignoring letter case; null when none.
    QthEntry* get_entry(const std::optional<std::string>& uuid = std::nullopt,
                        const std::optional<std::string>& name = std::nullopt);

    std::string logbook_path;
    std::vector<QthEntry> qth_list;
};

// The process's store, made on first use.
QthContainer& get_qth_container();

// The location live sessions are received at: the one whose uuid the
// preference sdr/qth_uuid holds, else the first location; null without any.
QthEntry* get_live_qth_entry();

} // namespace qth_container
