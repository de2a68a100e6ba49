/*
 * Works out which files and folders belong to one analysis document, words that for the user, and
 * carries it out. matching_recordings turns the container's file list into the recording paths
 * make_plan takes; make_plan reads the disk and fills a DeletionPlan; execute works through that
 * plan and fills a DeletionResult. Paths are compared in the form _norm gives, while the plan
 * keeps them as they were supplied or joined. Planning leaves out files whose owner is in doubt,
 * and execution goes on after a failure, so one locked file does not hold up the rest.
 */
#include "analysis/analysis_deletion.h"

#include "analysis/info_data.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace analysis_deletion {

namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix. The comparison is exact, so make_plan and _is_iq_recording pass lower-cased names.
bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Python's os.path.dirname / basename / join / splitext.
std::string dirname(const std::string& path)
{
    // "/data/x.orl" gives "/data", "/x.orl" gives "/" and "x.orl" gives an empty text. Trailing
    // slashes are dropped unless the head consists of slashes alone, which preserves the root.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    std::string head = path.substr(0, slash + 1);
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/')
            head.pop_back();
    return head;
}

std::string basename(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name)
{
    // An empty folder adds no slash, so a bare "x.orl" split by dirname and basename joins back to
    // "x.orl" and not to "/x.orl" in the root.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string without_extension(const std::string& name)
{
    // Leading dots do not start an extension: "night.orl" becomes "night" and "a.b.orl" becomes
    // "a.b", but ".orl" stays whole.
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot)
        return name;
    return name.substr(0, dot);
}

// Case folding of paths by the platform's rule: none here.
std::string casefold(const std::string& s)
{
    return s;
}

bool is_regular_file(const std::string& path)
{
    // The error-code overload answers false for a missing or inaccessible path instead of
    // throwing, so make_plan just passes over such a file.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The operating system's short text for an error, or the error's full text.
std::string reason_of(const std::error_code& ec, const std::string& full)
{
    const std::string message = ec.message();
    return message.empty() ? full : message;
}

// Visits the subfolders before adding the folder's own files and puts the folder itself last, so
// that execute, going from front to back, meets a folder after those listed below it. For a folder
// D with a subfolder S the folder list is S, D.
void walk_bottom_up(const fs::path& folder, std::vector<std::string>& files, std::vector<std::string>& folders)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;  // unreadable: left out with everything below it
    std::vector<fs::path> subfolders;
    std::vector<std::string> names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return;
        std::error_code type_ec;
        // Links to folders are not followed and not files (as a walk sees them).
        if (it->is_directory(type_ec)) {
            // is_directory follows links, so a linked folder arrives here as well. It goes into
            // neither list, which keeps the walk inside the tree; the folder holding the link is
            // then not empty, and execute keeps it.
            if (!it->is_symlink(type_ec))
                subfolders.push_back(it->path());
        } else {
            names.push_back(it->path().filename().string());
        }
    }
    for (const auto& sub : subfolders)
        walk_bottom_up(sub, files, folders);
    // A directory iterator promises no order; sorting fixes the order of the files within a
    // folder.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        files.push_back(join(folder.string(), name));
    folders.push_back(folder.string());
}

} // namespace

// "/data/./a/../b/" becomes "/data/b". Links are not resolved, so two routes to one file through a
// link count as different paths. The size test in the loop lets the root keep its slash.
std::string _norm(const std::string& path)
{
    // An empty path is the working folder (as the system's path rules take it).
    std::string normal = (path.empty() ? fs::current_path() : fs::absolute(path)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return casefold(normal);
}

// The names come in whatever order the iterator yields, so make_plan sorts a copy for its scan.
// Links to regular files count, since is_regular_file follows them.
std::vector<std::string> _list_files(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return {};
        std::error_code type_ec;
        if (it->is_regular_file(type_ec))
            names.push_back(it->path().filename().string());
    }
    return names;
}

std::pair<std::vector<std::string>, std::vector<std::string>> _list_files_within(const std::string& folder)
{
    std::vector<std::string> files;
    std::vector<std::string> folders;
    walk_bottom_up(folder, files, folders);
    return {files, folders};
}

// make_plan asks this before it takes a .wav for listened audio, so true is the answer that keeps
// the file. Other extensions return false unopened. A .wav gives false when its header has no
// format but a known length and a nonzero rate.
bool _is_iq_recording(const std::string& path)
{
    if (!ends_with(helpers::lower(path), ".wav"))
        return false;
    try {
        const sdr_wav_header::SdrWavHeader header(path);
        if (header.format)
            return true;
        // Length or rate not established: a recording still being written.
        return !header.frames || !header.sampling_rate_hz || *header.sampling_rate_hz == 0;
    } catch (...) {
        return true;
    }
}

// execute deletes in this order, the analysis document first. other_analyses is not among the
// lists, which is what keeps those files from being deleted.
std::vector<std::string> DeletionPlan::all_files() const
{
    std::vector<std::string> files;
    for (const auto* list : {&analysis_files, &carrier_view_data_files, &iq_files, &images, &audio_files})
        files.insert(files.end(), list->begin(), list->end());
    return files;
}

std::string DeletionPlan::description() const
{
    std::vector<std::string> lines{"This deletes the analysis " + basename(analysis_path),
                                   "in " + dirname(analysis_path), "and all files that belong to it:", "",
                                   "    " + std::to_string(analysis_files.size()) + " analysis file(s)"};
    if (!carrier_view_data_files.empty())
        lines.push_back("    " + std::to_string(carrier_view_data_files.size()) + " carrier view data file(s)");
    lines.push_back("    " + std::to_string(iq_files.size()) + " I/Q recording file(s)");
    lines.push_back("    " + std::to_string(images.size()) + " image(s)");
    lines.push_back("    " + std::to_string(audio_files.size()) + " audio recording(s)");
    lines.push_back("");
    // Mirrors the rule in make_plan: once another analysis shares the folder, audio files and
    // images without an owner are not planned. A change to that rule needs the same change in this
    // text.
    if (!other_analyses.empty()) {
        lines.push_back(std::to_string(other_analyses.size()) +
                        " other analysis file(s) in this folder are kept, and so are carrier view images");
        lines.push_back("and audio recordings, which cannot be told apart between them.");
        lines.push_back("An analysis made from the same I/Q files cannot be played back afterwards.");
    } else {
        lines.push_back("The folder is deleted too if nothing else is left in it.");
    }
    lines.push_back("");
    lines.push_back("The files are deleted permanently, not moved to the recycle bin.");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

std::string DeletionPlan::file_listing() const
{
    const std::string folder = _norm(dirname(analysis_path));
    std::string text = "Files:";
    for (const auto& file : all_files()) {
        text += "\n    " + user_text::isolated(file);
        // The slash after the folder stops a sibling from passing as a subfolder: with "/data/x",
        // the file "/data/xy/a.wav" is marked as outside while "/data/x/sub/a.wav" is not.
        if (_norm(dirname(file)) != folder && !_norm(file).starts_with(folder + "/"))
            text += "  (outside the analysis folder)";
    }
    return text;
}

std::string DeletionResult::description() const
{
    std::vector<std::string> lines{std::to_string(deleted.size()) + " file(s) deleted."};
    if (!removed_folders.empty()) {
        std::string joined;
        for (const auto& f : removed_folders)
            joined += (joined.empty() ? "" : ", ") + f;
        lines.push_back("Folder removed: " + joined);
    }
    if (!failed.empty()) {
        lines.push_back("");
        lines.push_back(std::to_string(failed.size()) + " file(s) could not be deleted, e.g.:");
        // The count above covers every failure, the list at most five: with 8 failures the text
        // says 8 and shows the first 5. The reason below belongs to the first one.
        for (std::size_t i = 0; i < failed.size() && i < 5; ++i)
            lines.push_back("    " + failed[i]);
        if (failure_reason && !failure_reason->empty())
            lines.push_back("Reason: " + *failure_reason);
    }
    if (!locked_folders.empty()) {
        lines.push_back("");
        lines.push_back("Empty, but could not be removed:");
        for (const auto& [folder, reason] : locked_folders) {
            lines.push_back("    " + folder);
            lines.push_back("    Reason: " + reason);
        }
    }
    if (!kept_folders.empty()) {
        lines.push_back("");
        lines.push_back("Kept because other files are left in it:");
        for (const auto& f : kept_folders)
            lines.push_back("    " + f);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// An entry lacking a name or path adds nothing, while a rejected one adds an empty slot, so
// positions in the result need not match those in file_list. make_plan skips the empty slots.
std::vector<std::optional<std::string>> matching_recordings(const data_container::DataContainer& data_container)
{
    std::vector<std::optional<std::string>> paths;
    for (const auto& entry : data_container.file_list) {
        if (!entry.name || !entry.path)
            continue;
        try {
            const sdr_wav_header::SdrWavHeader header(*entry.path, data_container.advanced_settings);
            // The path alone is no proof, since another file may have taken its place. A missing
            // start time, a different one or an unreadable header leads to the empty slot below.
            if (header.datetimeutc && *header.datetimeutc == entry.date) {
                paths.push_back(entry.path);
                continue;
            }
            debug::debug_print("not deleted, begins at another date: " + *entry.path);
        } catch (const std::exception& e) {
            debug::debug_print("not deleted, header unreadable: " + *entry.path + ": " + e.what());
        }
        paths.push_back(std::nullopt);
    }
    return paths;
}

// The steps build on one another: the document and its companion, the data folder, the I/Q files,
// then images and audio from the document's folder, and last the folders to remove. Later steps
// consult what earlier ones recorded, so their order matters.
DeletionPlan make_plan(const std::string& analysis_path, const std::vector<std::optional<std::string>>& iq_paths,
                       const std::vector<std::optional<std::string>>& protected_folders)
{
    DeletionPlan plan(analysis_path);
    const std::string folder = dirname(analysis_path);
    const std::string own_name = basename(analysis_path);

    plan.analysis_files.push_back(analysis_path);
    const std::string info_path = info_data::info_path_for(analysis_path);
    if (is_regular_file(info_path))
        plan.analysis_files.push_back(info_path);
    const std::string data_dir = info_data::carrier_view_data_dir_for(info_path);
    std::error_code ec;
    // The tree's folders come first in plan.folders and the document's folder is appended at the
    // end, so a data folder inside it is dealt with before the document's folder is tested for
    // emptiness.
    if (fs::is_directory(data_dir, ec))
        std::tie(plan.carrier_view_data_files, plan.folders) = _list_files_within(data_dir);

    // Holds the normalised paths already planned. It stops a recording given as both "/r/a.wav"
    // and "/r/./a.wav" from being listed twice, and the folder scan below from taking an I/Q file
    // again as audio.
    std::set<std::string> seen;
    for (const auto& f : plan.analysis_files)
        seen.insert(_norm(f));
    for (const auto& entry : iq_paths) {
        if (!entry || entry->empty() || !is_regular_file(*entry))
            continue;
        if (!seen.insert(_norm(*entry)).second)
            continue;
        plan.iq_files.push_back(*entry);
    }

    const std::vector<std::string> names = _list_files(folder);
    std::vector<std::string> analyses;
    for (const auto& name : names)
        if (ends_with(helpers::lower(name), ANALYSIS_SUFFIX))
            analyses.push_back(name);
    for (const auto& name : analyses)
        if (casefold(name) != casefold(own_name))
            plan.other_analyses.push_back(join(folder, name));
    std::vector<std::string> bases;
    for (const auto& name : analyses)
        bases.push_back(without_extension(name));
    // Longest name first, so that the most specific analysis claims an image. With night.orl and
    // night_2.orl, the image night_2_x.png starts with both "night_" and "night_2_"; night_2 is
    // tried first and owns it, so deleting night.orl leaves it in place.
    std::stable_sort(bases.begin(), bases.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string own_base = casefold(without_extension(own_name));
    const bool alone = plan.other_analyses.empty();

    std::vector<std::string> sorted_names = names;
    std::sort(sorted_names.begin(), sorted_names.end());
    for (const auto& name : sorted_names) {
        const std::string path = join(folder, name);
        if (seen.count(_norm(path)))
            continue;
        const std::string lowered = helpers::lower(name);
        if (ends_with(lowered, IMAGE_SUFFIX)) {
            const std::string folded = casefold(name);
            const auto owner = std::find_if(bases.begin(), bases.end(), [&](const std::string& base) {
                return folded.starts_with(casefold(base) + "_");
            });
            // An owned image is planned when its owner is this analysis. One without an owner
            // needs both the prefix and a folder with no other analysis; any other .png stays.
            if (owner != bases.end()) {
                if (casefold(*owner) == own_base)
                    plan.images.push_back(path);
            } else if (alone && lowered.starts_with(CARRIER_VIEW_IMAGE_PREFIX)) {
                plan.images.push_back(path);
            }
            continue;
        }
        const bool audio_suffix = std::any_of(AUDIO_SUFFIXES.begin(), AUDIO_SUFFIXES.end(),
                                              [&](const std::string& s) { return ends_with(lowered, s); });
        // The header check comes last, so a file is opened only after the cheaper tests pass. An
        // I/Q recording that was not in iq_paths is recognised here and stays on disk.
        if (alone && audio_suffix && !_is_iq_recording(path))
            plan.audio_files.push_back(path);
    }

    // Protection covers the folder itself, not its contents: files planned inside a protected
    // folder are still deleted.
    std::set<std::string> protected_set;
    for (const auto& p : protected_folders)
        if (p && !p->empty())
            protected_set.insert(_norm(*p));
    std::vector<std::string> candidates{folder};
    for (const auto& f : plan.iq_files)
        candidates.push_back(dirname(f));
    for (const auto& candidate : candidates) {
        const std::string normal = _norm(candidate);
        if (protected_set.count(normal))
            continue;
        // When several recordings share a folder, or lie beside the document, comparing the
        // normalised forms adds that folder once.
        const bool known = std::any_of(plan.folders.begin(), plan.folders.end(),
                                       [&](const std::string& f) { return _norm(f) == normal; });
        if (!known)
            plan.folders.push_back(candidate);
    }
    return plan;
}

// Files go before folders, because a folder is removed only once it is empty; a file that could
// not be deleted therefore also leaves its folder in kept_folders. On a second run of the same
// plan, files already gone count as deleted and folders already gone are skipped.
DeletionResult execute(const DeletionPlan& plan)
{
    DeletionResult result;
    for (const auto& path : plan.all_files()) {
        std::error_code ec;
        // remove() answers false without an error for a file already gone.
        fs::remove(path, ec);
        if (!ec) {
            result.deleted.push_back(path);
            continue;
        }
        const std::string full =
            "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + user_text::isolated(path) + "'";
        debug::debug_print("delete analysis: cannot delete " + path + ": " + full);
        result.failed.push_back(path);
        if (!result.failure_reason)
            result.failure_reason = reason_of(ec, full);
    }
    for (const auto& folder : plan.folders) {
        // An empty text names no folder (a document path without one).
        const std::string& target = folder;
        std::error_code ec;
        if (target.empty() || !fs::is_directory(target, ec))
            continue;
        bool empty = false;
        {
            fs::directory_iterator it(target, ec);
            // A folder that cannot be listed sets ec and counts as not empty, so it is kept
            // without an attempt to remove it.
            empty = !ec && it == fs::directory_iterator();
        }
        if (!empty) {
            result.kept_folders.push_back(folder);
            continue;
        }
        // remove() takes only an empty folder; nothing is removed recursively.
        fs::remove(target, ec);
        if (!ec) {
            result.removed_folders.push_back(folder);
        } else {
            const std::string full = "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                                     user_text::isolated(folder) + "'";
            debug::debug_print("delete analysis: cannot remove " + folder + ": " + full);
            result.locked_folders.emplace_back(folder, reason_of(ec, full));
        }
    }
    return result;
}

} // namespace analysis_deletion
