/*
 * Answers the commands of remote clients that open an analysis file, switch between the analyses
 * on offer and browse folders. open and select act on the window and return their answer. browse
 * and browse_files check the arguments and settle the start folder, then hand the reading of the
 * folder to the tile worker, where listing writes the answer as text. What the worker needs is
 * copied into the work beforehand, so it reads nothing from the window. Bad requests are thrown as
 * AnalysisError with a code and a message, and open may answer with a question that the client
 * settles by sending the command again.
 */
#include "remote/remote_analysis.h"

#include "remote/remote_carrier.h"

#include "analysis/analysis_modes.h"
#include "analysis/info_data.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/message_routing.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "devices/file_monitor.h"
#include "devices/sdr_device_file_monitor.h"
#include "devices/sdr_devices.h"
#include "live/live_recording_switch.h"
#include "window/ostrelaWindow.h"

#include <QPushButton>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace remote_analysis {

namespace fs = std::filesystem;
using remote_parts::arg;

namespace {

bool is_windows() { return osapi_directories::platform_system() == "Windows"; }

// A path as File Monitor's chosen source is compared: absolute, and on
// Windows in lower case with backslashes.
std::string chosen_key(const std::string& path)
{
    // Dots are resolved in the text alone, without following links, so a symbolic link and its
    // target have different keys. When no absolute path can be made, the path as given serves as
    // the key.
    std::error_code ec;
    std::string key = fs::absolute(path, ec).lexically_normal().string();
    if (ec)
        key = path;
    if (is_windows()) {
        // For example, "C:/Logs/A.wav" becomes "c:\logs\a.wav", so two spellings of one file
        // compare equal.
        key = helpers::lower(key);
        std::replace(key.begin(), key.end(), '/', '\\');
    }
    return key;
}

// key names the argument under which the client sends the value of the picked choice when it
// repeats the command. A choice without a value is the one that gives up.
Json question(const char* key, const char* title, const std::string& text,
              std::vector<remote_protocol::Choice> choices)
{
    return remote_protocol::make_question(key, title, text, choices);
}

// "loading" is false because nothing has been started yet; the client has to answer first.
Json not_loading(Json ask)
{
    return Json{{"loading", false}, {"ask", std::move(ask)}};
}

} // namespace

// ---- choices

std::optional<Json> selections(ostrelaWindow::OstrelaWindow& window)
{
    // None means that nothing can be chosen now, which differs from an empty list: state drops its
    // "choices" and select refuses.
    if (!window.dc)
        return std::nullopt;
    // A button that does not exist does not count as disabled; the list is then still given.
    if (const QPushButton* button = window.widgets().button_analysis; button && !button->isEnabled())
        return std::nullopt;
    Json list = Json::array();
    // select compares a client's name and channels with these same values, so what is sent here is
    // what must come back.
    for (const auto& choice : analysis_modes::choices(*window.dc, true))
        list.push_back({{"name", choice.name}, {"channels", choice.selection}, {"text", choice.text}});
    return list;
}

RemoteAnalysis::RemoteAnalysis(ostrelaWindow::OstrelaWindow& window) : window(window) {}

// The handlers hold this object by pointer, so it must outlive the tables made here and in
// worker_commands.
remote_parts::Table<remote_parts::Method> RemoteAnalysis::commands()
{
    return {{"load.open", [this](const Json& args) { return open(args); }},
            {"analysis.select", [this](const Json& args) { return select(args); }}};
}

// These handlers get the client and the command's id because they return nothing: the answer is
// sent once the worker has done the work.
remote_parts::Table<remote_parts::WorkerMethod> RemoteAnalysis::worker_commands()
{
    return {{"load.browse", [this](const remote_parts::ClientPtr& client, const Json& cmd_id,
                                   const Json& args) { browse(client, cmd_id, args); }},
            {"files.browse", [this](const remote_parts::ClientPtr& client, const Json& cmd_id,
                                    const Json& args) { browse_files(client, cmd_id, args); }}};
}

// Adds to the record the caller passes in. "channels" stays as it came when the window has no
// selection, while "choices" is erased when there are none, so no outdated list is left in it.
Json RemoteAnalysis::state(Json analysis)
{
    if (window.iq_channel_selection && !window.iq_channel_selection->empty())
        analysis["channels"] = *window.iq_channel_selection;
    if (auto choices = selections(window))
        analysis["choices"] = std::move(*choices);
    else
        analysis.erase("choices");
    return analysis;
}

// ---- load.open

Json RemoteAnalysis::open(const Json& args)
{
    const Json path_arg = arg(args, "path");
    const std::string suffix = ".orl";
    // The ending counts in any case, so "A.ORL" passes. The length is tested first, because size()
    // - suffix.size() would wrap around for a path shorter than four characters.
    if (!path_arg.is_string() || path_arg.get<std::string>().size() < suffix.size() ||
        helpers::lower(path_arg.get<std::string>()).compare(path_arg.get<std::string>().size() - suffix.size(), suffix.size(),
                                                   suffix) != 0)
        throw AnalysisError("bad_args", "path must be a .orl file");
    const std::string path = path_arg.get<std::string>();
    // opened without waiting and judged on what was opened; the load opens
    // it so again and judges what it opens
    try {
        file_access::open_regular(path);
    } catch (const file_access::Refused& refused) {
        // A folder whose name ends in .orl is told as not found, just like a missing file;
        // no_access has a message of its own, and other reasons keep the text of the exception.
        switch (refused.why()) {
        case file_access::Refused::Why::missing:
        case file_access::Refused::Why::not_regular:
            throw AnalysisError("unavailable", "File " + user_text::isolated(path) + " was not found.");
        case file_access::Refused::Why::no_access: throw AnalysisError("unavailable", "No read access to " +
            user_text::isolated(path));
        default: throw AnalysisError("unavailable", refused.what());
        }
    }
    // The folder must be writable as well as the file readable. A bare file name has an empty
    // parent, and "." then stands for the current folder.
    const std::string folder = fs::path(path).parent_path().string();
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
        throw AnalysisError("unavailable", "No write access to path " + user_text::isolated(folder));

    // A refusal from here is returned before either question, so nobody is asked about a recording
    // when the load cannot go ahead.
    const remote_carrier::GenerationAbort abort(window, args, "Closing the analysis on screen");
    if (auto refused = abort.refusal("loading"))
        return *refused;
    bool keep = false;
    if (window.keep_recording_offered()) {
        // The presence of the key is tested and not its value, since false is an answer too: it
        // means discard. The first call lacks the key and gets the question; the repeated call
        // brings true or false.
        if (!args.contains("keep_recording"))
            return not_loading(question("keep_recording", live_recording_switch::KEEP_TITLE,
                                        live_recording_switch::KEEP_MESSAGE,
                                        {{live_recording_switch::ABORT_BUTTON, std::nullopt},
                                         {live_recording_switch::DISCARD_BUTTON, Json(false)},
                                         {live_recording_switch::KEEP_BUTTON, Json(true)}}));
        keep = remote_protocol::truthy(args["keep_recording"]);
    } else if (window.live_enabled && arg(args, "end_live") != Json(true)) {
        // Asked when a live session runs without a recording to keep. Only a plain true for
        // "end_live" goes on; other values bring the question again.
        return not_loading(question("end_live", live_recording_switch::END_LIVE_TITLE,
                                    live_recording_switch::END_LIVE_MESSAGE,
                                    {{live_recording_switch::CANCEL_BUTTON, std::nullopt},
                                     {live_recording_switch::END_LIVE_BUTTON, Json(true)}}));
    }
    // The local reference lets the lambdas hold the window itself and not this object; path and
    // keep are copied, so they do not depend on this call's locals.
    auto& w = window;
    abort.then(message_routing::carried([&w, path, keep] {
        // The load is handed over as the step that follows the end of the session, so that the
        // file is not loaded over one still being closed.
        w.finish_end_session([&w, path] { w.load_callback(path); }, keep);
    }));
    // Says that the load was set going, not that it succeeded.
    return Json{{"loading", true}};
}

// ---- analysis.select

Json RemoteAnalysis::select(const Json& args)
{
    const Json name = arg(args, "name");
    const Json channels = arg(args, "channels");
    // The list is made afresh, so a choice withdrawn since the client last saw the state is
    // refused.
    const auto choices = selections(window);
    if (!choices)
        throw AnalysisError("unavailable", "There is no analysis to choose from.");
    // Name and channels must match within the same entry; a name from one and the channels from
    // another do not pass.
    const bool offered = std::any_of(choices->begin(), choices->end(), [&](const Json& choice) {
        return choice["name"] == name && choice["channels"] == channels;
    });
    if (!offered)
        throw AnalysisError("bad_args", "name and channels must be one of state.analysis.choices");
    window.analysis_options_callback("open_analysis", Json::array({name, channels}));
    return Json::object();
}

// ---- listings

namespace {

// `,"key":` and the text as a JSON string.
void append_member(std::string& out, std::string_view key, std::string_view text)
{
    // The leading comma needs an earlier member in the same object: in a record that is the name
    // from open_record, at the end of a listing the members of the head.
    out += ',';
    json_writer::append_string(out, key);
    out += ':';
    json_writer::append_string(out, text);
}

// A record of the array being written opened with its name, after a comma
// unless it is the first.
void open_record(std::string& out, std::string_view name)
{
    // The last character tells where the array stands: '[' means no record yet. out must therefore
    // not be empty. The brace stays open for further members, and the caller closes it.
    out += out.back() == '[' ? "{" : ",{";
    json_writer::append_string(out, "name");
    out += ':';
    json_writer::append_string(out, name);
}

} // namespace

// Lists one folder as the JSON text of an answer. A small tree gives the head with path, drives,
// shortcuts and parent; "dirs", "files" and the optional "chosen" are then appended by hand.
// Without a purpose the files pass on their patterns and a readable name alone.
std::string listing(const Json& path_arg, const dialog_file_browser::FileDetails& file_details,
                    const std::vector<std::string>& patterns,
                    const std::vector<std::pair<std::string, std::string>>& folders, std::optional<remote_file_choice::Purpose> purpose,
                    const std::optional<std::string>& chosen)
{
    const bool windows = is_windows();
    // An entered path is tidied before it is resolved. Anything but a string goes on as no path at
    // all, and get_valid_path settles the folder.
    const std::string cleaned = path_arg.is_string() ? osapi_directories::clean_entered_path(path_arg.get<std::string>())
                                                     : std::string();
    const std::string path = path_arg.is_string() ? osapi_directories::get_valid_path(fs::path(cleaned)).string()
                                                  : osapi_directories::get_valid_path(std::optional<fs::path>()).string();
    Json head = {{"path", path}};
    Json drives = Json::array();
    // On Windows a bare "C:" means the current folder of that drive, so the backslash is needed to
    // reach its root.
    for (const auto& [drive, title] : osapi_directories::get_os_drives())
        drives.push_back({{"path", windows ? drive + "\\" : drive}, {"title", title}});
    head["drives"] = std::move(drives);
    if (!folders.empty()) {
        Json extra = Json::array();
        for (const auto& [title, folder] : folders)
            extra.push_back({{"title", title}, {"path", folder}});
        head["folders"] = std::move(extra);
    }
    // At the top the parent equals the path and the member is left out, which tells the client
    // that there is no way up.
    if (const std::string parent = dialog_file_browser::parent_of(path); parent != path)
        head["parent"] = parent;
    const std::string prefix = dialog_file_browser::entry_prefix(path);
    // Declared outside the lambda so that its buffer is used again for the next entry.
    std::string entry_path;
    const auto keep = [&](const dialog_file_browser::FolderEntry& entry) {
        // JSON has to be UTF-8, and a name altered to fit would no longer lead to its file, so the
        // entry is dropped and noted in the debug output.
        if (!json_writer::is_utf8(entry.name)) {
            debug::debug_print("listing of " + path + ": a name that is not UTF-8 is left out");
            return false;
        }
        // Folders pass whatever the purpose, or the client could not walk down into them.
        if (!purpose || entry.type == fs::file_type::directory)
            return true;
        // a file the listing offers is one the command that takes it accepts
        entry_path.assign(prefix).append(entry.name);
        return remote_file_choice::offers(*purpose, entry_path, entry);
    };
    auto found = dialog_file_browser::list_folder(path, patterns, file_details, windows, keep);
    // The records are written straight as the answer's text: a long listing
    // makes no tree of them.
    std::string text = remote_protocol::encode(head);
    // Takes off the closing brace of the head so that more members can follow; the last append
    // before the return puts it back.
    text.pop_back();
    // The size is an estimate that spares regrowing the text; escaped characters can exceed it,
    // and the string then grows as usual. A folder's name counts twice, for "name" and "path", and
    // 24 covers the 22 characters of keys, quotes, commas and braces around them.
    std::size_t size = text.size() + 64;  // room for the ack's head too
    for (const auto& name : found.folders)
        size += 2 * name.size() + prefix.size() + 24;
    for (const auto& entry : found.files)
        size += entry.name.size() + entry.path.size() + entry.description.size() + 48;
    text.reserve(size);
    text += ",\"dirs\":[";
    for (const std::string& name : found.folders) {
        open_record(text, name);
        append_member(text, "path", prefix + name);
        text += '}';
    }
    text += "],\"files\":[";
    std::optional<std::string> mark;
    for (const auto& entry : found.files) {
        open_record(text, entry.name);
        append_member(text, "path", entry.path);
        append_member(text, "description", entry.description);
        if (entry.error)
            text += ",\"error\":true";
        text += '}';
        // Both sides are compared as keys, but the path is kept as listed, so the client finds it
        // unchanged among the records.
        if (chosen && chosen_key(entry.path) == *chosen)
            mark = entry.path;
    }
    text += ']';
    // The entries are all in the text by now, so their memory is given back before the answer goes
    // on. mark is a copy and is not affected.
    found = {};
    if (mark)
        append_member(text, "chosen", *mark);
    text += '}';
    return text;
}

void RemoteAnalysis::submit(const remote_parts::ClientPtr& client, const Json& cmd_id, const std::string& name,
                            remote_parts::Work work)
{
    // Without an attached session there is no worker to take the work, so the command fails at
    // once and does not wait for an answer.
    if (!tiles)
        throw AnalysisError("unavailable", "The remote session is not attached.");
    tiles->submit(client, cmd_id, name, std::move(work));
}

void RemoteAnalysis::browse(const remote_parts::ClientPtr& client, const Json& cmd_id, const Json& args)
{
    Json path = arg(args, "path");
    // The check below comes after this fallback and so covers the window's own path as well as the
    // client's.
    if (path.is_null())
        path = window.analysis_load_path;
    if (!path.is_string())
        throw AnalysisError("bad_args", "path must be a folder");
    // The work owns a copy of the path, as it runs after this call's locals may be gone.
    submit(client, cmd_id, "load.browse", [path](remote_parts::TileWorker&) {
        return remote_parts::Result::encoded(listing(path, dialog_file_browser::filedetails_orl));
    });
}

// Each purpose sets the start folder, used when the client sends no path, and how files are
// filtered: "monitor" brings its own patterns and details, the other three set picked. Window,
// preferences and device settings are read here, before the work is queued.
void RemoteAnalysis::browse_files(const remote_parts::ClientPtr& client, const Json& cmd_id, const Json& args)
{
    const Json purpose = arg(args, "purpose");
    Json path = arg(args, "path");
    if (!path.is_null() && !path.is_string())
        throw AnalysisError("bad_args", "path must be a folder");
    std::string start;
    std::vector<std::string> patterns;
    std::vector<std::pair<std::string, std::string>> folders;
    dialog_file_browser::FileDetails details;
    std::optional<std::string> chosen;
    std::optional<remote_file_choice::Purpose> picked;
    if (purpose == "recording") {
        // An answer that is no string leaves start empty, and listing then resolves the empty
        // path.
        const Json folder = window.log_widget_callback("get_recording_path");
        start = folder.is_string() ? folder.get<std::string>() : std::string();
        picked = remote_file_choice::Purpose::recording;
        folders = {{"Recordings", start}, {"Log Recordings", osapi_directories::get_logbook_recordings_path().string()}};
    } else if (purpose == "resource") {
        const auto stored = preferences::get_pref("log", "resources_path");
        start = stored.is_string() ? stored.get<std::string>() : std::string();
        // With no folder stored, resources start in the home directory; an empty logbook path is
        // left for listing to resolve.
        if (start.empty())
            start = osapi_directories::home_directory().string();
        picked = remote_file_choice::Purpose::resource;
    } else if (purpose == "logbook") {
        const auto stored = preferences::get_pref("log", "logfile_import_path");
        start = stored.is_string() ? stored.get<std::string>() : std::string();
        picked = remote_file_choice::Purpose::logbook;
    } else if (purpose == "monitor") {
        const auto& module = sdr_device_file_monitor::module();
        const auto settings = sdr_devices::get_settings(module.KEY);
        start = file_monitor::clean_path(settings.value(*module.SOURCE_PATH_SETTING, Json()));
        patterns = file_monitor::browser_filters();
        // Captures nothing, so it can be copied into the work and run there without ties to this
        // call.
        details = [](dialog_file_browser::FileEntry& entry) {
            return file_monitor::file_details(entry.path, entry.date, entry.description);
        };
        std::error_code ec;
        // The source file is marked when the browser opens without a path, and not while the
        // client walks through folders. start is then the path of a file, and listing looks for
        // the record with the same key.
        if (path.is_null() && !start.empty() && fs::is_regular_file(start, ec))
            chosen = chosen_key(start);
    } else {
        throw AnalysisError("bad_args", "purpose must be recording, resource, logbook or monitor");
    }
    // From here on path is a string: other types were refused above, and null is replaced now.
    if (path.is_null())
        path = start;
    if (picked)
        patterns = remote_file_choice::purpose_patterns(*picked);
    // All captures are copies. For "monitor", picked is empty, so listing applies no purpose
    // filter and relies on the patterns.
    submit(client, cmd_id, "files.browse",
           [path, details, patterns, folders, chosen, picked](remote_parts::TileWorker&) {
               return remote_parts::Result::encoded(listing(path, details, patterns, folders, picked, chosen));
           });
}

} // namespace remote_analysis
