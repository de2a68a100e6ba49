// RemoteLog's save, deletion and MWLIST post: every question about the log
// is answered before anything is written; the post's questions come after.
#include "remote/remote_log.h"

#include "base/debug.h"
#include "base/preferences.h"
#include "logbook/log_input.h"
#include "logbook/logbook_recordings.h"
#include "panels/dialog_log_resources.h"
#include "remote/remote_file_choice.h"
#include "stations/qth_container.h"
#include "window/ostrelaWindow.h"

#include <algorithm>
#include <filesystem>

namespace remote_log {

namespace fs = std::filesystem;
namespace rp = remote_protocol;
namespace rec = logbook_recordings;
using remote_parts::arg;

namespace {

// The keys field_texts insists on. It then reads the same ten by name, so a key added there must
// be added here too: reading an absent key of a constant object is undefined.
const char* const FIELD_KEYS[] = {"date",     "frequency_khz_exact", "station", "location", "itu_country",
                                  "language", "lang_iso639_2",       "details", "details2", "snr"};

// The key is the argument under which the next call of the command brings the chosen value back. A
// choice with nullopt is the way out, such as "Cancel"; the others carry a value.
Json with_question(Json result, const char* key, const char* title, const std::string& text,
                   const std::vector<rp::Choice>& choices)
{
    result["ask"] = rp::make_question(key, title, text, choices);
    return result;
}

Json not_saved(const char* key, const char* title, const std::string& text, const std::vector<rp::Choice>& choices)
{
    return with_question({{"saved", false}}, key, title, text, choices);
}

// For the steps after the log has been stored: it stays saved whatever becomes of the upload.
Json not_uploaded() { return {{"saved", true}, {"uploaded", false}}; }

log_input::LogTexts field_texts(const Json& fields)
{
    const bool usable = fields.is_object() && std::all_of(std::begin(FIELD_KEYS), std::end(FIELD_KEYS), [&](const char* key) {
                            return arg(fields, key).is_string();
                        });
    if (!usable)
        throw LogError("bad_args", "fields must hold the editor's text fields");
    const auto text = [&](const char* key) { return fields[key].get<std::string>(); };
    // The values fill LogTexts by position, so their order must follow its members.
    return {text("date"),     text("frequency_khz_exact"), text("station"), text("location"), text("itu_country"),
            text("language"), text("lang_iso639_2"),       text("details"), text("details2"), text("snr")};
}

// The count must be exactly five, while the values may be numbers or text: text_form makes text of
// them.
std::array<std::string, 5> sinpo_values(const Json& sinpo)
{
    if (!sinpo.is_array() || sinpo.size() != 5)
        throw LogError("bad_args", "sinpo must be five values");
    std::array<std::string, 5> values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = rp::text_form(sinpo[i]);
    return values;
}

// Null means no resources and gives an empty list; one item that is not text refuses the whole
// list.
std::vector<log_entry::Resource> resource_list(const Json& resources)
{
    std::vector<log_entry::Resource> list;
    if (resources.is_null())
        return list;
    if (!resources.is_array())
        throw LogError("bad_args", "resources must be a list of text");
    for (const Json& item : resources) {
        if (!item.is_string())
            throw LogError("bad_args", "resources must be a list of text");
        list.push_back({item.get<std::string>()});
    }
    return list;
}

std::string unused_text(const char* before, const std::string& name, const char* after)
{
    return before + name + after + std::string("\nDelete the recording from the logbook_recordings folder now?");
}

// Both choices carry a value, so the command goes on either way: false counts as an answer given,
// but as a no when it is tested with truthy.
const std::vector<rp::Choice> RECORDING_CHOICES{{"No, keep the recording", false}, {"Yes, delete the recording", true}};

// A tablet cannot open the PC's QTH Manager, where locations are made.
const char* const NO_QTH_DEFINED_TEXT =
    "No receiving location (RX QTH) is defined yet: define one on the PC in its QTH Manager (More Options, Manage "
    "QTHs), then select it here as the RX QTH.";

} // namespace

// Returns an answer at once, or nullopt when it comes later through reply. A question ends the
// call, and the tablet calls again with the answer added to the arguments. The method runs from
// the top again, so earlier answers must come along: a call that answers "delete_recording" still
// needs "confirm".
std::optional<Json> RemoteLog::save(const Json& args, const remote_parts::Reply& reply)
{
    const bool stored = _mode(args) == "view";
    // Answers to the post's questions arrive when the log is already stored. They must leave here,
    // or the code below would save the log once more.
    if (args.contains("retry_upload"))
        return _upload(args["retry_upload"], reply);
    if (args.contains("confirm_upload"))
        return _upload(args["confirm_upload"], reply);
    const log_input::LogTexts texts = field_texts(arg(args, "fields"));
    const std::array<std::string, 5> sinpo = sinpo_values(arg(args, "sinpo"));

    logbook_container::EntryPtr log;
    if (stored) {
        log = _entry_by_id(arg(args, "id"));
    } else {
        // A new log has no entry to start from, so its frequency comes from the page and must be a
        // valid one; a stored log brings its own.
        const Json& khz = arg(args, "frequency_khz");
        if (!khz.is_number() || !logbook_container::valid_frequency(khz.get<double>()))
            throw LogError("bad_args", "frequency_khz must be the log's frequency");
        auto fresh = std::make_shared<LogEntry>();
        fresh->frequency_khz = khz.get<double>();
        if (const Json& id = arg(args, "fmlist_id"); !id.is_null())
            fresh->fmlist_id = rp::text_form(id);
        log = std::move(fresh);
    }

    Json recording = arg(args, "recording");
    // An absent or otherwise falsy state is read as an empty object, that is, no recording and
    // nothing changed. Any other value that is not an object is refused.
    if (!rp::truthy(recording))
        recording = Json::object();
    if (!recording.is_object())
        throw LogError("bad_args", "recording must be the editor's recording state");
    const Json& text = arg(recording, "text");
    const std::string recording_text = text.is_null() ? std::string(log_input::NO_RECORDING_TEXT) : rp::text_form(text);
    const Json& fullpath = arg(recording, "fullpath");
    // Null stays apart from a path: without a full path the recording is looked for by name in the
    // recording folder further down.
    const std::optional<fs::path> recording_fullpath =
        fullpath.is_null() ? std::nullopt : std::optional<fs::path>(rp::text_form(fullpath));
    const bool changed = rp::truthy(arg(recording, "changed"));

    // Each switch depends on the one before: no offset without publishing, no publishing unless it
    // is allowed. allowed is kept by itself because _stored needs to tell "not allowed" from
    // "switched off".
    const bool allowed = _mwlist_allowed(*log, stored);
    const bool publish = allowed && rp::truthy(arg(args, "send_mwlist"));
    const bool offset = publish && rp::truthy(arg(args, "send_offset")) && window.get_calibration_method_digits() == 4;

    const Json folder = _callback("get_recording_path");
    const fs::path recording_folder = folder.is_string() ? folder.get<std::string>() : std::string();
    const Json& rx_qth = arg(args, "rx_qth");
    log_input::Validated validated;
    // Too long details are the one failure put as a question, since the user can settle it: the
    // answer returns as "override_details" and is passed to the validation. Other input errors end
    // the command.
    try {
        validated = log_input::validate_log_input(
            texts, sinpo, stored, *log, recording_text, recording_fullpath, changed, recording_folder,
            rx_qth.is_string() ? std::optional<std::string>(rx_qth.get<std::string>()) : std::nullopt, publish, offset,
            rp::truthy(arg(args, "override_details")));
    } catch (const log_input::DetailsTooLong&) {
        return not_saved("override_details", "Error",
                         "When uploading to MWLIST, the details field must be shortened to 136 Bytes.\nThe Ostrela "
                         "logbook is not affected and will contain the full message.",
                         {{"Go back to Log widget", std::nullopt}, {"Upload to MWLIST with shortened Details field", true}});
    } catch (const log_input::LogInputError& e) {
        // With no location defined at all, choosing one on the tablet is impossible, so the answer
        // is "unavailable" with its own text. If there are some, the plain message is enough.
        if (e.message == log_input::NO_RX_QTH_TEXT && qth_container::get_qth_container().get_qth_list().empty())
            throw LogError("unavailable", NO_QTH_DEFINED_TEXT);
        throw LogError("bad_args", e.message);
    }
    const std::vector<log_entry::Resource> resources = resource_list(arg(args, "resources"));

    // Of the PC's files, a tablet names only what its browsers offer, as
    // they are now: the recording that is copied in, and the resources it adds.
    const std::string old_recording = log->recording;
    const std::string& name = validated.recording;
    std::optional<fs::path> copied_from;
    // A new log has its recording copied whenever it names one. A stored log needs a copy just
    // when the page changed the recording and the name differs: changed from "a.wav" to "b.wav"
    // copies, while "a.wav" again does not.
    if (!name.empty() && (!stored || (changed && name != old_recording)))
        copied_from = recording_fullpath ? *recording_fullpath : recording_folder / name;
    // The recording is opened once here: what is copied is what was judged.
    std::optional<file_access::OpenedFile> copied;
    // The refusal keeps its code and message and merely changes type, so the tablet gets the
    // reason unaltered.
    try {
        if (copied_from)
            copied.emplace(remote_file_choice::open_offered_recording(copied_from->string()));
    } catch (const remote_protocol::CommandFailed& refused) {
        throw LogError(refused.code, refused.message);
    }
    // Addresses are no files, and resources the log already has were accepted before, so neither
    // is checked. Any other name must be one that is offered now, else a page could attach an
    // arbitrary file of the PC.
    for (const log_entry::Resource& resource : resources)
        if (!dialog_log_resources::is_address(resource.name)
            && std::find(log->resources.begin(), log->resources.end(), resource) == log->resources.end())
            if (const auto refusal = remote_file_choice::unoffered(remote_file_choice::Purpose::resource, resource.name))
                throw LogError(refusal->code, refusal->message);

    // the questions of a stored log, before anything is written
    PendingSave pending;
    pending.stored = stored;
    pending.old_recording = old_recording;
    if (stored) {
        if (!args.contains("confirm"))
            return not_saved("confirm", "Change log entry?", "Save the modifications to this log entry?",
                             {{"Discard the modifications", std::nullopt}, {"Yes, I want to save the changes", true}});
        // Asked when the page replaced or removed a recording that would then be unused. The 1 is
        // passed while the stored log still names the file; the second look in _stored, after the
        // save, goes without it.
        if (changed && !old_recording.empty() && old_recording != validated.recording)
            if (rec::unused_recording_file(*_container().snapshot(), old_recording, 1)) {
                if (!args.contains("delete_recording"))
                    return not_saved("delete_recording", "Unused recording",
                                     unused_text("The recording ", old_recording, " was removed from the log."),
                                     RECORDING_CHOICES);
                // Just noted here: the file is deleted in _stored, once the save has succeeded.
                pending.delete_old = rp::truthy(args["delete_recording"]);
            }
    }

    pending.log = log;
    // The base describes the log as the page opened it and lets the writer notice changes made
    // meanwhile. A new log has nothing to compare with and stays without one.
    if (stored)
        pending.base = _base_of(arg(args, "base"));
    pending.recording_changed = changed;
    pending.validated = validated;
    pending.resources = resources;
    const Json& phasing = arg(args, "phasing");
    pending.phasing = phasing.is_object() ? std::optional<Json>(phasing) : std::nullopt;
    pending.allowed = allowed;
    pending.publish = publish;
    pending.offset = offset;
    // Needed for new logs alone, for the upload and the remembered RX QTH; _store lists "qth"
    // among the fields the page does not hold.
    if (!stored)
        pending.qth = rx_qth.get<std::string>();
    // With nothing to copy the log goes straight to the logbook, with an empty Copied. The answer
    // still comes through reply, from the logbook's callback.
    if (!copied) {
        _store(pending, {}, reply);
        return std::nullopt;
    }

    // the recording into the logbook's folder, the first write, off the GUI
    // thread: the answer comes once the copy has ended, a failed copy the
    // command's failure, told to the tablet alone
    const std::weak_ptr<bool> alive = alive_;
    rec::copy_in_background(
        std::move(*copied), name, *_container().snapshot(),
        [this, alive, pending, reply](const rec::Copied& copy) {
            if (alive.expired()) {
                rec::settle_copy(copy, *_container().snapshot());
                return;
            }
            // save has returned long before this runs, so a throw would not reach the command; the
            // failure has to go through reply. Nothing has been stored at this point.
            if (copy.failure) {
                reply.fail(std::make_exception_ptr(LogError("unavailable", *copy.failure)));
                return;
            }
            _store(pending, copy, reply);
        },
        room_reader);
    return std::nullopt;
}

// Second half of save: builds the entry, hands it to the logbook and answers from the callback. It
// may run well after save returned, so its failures go to reply and it works from pending instead
// of the arguments.
void RemoteLog::_store(const PendingSave& pending, const rec::Copied& copy, const remote_parts::Reply& reply)
{
    LogEntry edited;
    try {
        // a stored log as it is now, after the copy; the writer applies to
        // it only what the page changed since its open
        edited = pending.stored ? *_entry_by_id(*pending.log->id) : *pending.log;
    } catch (...) {
        // The log could not be found any more, so nothing will be stored for the copied file: the
        // copy is settled before the failure is reported.
        rec::settle_copy(copy, *_container().snapshot());
        reply.fail(std::current_exception());
        return;
    }
    edited.phasing = pending.phasing;
    log_input::apply_validated_input(edited, pending.validated, pending.resources);
    // what the page's editor does not hold is the log's as it is when saved, not as it was here
    std::optional<log_merge::Digests> base = pending.base;
    if (base) {
        std::vector<std::string> not_held{"frequency_khz", "qth", "signal", "upload"};
        // A recording the page did change stays off the list, so that it is still compared with
        // the base and a change made elsewhere can show up as a clash.
        if (!pending.recording_changed)
            not_held.push_back("recording");
        base = log_merge::left_alone(*base, edited, not_held);
    }
    const std::weak_ptr<bool> alive = alive_;
    // Built before the entry is moved into the logbook below, because it keeps its own copy of
    // edited; after the move that would be empty or unspecified.
    auto answer = [this, alive, pending, copy, edited, reply](const logbook_container::Saved& saved) {
        // the logbook as it is now decides whether the copy stays
        rec::settle_copy(copy, *_container().snapshot());
        if (alive.expired())
            return;
        // _stored reports failures by throwing, and they are passed on here. No value from it
        // means that _upload has taken over the reply, so nothing may be sent now.
        try {
            if (auto result = _stored(pending, edited, saved, reply))
                reply(*result);
        } catch (...) {
            reply.fail(std::current_exception());
        }
    };
    if (pending.stored)
        _container().update(std::move(edited), std::move(base), std::move(answer));
    else
        _container().add(std::move(edited), std::move(answer));
}

// Turns the logbook's outcome into the answer. Clashes come first, then errors, then the steps
// that need a stored log: deleting the old recording, remembering the switches, and the upload.
std::optional<Json> RemoteLog::_stored(const PendingSave& pending, const LogEntry& edited,
                                       const logbook_container::Saved& saved, const remote_parts::Reply& reply)
{
    // Nothing was written. The two saving choices carry a new base, which the next call brings as
    // "base": one keeps the other editor's values, the other lets the page's values win.
    // pending.base can be read here because a new log is added without a base and has nothing to
    // clash with.
    if (!saved.clashes.empty())
        return not_saved("base", "Log changed meanwhile",
                         log_merge::clash_text(saved.clashes) + "\nSave your changes over them?",
                         {{"Go back to Log widget", std::nullopt},
                          {"Keep the other changes", _digests_json(log_merge::keeping(*pending.base, saved.clashes, edited))},
                          {"Save my changes over them",
                           _digests_json(log_merge::overwriting(*pending.base, saved.clashes, *saved.current))}});
    // A log that is gone gets a message of its own; any other error is thrown on to the callback
    // in _store, which hands it to reply.
    if (saved.error) {
        // deleted meanwhile, by another editor or outside
        if (pending.stored && !_container().snapshot()->by_id(*pending.log->id))
            throw LogError("unavailable", "the log is not in the logbook any more");
        std::rethrow_exception(saved.error);
    }
    const logbook_container::EntryPtr& entry = saved.entry;
    // A changed log ends here and is not posted to MWLIST; the part below is for new logs.
    if (pending.stored) {
        // looked at again: another log may have come to name it meanwhile
        if (pending.delete_old)
            if (const auto unused = rec::unused_recording_file(*_container().snapshot(), pending.old_recording))
                rec::delete_recording_file(*unused);
        _saved();
        return Json{{"saved", true}};
    }
    // When publishing is not allowed, publish is false whatever the user set, and storing that
    // would overwrite the remembered choice.
    if (pending.allowed)
        preferences::set_pref("log", log_input::mwlist_switch_preference(entry->frequency_khz), pending.publish);
    const qth_container::QthEntry* qth = qth_container::get_qth_container().get_entry(pending.qth);
    // The location may have been removed since the check. The log is saved all the same, just the
    // remembered name stays as it was.
    if (qth)
        _callback("log_rx_qth_name", qth->name);
    _saved();
    if (!pending.publish)
        return Json{{"saved", true}};
    // The id, offset and RX QTH are all _upload needs, so the same object can travel to the tablet
    // as a question's value and start the upload again later.
    return _upload({{"id", *entry->id}, {"offset", pending.offset}, {"qth", pending.qth}}, reply);
}

// Reached from _stored and from a tablet's answer to a question. The value may be old or malformed
// by then, so the log, the location and the permission are looked up anew instead of being taken
// from it.
std::optional<Json> RemoteLog::_upload(const Json& upload, const remote_parts::Reply& reply)
{
    if (!upload.is_object())
        throw LogError("bad_args", "the upload is the question's value");
    const auto log = _entry_by_id(arg(upload, "id"));
    const Json& qth_id = arg(upload, "qth");
    const auto* qth = qth_id.is_string() ? qth_container::get_qth_container().get_entry(qth_id.get<std::string>())
                                         : nullptr;
    if (!qth)
        throw LogError("unavailable", "the RX QTH is not there any more");
    // an answer given later finds the log and the account as they are now
    if (!_mwlist_allowed(*log, false))
        return not_uploaded();
    const Json email = preferences::get_pref("credentials_mwlist", "email");
    auto [form, refusal] = log_uploader_mwlist::post_data_for(
        log.get(), email.is_string() ? email.get<std::string>() : std::string(), qth->mwlist_id,
        rp::truthy(arg(upload, "offset")));
    // Two ways to have no post: a refusal carries a message and fails the command, while a missing
    // form without one just answers that nothing was uploaded.
    if (refusal)
        throw LogError("bad_args", refusal->message);
    if (!form)
        return not_uploaded();
    // The "Upload Log" choice carries the same value with "confirmed" added, so the next call
    // passes this point. The comparison wants the boolean true: the text "true" would be asked
    // again.
    if (confirm && arg(upload, "confirmed") != true) {
        Json confirmed = upload;
        confirmed["confirmed"] = true;
        return with_question(not_uploaded(), "confirm_upload", log_uploader_mwlist::CONFIRM_TITLE,
                             log_uploader_mwlist::confirm_text(*form), {{"Cancel", std::nullopt}, {"Upload Log", confirmed}});
    }
    const LogEntry posted = *log;
    const std::weak_ptr<bool> alive = alive_;
    post(std::move(*form), [this, alive, posted, upload, reply](bool accepted) {
        // The log is saved already, so a failed post is a question and not an error. "Try again"
        // sends the same value, including "confirmed" if it was given, and so does not ask for
        // confirmation twice.
        if (!accepted) {
            reply(with_question(not_uploaded(), "retry_upload", "Error while uploading log",
                                "Uploading the log to MWLIST failed. Try again?",
                                {{"Abort", std::nullopt}, {"Try again", upload}}));
            return;
        }
        // the log names MWLIST once the service took it, whether or not the part is still there
        log_uploader_mwlist::record_published(
            _container(), posted, [this, alive, reply](const std::optional<std::string>& failure) {
                // The service has accepted the log, so a failed mark is just written to the debug
                // output. Answering with a failure would invite a second upload of the same log.
                if (failure)
                    debug::debug_print("the published log could not be marked: " + *failure);
                if (!alive.expired()) {
                    _callback("status_bar_info", "Log published to MWLIST");
                    _saved();
                }
                reply({{"saved", true}, {"uploaded", true}});
            });
    });
    return std::nullopt;
}

// Asks up to two questions, one per call: whether to delete the log, then whether to delete a
// recording no other log uses. Nothing is removed until both are settled.
std::optional<Json> RemoteLog::delete_(const Json& args, const remote_parts::Reply& reply)
{
    const auto log = _entry_by_id(arg(args, "id"));
    if (!args.contains("confirm"))
        return with_question({{"deleted", false}}, "confirm", "Delete log entry?", "Delete this log entry permanently?",
                             {{"Abort and keep the log entry", std::nullopt}, {"Yes, delete the log entry", true}});
    const std::string& name = log->recording;
    // The log itself still names the file, hence the 1; the look after the removal goes without
    // it.
    const auto unused = name.empty() ? std::nullopt : rec::unused_recording_file(*_container().snapshot(), name, 1);
    if (unused && !args.contains("delete_recording"))
        return with_question({{"deleted", false}}, "delete_recording", "Unused recording",
                             unused_text("The recording of the deleted log ", name, " is no longer in use."),
                             RECORDING_CHOICES);
    // unused must be tested first: when it is set, the question above has made sure that
    // "delete_recording" is there, and otherwise the key may be missing.
    const bool delete_recording = unused && rp::truthy(args["delete_recording"]);
    const std::weak_ptr<bool> alive = alive_;
    // name refers to a member of the log, but the capture copies the text, so it outlasts the
    // entry.
    _container().remove(log->id.value_or(0), [this, alive, name, delete_recording, reply](
                                                  const logbook_container::Saved& saved) {
        // The log is still there, so its recording must stay too.
        if (saved.error) {
            reply.fail(saved.error);
            return;
        }
        // looked at again once the log is gone: another may have come to name it
        if (delete_recording)
            if (const auto unused = rec::unused_recording_file(*_container().snapshot(), name))
                rec::delete_recording_file(*unused);
        // The removal has happened either way, so the tablet gets its answer even if this part is
        // gone; just _saved needs the living object.
        if (!alive.expired())
            _saved();
        reply({{"deleted", true}});
    });
    return std::nullopt;
}

} // namespace remote_log
