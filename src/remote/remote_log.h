// The PC's log entry editor and Find in Logbook for tablets: the editor's
// record for a database station, a frequency typed in or a stored log, what
// its buttons ask of the player, the pickers' lists, the save with every
// question asked before anything is written, the recording's copy and the
// post to MWLIST off the GUI thread, the deletion, and the search with its
// presets kept in the PC's own preference. Every check is the PC editor's; RemoteLog keeps
// nothing between commands. GUI thread only.
#pragma once

#include "logbook/log_input.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "logbook/log_uploader_mwlist.h"
#include "remote/remote_carrier.h"
#include "remote/remote_parts.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_log {

using Json = remote_protocol::Json;
using logbook_container::LogEntry;
using remote_carrier::_epoch_ms;

class LogError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

inline constexpr std::array<const char*, 3> MODES = {"database", "manual", "view"};

// The most bytes of a stored log's texts (its ten fields, recording,
// resources, RX QTH and upload list together) a tablet's editor is given:
// it sends its texts back whole in one command, which the server takes up
// to 1 MiB, a control character written as six bytes. A longer log is
// refused, the tablet told to open it on the PC.
inline constexpr std::size_t MOST_EDITED_BYTES = 128 * 1024;
// The refusal of a log whose texts take `bytes`.
std::string too_long_text(std::size_t bytes);

// The program's one logbook.
logbook_container::LogbookContainer& _container();
// The logbook's own record of the id; "the log is not in the logbook any
// more" when none has it.
logbook_container::EntryPtr _entry_by_id(const Json& entry_id);
// The args' mode, one of MODES; "mode must be database, manual or view".
std::string _mode(const Json& args);
// The digests of a log's fields as the page keeps them with its editor
// (`base`) and gives them back with its save.
Json _digests_json(const log_merge::Digests& digests);
// A save's `base`: none when not given; "bad_args" when it is no object of texts.
std::optional<log_merge::Digests> _base_of(const Json& base);

// Hands a saved log's form to MWLIST; done(accepted) runs later on the GUI
// thread.
using Post = std::function<void(log_uploader_mwlist::PostData form, std::function<void(bool accepted)> done)>;

// A save whose questions are answered, stored once its recording is in the
// logbook's folder.
struct PendingSave {
    logbook_container::EntryPtr log;  // the stored log, or the new one
    bool stored = false;              // a change of a stored log
    log_input::Validated validated;
    std::vector<log_entry::Resource> resources;
    std::optional<Json> phasing;
    std::string old_recording;
    bool delete_old = false;  // the old recording goes once no log names it
    bool allowed = false;     // MWLIST offered
    bool publish = false;
    bool offset = false;
    std::string qth;  // a new log's RX QTH
    // a stored log's fields as the page found them at its open: the save
    // applies only what it changed since (none: the page's every field)
    std::optional<log_merge::Digests> base;
    bool recording_changed = false;  // the page chose another recording or none
};

class RemoteLog : public remote_parts::RemoteLog {
public:
    explicit RemoteLog(ostrelaWindow::OstrelaWindow& window);

    remote_parts::Table<remote_parts::Method> commands() override;
    // "log.save": answered at once, or once the recording's copy (off the
    // GUI thread) has ended and the post has been answered.
    remote_parts::Table<remote_parts::ReplyingMethod> deferred_commands() override;

    Json open(const Json& args);
    Json player(const Json& args);
    Json last_recording(const Json& args);
    Json lists(const Json& args);
    Json used(const Json& args);
    Json check_resource(const Json& args);
    std::optional<Json> save(const Json& args, const remote_parts::Reply& reply);
    // "log.delete": answered once the logbook is written.
    std::optional<Json> delete_(const Json& args, const remote_parts::Reply& reply);
    Json search_parameters(const Json& args);
    // "logbook.find": answered once the logbook's reader has searched it.
    std::optional<Json> find(const Json& args, const remote_parts::Reply& reply);
    // The answer of a search: the tidied fields, and the logs found with
    // their lines (any thread).
    static Json _found(const Json& texts, const std::optional<std::vector<logbook_container::EntryPtr>>& found);
    Json save_preset(const Json& args);

    // The window's log_widget_callback, which the PC's editor calls too.
    Json _callback(const std::string& command, const Json& value = nullptr);
    // The player's channel in kHz; none without a position.
    std::optional<double> _channel() const;
    static bool _mwlist_allowed(const LogEntry& entry, bool viewer);
    // A new log for a frequency typed in, and its channel as the wire
    // writes it (a whole number for digits alone).
    std::pair<LogEntry, Json> _manual_entry(const Json& frequency);
    // The editor record; frequency is the log's channel as the wire writes it.
    Json _editor(const LogEntry& entry, const std::string& mode, const Json& frequency);
    // Posts the stored log of an upload record: a result now, or none when
    // reply gets it once the service has answered.
    std::optional<Json> _upload(const Json& upload, const remote_parts::Reply& reply);
    // Stores the save; `copy` made its recording and is settled then (its
    // file goes again when the store fails). reply gets the answer.
    void _store(const PendingSave& pending, const logbook_recordings::Copied& copy, const remote_parts::Reply& reply);
    // What the logbook's answer to the save (`edited` given) comes to: a
    // result now, or none when reply gets it after the post.
    std::optional<Json> _stored(const PendingSave& pending, const LogEntry& edited,
                                const logbook_container::Saved& saved, const remote_parts::Reply& reply);
    // The Logbook panel and the overview's log tags follow the logbook.
    void _saved();
    // (tidied texts, items, the stored record written) of the four fields.
    std::tuple<Json, Json, Json> _search_fields(const Json& args);

    ostrelaWindow::OstrelaWindow& window;
    // log_uploader_mwlist::post_in_background to the service; tests replace it.
    Post post;
    // The debug versions' confirmation before a post.
    bool confirm = log_uploader_mwlist::needs_confirmation();
    // How the room in the recordings folder is read; tests replace it.
    logbook_recordings::RoomReader room_reader = logbook_recordings::free_bytes;

private:
    // Held weakly by a post's answer: a part that has gone shows nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace remote_log
