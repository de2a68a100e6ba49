// Posts one log to the MWLIST service as a reception report: whether it can
// be posted, the form of the service's log endpoint (with the exact
// frequency's offset when asked), the confirmation text of development
// builds, and the HTTPS post itself, blocking or on a thread of its own.
#pragma once

#include "logbook/logbook_container.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace log_uploader_mwlist {

using logbook_container::LogEntry;

inline constexpr const char* CONFIRM_TITLE = "Debug version Log confirmation";
// Characters of the public details that are sent.
inline constexpr std::size_t DETAILS_SENT = 135;

// The form's fields in the order they are sent.
using PostData = std::vector<std::pair<std::string, std::string>>;

// Why the offset cannot be posted: a title and a message for a box.
struct Refusal {
    std::string title;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

// (the form, none) when the log can be posted; (none, none) without a log,
// an e-mail or an OMID; (none, refusal) for an exact frequency whose offset
// cannot be sent ("Upload Offset Error"). An unset fmlist_id is sent as "".
std::pair<std::optional<PostData>, std::optional<Refusal>> post_data_for(const LogEntry* log_entry,
                                                                         const std::string& mwlist_email,
                                                                         const std::string& mwlist_omid,
                                                                         bool post_offset = false);

// Whether a log is shown and confirmed before it is posted (debug versions).
bool needs_confirmation();
// "Upload log in debug version?\n" and the form as {'name': 'value', ...}.
std::string confirm_text(const PostData& post_data);

// Where and how long the post may take.
struct Endpoint {
    std::string url;
    double connect_timeout_s = 10;
    // The post fails when no byte of the answer comes for this long.
    double read_timeout_s = 30;
    // Certificate authorities in place of the system's (tests).
    std::optional<std::string> ca_file;
};
// https, the host of the MWLIST service (OSTRELA_MWLIST_SERVICE replaces
// it), "/logpost5.php".
Endpoint default_endpoint();

// Posts the form and waits for the answer: true when the service took it
// (a status below 400). The outcome goes to the debug output ("log upload
// successful", or "log upload failed: " and why); the form never does.
// Any thread.
bool post(const PostData& post_data, const Endpoint& endpoint = default_endpoint());

// post() on a thread of its own; done(accepted) runs on the GUI thread
// through the Clock. GUI thread.
void post_in_background(PostData post_data, std::function<void(bool accepted)> done,
                        Endpoint endpoint = default_endpoint());

// After an accepted post: "MWLIST" in the upload list of the logbook's log
// with the entry's id, stored with one update of that list alone (what was
// changed elsewhere meanwhile stays); `done` gets none once it is stored,
// or the words of an update that could not be, on the GUI thread. GUI
// thread.
void record_published(logbook_container::LogbookContainer& logbook, const LogEntry& posted,
                      std::function<void(const std::optional<std::string>& failure)> done);

} // namespace log_uploader_mwlist
