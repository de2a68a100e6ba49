/*
 * Decides whether a path named by a tablet is one that its file browser would offer, and turns a
 * refusal into an error code and a text for the command. The yes or no for a listing and the
 * explanation for a command come from one judgement of a folder entry; for a command the entry is
 * first built from the path. Recordings also have a route that opens the file and translates a
 * refused opening into the same two error codes.
 */
#include "remote/remote_file_choice.h"

#include "analysis/info_data.h"
#include "base/user_text.h"
#include "logbook/logbook_recordings.h"
#include "remote/remote_protocol.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

namespace remote_file_choice {

namespace fs = std::filesystem;

const std::vector<std::string>& purpose_patterns(Purpose purpose)
{
    // Built on the first call and handed out by reference. The language makes this initialisation
    // thread-safe, which offers relies on, as it may run on any thread.
    static const std::vector<std::string> recording(std::begin(logbook_recordings::RECORDING_PATTERNS),
                                                  std::end(logbook_recordings::RECORDING_PATTERNS));
    static const std::vector<std::string> resource{RESOURCE_PATTERN};
    static const std::vector<std::string> logbook{LOGBOOK_PATTERN};
    switch (purpose) {
    case Purpose::recording: return recording;
    case Purpose::resource: return resource;
    case Purpose::logbook: return logbook;
    }
    return logbook;
}

namespace {

// The one check of a purpose's files, for the listing and the command alike.
struct Judgement {
    // Offered is the default, so the bare {} at the end of judge means that no check objected.
    enum Verdict { offered, missing, wrong_type, wrong_target } verdict = offered;
    fs::path target;  // where a link of the wrong target leads
};

bool matches_purpose(Purpose purpose, std::string_view path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0: "/logs/a.json" and
    // "a.json" both give "a.json".
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    const auto& patterns = purpose_patterns(purpose);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return dialog_file_browser::name_matches(name, pattern); });
}

// Asks the file system only for what the entry does not know already: its
// own type comes with a folder's listing, a link's target is looked up.
Judgement judge(Purpose purpose, const std::string& path, const dialog_file_browser::FolderEntry& entry)
{
    // Folders are settled before the test for a regular file, which would turn them away. A
    // carrier view's data folder counts as missing; another folder passes without a look at the
    // patterns.
    if (purpose == Purpose::resource && entry.type == fs::file_type::directory) {
        const bool data_dir = info_data::is_carrier_view_data_dir(std::string(entry.name));
        return {data_dir ? Judgement::missing : Judgement::offered, {}};
    }
    if (entry.type != fs::file_type::regular)
        return {Judgement::missing, {}};
    if (!matches_purpose(purpose, entry.name))
        return {Judgement::wrong_type, {}};
    // The link's own name has passed, now the name it finally leads to must pass as well. For a
    // logbook, a.json leading to notes.txt is a wrong target, while a link that can no longer be
    // resolved is missing.
    if (entry.link) {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        if (ec)
            return {Judgement::missing, {}};
        if (!matches_purpose(purpose, real.native()))
            return {Judgement::wrong_target, std::move(real)};
    }
    return {};
}

} // namespace

bool offers(Purpose purpose, const std::string& path, const dialog_file_browser::FolderEntry& entry)
{
    return judge(purpose, path, entry).verdict == Judgement::offered;
}

std::optional<Unoffered> unoffered(Purpose purpose, const std::string& path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, status at what it leads to. With the error code
    // passed, a path that does not exist throws nothing: its type is then not regular, and judge
    // calls it missing.
    const dialog_file_browser::FolderEntry entry{std::string_view(path).substr(path.find_last_of('/') + 1),
                                                 fs::symlink_status(path, ec).type() == fs::file_type::symlink,
                                                 fs::status(path, ec).type()};
    const Judgement judged = judge(purpose, path, entry);
    const std::string kind = purpose == Purpose::recording ? std::string(logbook_recordings::RECORDING_KIND)
                             : purpose == Purpose::resource ? "a file whose name has an extension"
                                                            : "a logbook file (.json)";
    switch (judged.verdict) {
    case Judgement::offered: return std::nullopt;
    case Judgement::missing: return Unoffered{"unavailable", "File " + user_text::isolated(path) + " was not found."};
    case Judgement::wrong_type: return Unoffered{"bad_args", user_text::isolated(path) + " is not " + kind + "."};
    case Judgement::wrong_target:
        return Unoffered{"bad_args", path + " leads to " + judged.target.string() + ", which is not " + kind + "."};
    }
    return std::nullopt;
}

file_access::OpenedFile open_offered_recording(const std::string& path)
{
    try {
        return logbook_recordings::open_recording(path);
    } catch (const file_access::Refused& refused) {
        // Only a Refused is translated; an exception of another type passes through to the caller
        // unchanged.
        if (refused.why() == file_access::Refused::Why::missing)
            throw remote_protocol::CommandFailed("unavailable", "File " + user_text::isolated(path) +
                " was not found.");
        throw remote_protocol::CommandFailed("bad_args", refused.what());
    }
}

} // namespace remote_file_choice
