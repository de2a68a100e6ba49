// The Export Logs dialog for tablets (what it shows for a format, and the
// export written into a folder of its own and handed out), and Import
// Logbook and Synchronize Logbooks of a logbook file on the PC.
#include "base/helpers_text.h"
#include "remote/remote_more.h"

#include "base/preferences.h"
#include "base/temporary_files.h"
#include "logbook/log_export.h"
#include "remote/remote_file_choice.h"
#include "remote/remote_text.h"
#include "stations/country_container.h"
#include "window/ostrelaWindow.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace remote_more {

namespace fs = std::filesystem;
namespace le = log_export;
using remote_parts::arg;

namespace {

// A stored preference that is no JSON object comes back as an empty object, so the lookups by key
// in export_form and export_ work on an object in either case.
Json export_settings()
{
    Json settings = preferences::get_pref("log", "export_settings");
    return settings.is_object() ? settings : Json::object();
}

// Keys stand in the order of le::formats(), with ", " between them; the first gets no separator
// because the text is still empty. The result completes export_form's refusal of an unknown
// format.
std::string all_format_keys()
{
    std::string keys;
    for (const auto& [key, format] : le::formats())
        keys += (keys.empty() ? "" : ", ") + key;
    return keys;
}

// A filter being edited on the tablet: none when not given.
std::optional<std::vector<std::string>> edited_filter(const Json& args, const char* key)
{
    // None and an empty list are different answers: a missing key gives nullopt, while [] passes
    // the check below (all_of holds for no elements) and comes back as a filter that is there but
    // empty.
    const Json& value = arg(args, key);
    if (value.is_null())
        return std::nullopt;
    // The elements are checked before the conversion, which would otherwise throw the JSON
    // library's own error on a number instead of bad_args with the key's name.
    if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); }))
        throw MoreError("bad_args", std::string(key) + " must be a list of names");
    return value.get<std::vector<std::string>>();
}

// An export's filter as it comes: the names of a list (other elements select
// nothing), empty (any) for what is no list.
std::vector<std::string> export_filter(const Json& args, const char* key)
{
    // Unlike edited_filter nothing is refused here: ["a", 5, "b"] gives the names a and b, and a
    // missing key or a single text gives no names.
    std::vector<std::string> names;
    if (const Json& value = arg(args, key); value.is_array())
        for (const Json& element : value)
            if (element.is_string())
                names.push_back(element.get<std::string>());
    return names;
}

// Null, which also stands for a key not given, becomes an empty text instead of the word null;
// everything else takes the form text_form gives it, so numbers and texts from the tablet reach
// le::validate alike.
std::string text_of(const Json& value) { return value.is_null() ? std::string() : remote_protocol::text_form(value); }

Json names_of(const std::vector<std::string>& names) { return Json(remote_text::answer_names(names)); }

// A new folder "ostrela_export_..." in the system's temporary folder, which
// goes when the last one holding it lets go.
std::shared_ptr<const temporary_files::Folder> new_export_folder()
{
    // The folder is made on the calling side, so this failure leaves export_ as an exception at
    // once and not through the reply.
    try {
        return std::make_shared<const temporary_files::Folder>(EXPORT_FOLDER_PREFIX);
    } catch (const std::system_error&) {
        throw MoreError("unavailable", "Failed to save exported logs");
    }
}

} // namespace

// The format is settled first, because the form's fields, the user ID texts and the date ranges
// are all worked out for it. The export settings are only read here; remembering them is left to a
// finished export.
Json RemoteMore::export_form(const Json& args)
{
    const Json settings = export_settings();
    std::string format_key;
    if (const Json& given = arg(args, "format"); remote_protocol::truthy(given))
        format_key = remote_protocol::text_form(given);
    else if (const Json& stored = arg(settings, "format_key"); stored.is_string() && !stored.get<std::string>().empty())
        format_key = stored.get<std::string>();
    else
        format_key = le::formats().front().first;
    // The check stands after all three sources of the key, so a format the tablet names but
    // le::formats() does not have is refused and not replaced by the stored one.
    if (!le::find_format(format_key))
        throw MoreError("bad_args", "format must be one of " + all_format_keys());
    const auto qth_filter = edited_filter(args, "qth_filter");
    const auto location_filter = edited_filter(args, "location_filter");
    const le::Form form = le::form(settings, format_key, qth_filter, location_filter);
    Json result = {{"frequency_khz_min", form.frequency_khz_min},
                   {"frequency_khz_max", form.frequency_khz_max},
                   {"qth_filter", names_of(form.qth_filter)},
                   {"qth_text", remote_text::answer_text(form.qth_text)},
                   {"location_filter", names_of(form.location_filter)},
                   {"location_text", form.location_text},
                   {"location_fixed", form.location_fixed},
                   {"user_id_source", form.user_id_source},
                   {"user_id_optional", form.user_id_optional},
                   {"have_previous_date", form.have_previous_date}};
    // The tablet may have named no format, so the one settled on above goes back with the fields
    // that belong to it.
    result["format"] = format_key;
    Json formats = Json::array();
    for (const auto& [key, format] : le::formats())
        formats.push_back({{"key", key}, {"title", format.title}});
    result["formats"] = std::move(formats);
    // The texts for all three sources go out together, keyed by source, whichever one the form has
    // selected.
    Json user_ids = Json::object();
    for (const char* source : {le::USER_ID_DEFAULT, le::USER_ID_QTH, le::USER_ID_OMIT})
        user_ids[source] = le::user_id_text(settings, format_key, source);
    result["user_ids"] = std::move(user_ids);
    Json dates = Json::object();
    // A selection without a range has no key in the answer: Last and Next are passed over without
    // a previous date, and any of the three when date_range gives none.
    for (const char* selection : {"Full", "Last", "Next"}) {
        if (std::string_view(selection) != "Full" && !form.have_previous_date)
            continue;
        if (const auto range = le::date_range(settings, format_key, selection))
            dates[selection] = Json::array({range->first, range->second});
    }
    result["dates"] = std::move(dates);
    result["locations"] = names_of(country_container::get_sorted_locations());
    // The snapshot is held only until this statement ends, so the names are kept in a list of
    // their own for the two uses below.
    const auto qths = le::logbook_qths(*logbook_container::get_logbook_container().snapshot());
    result["qths"] = names_of(qths);
    result["qths_count"] = qths.size();
    return result;
}

// Bad arguments are thrown before anything is started. From then on the work has three steps: the
// reader's function collects the logs and writes the file, the function it returns calls finish,
// and finish remembers the settings, offers the file and gives the reply. Returning none tells the
// caller that the answer comes that way.
std::optional<Json> RemoteMore::export_(const Json& args, const remote_parts::Reply& reply)
{
    // Left non-const on purpose of the capture: a const variable captured by copy stays const even
    // in a mutable lambda, and finish hands its copy to le::remember.
    Json settings = export_settings();
    const Json& format_arg = arg(args, "format");
    if (!format_arg.is_string() || !le::find_format(format_arg.get<std::string>()))
        throw MoreError("bad_args", "unknown format");
    const std::string format_key = format_arg.get<std::string>();
    // Only a missing key means the default source. A key that is there but holds no text, null
    // included, does not fall back to the default and goes to the check below as an empty text.
    const Json source_arg = args.contains("user_id_source") ? args["user_id_source"] : Json(le::USER_ID_DEFAULT);
    const std::string source = source_arg.is_string() ? source_arg.get<std::string>() : std::string();
    if (source != le::USER_ID_DEFAULT && source != le::USER_ID_QTH && source != le::USER_ID_OMIT)
        throw MoreError("bad_args", "unknown user_id_source");
    const auto qth_filter = export_filter(args, "qth_filter");
    const auto location_filter = export_filter(args, "location_filter");
    const std::string begin = text_of(arg(args, "date_begin"));
    const std::string end = text_of(arg(args, "date_end"));
    // Declared outside the try because its parsed frequencies and user ID, not the tablet's texts,
    // are used from here on. The two dates go on as the texts they came as.
    le::Validated validated;
    try {
        validated = le::validate(begin, end, text_of(arg(args, "frequency_min")), text_of(arg(args, "frequency_max")),
                                 text_of(arg(args, "user_id")), source);
    } catch (const le::ExportError& e) {
        throw MoreError("bad_args", e.message);
    }
    const le::Selection selection =
        le::selection(format_key, begin, end, validated.frequency_khz_min, validated.frequency_khz_max, qth_filter,
                      location_filter, source, validated.user_id);
    // Made only after every argument has passed, so a refused request leaves no folder behind. The
    // capture in finish keeps it alive while the file is being written.
    const auto folder = new_export_folder();
    const fs::path destination = folder->path() / le::file_name(format_key, begin, end, validated.user_id, source);
    // what it takes is read here, the logbook walked and the file written on the logbook's reader
    struct Written {
        std::size_t count = 0;
        std::vector<std::string> unresolved_qths;
        le::Unheld unheld;
        fs::path path;
        // The message of a failed write, carried as data from the reader to finish, where it
        // becomes the command's failure. It stays none when no logs matched, since nothing is
        // written then.
        std::optional<std::string> failure;
    };
    // Held through a shared pointer so that the reader's function and the function it returns pass
    // on one and the same closure, without copying its settings, filters and folder at each step.
    const auto finish = std::make_shared<std::function<void(const Written&)>>(
        [this, alive = std::weak_ptr<const int>(alive_), reply, settings, format_key, begin, end, validated, source,
         qth_filter, location_filter, folder](const Written& written) mutable {
            // This part may have gone while the logbook was read. The check must come before
            // _download, which is called on this object; the weak pointer expires together with
            // alive_.
            if (alive.expired())
                return;
            // export_ has long returned when this runs, so an exception has no caller left to turn
            // it into an answer; whatever is thrown in here goes to the tablet through reply.fail.
            try {
                if (written.count == 0)
                    throw MoreError("unavailable", "Did not find any logs that match the search criteria.");
                if (written.failure)
                    throw MoreError("unavailable", *written.failure);
                // Reached only when logs were found and the file was written, so an empty or
                // failed export does not replace the remembered settings.
                le::remember(settings, format_key, begin, end, validated.frequency_khz_min,
                             validated.frequency_khz_max, validated.user_id, source, qth_filter, location_filter);
                // The folder goes along as the offer's keep. Without it the last hold would end
                // with this closure, and the file would vanish before the tablet fetched it.
                Json result = _download(written.path, folder);
                result["count"] = written.count;
                std::string warning;
                if (!written.unresolved_qths.empty())
                    warning = le::unresolved_warning(written.unresolved_qths);
                // Both warnings may apply; a blank line then parts them. With only this one the
                // text starts without the blank line, and with neither the answer has no warning
                // key.
                if (const auto unheld = le::unheld_warning(format_key, written.unheld))
                    warning += (warning.empty() ? "" : "\n\n") + *unheld;
                if (!warning.empty())
                    result["warning"] = warning;
                reply(result);
            } catch (...) {
                reply.fail(std::current_exception());
            }
        });
    // Captures copies and the shared finish but not this object, because it runs off the GUI
    // thread and may run after export_ has returned.
    logbook_container::get_logbook_container().read(
        [finish, selection, format_key, destination](const logbook_container::SnapshotPtr& logbook)
            -> std::function<void()> {
            le::Collected collected = le::collect(selection, logbook->entries());
            // The count is taken from the rows, and only the QTH names are moved out, so
            // collected.rows is still whole for le::store below.
            Written written{collected.rows.size(), std::move(collected.unresolved_qths), collected.unheld, {},
                            std::nullopt};
            try {
                if (written.count > 0)
                    written.path = le::store(format_key, collected.rows, destination);
            } catch (const le::ExportError& e) {
                written.failure = e.message;
            }
            // The reader does not call finish itself but returns this function for it, as finish
            // works with this object and the reply.
            return [finish, written = std::move(written)] { (*finish)(written); };
        });
    return std::nullopt;
}

std::optional<Json> RemoteMore::logbook_import(const Json& args, const remote_parts::Reply& reply)
{
    return _merge_logbook(args, "import", reply);
}

std::optional<Json> RemoteMore::logbook_sync(const Json& args, const remote_parts::Reply& reply)
{
    return _merge_logbook(args, "sync", reply);
}

// Import and synchronisation differ only in the merge mode handed to the window. Refusals of the
// path are thrown here at once; the merge's outcome, good or bad, comes through the reply.
std::optional<Json> RemoteMore::_merge_logbook(const Json& args, const std::string& merge_mode,
                                               const remote_parts::Reply& reply)
{
    const Json& path_arg = arg(args, "path");
    const std::string suffix = ".json";
    std::string path = path_arg.is_string() ? path_arg.get<std::string>() : std::string();
    // The ending is compared in lower case, so LOG.JSON passes as well, while the path itself goes
    // on unchanged. A path that is no text is refused with the same words.
    if (!path_arg.is_string() || !helpers::lower(path).ends_with(suffix))
        throw MoreError("bad_args", "path must be a .json file");
    // only a file the logbook listing offers, as it is now (a missing one:
    // "File <path> was not found."); the import judges again what it opens
    if (const auto refusal = remote_file_choice::unoffered(remote_file_choice::Purpose::logbook, path))
        throw MoreError(refusal->code, refusal->message);
    // a file that is no logbook is refused as a missing one is
    window.on_import_logbook(
        merge_mode, path,
        [reply](const logbook_container::Imported& imported) {
            // A text here means the file could not be read as a logbook. The return keeps the
            // reply from being given a second time with the counts. Only the reply is captured, so
            // no alive_ check is needed as in export_.
            if (!imported.unreadable.empty()) {
                reply.fail(std::make_exception_ptr(MoreError("unavailable", imported.unreadable)));
                return;
            }
            const logbook_container::ImportStats& stats = imported.stats;
            reply(Json{{"added", stats.added_count},
                       {"duplicates", stats.duplicate_count},
                       {"updated", stats.update_count},
                       {"recordings_found", stats.recording_count_found},
                       {"recordings_copied", stats.recording_count_copied},
                       {"recordings_failed", stats.recording_count_copyfail}});
        },
        true);
    return std::nullopt;
}

} // namespace remote_more
