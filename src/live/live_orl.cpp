/*
 * Keeps the document of a running live analysis on disk and offers the same content as a
 * container. Each write lists the results that are new, encodes just those, and joins their text
 * with the kept text of earlier rows and files. A writer thread then stores the pieces while the
 * analysis goes on. Loading works from the same lists and extends the last container where it can,
 * so it needs an earlier write. The writer is joined before the next write, before the document
 * moves and before the object goes, which is what lets its error be read without a lock.
 */
#include "live/live_orl.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/json_writer.h"
#include "base/user_text.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <tuple>

namespace live_orl {

namespace {

namespace fs = std::filesystem;
using data_container::DataContainer;

// The list of averages is spliced like a grid's rows, under a marker of its own.
constexpr const char* kAveragesList = "averages";
// The file list is spliced in too, each entry's text made once.
constexpr const char* kFileList = "file_list";
// Rows joined into one piece of the text handed to the writer.
constexpr std::size_t kChunkRows = 64;

}  // namespace

// Replaces the recording's extension: "/rec/a.raw" and type "x" give "/rec/a_x.orl". The path is
// not checked for being free.
std::string default_orl_path(const std::string& recording_path, const std::string& analysis_type)
{
    fs::path path(recording_path);
    path.replace_extension();
    return path.string() + "_" + analysis_type + ".orl";
}

// Finds a path nobody uses and takes the hold on it in the same step. The caller must keep the
// hold with the path, or another search may choose the same name.
std::pair<std::string, document_lock::HoldPtr> free_orl_path(const std::string& recording_path,
                                                             const std::string& analysis_type)
{
    const fs::path recording(recording_path);
    document_lock::HoldPtr hold;
    const fs::path path = import_generator::numbered_document_path(
        recording.parent_path(), recording.stem().string(), "_" + analysis_type, [&](const fs::path& candidate) {
            std::error_code ec;
            // The link itself is examined, so a symbolic link whose target is gone still counts as
            // taken.
            if (fs::exists(fs::symlink_status(candidate, ec)) ||
                atomic_file::writers_of(candidate) > 0 ||
                document_lock::is_held(candidate))
                return false;
            // The checks above can be overtaken by another holder; failing to get the hold rejects
            // the candidate and the search goes on.
            hold = document_lock::acquire(candidate);
            return hold != nullptr;
        });
    return {path.string(), std::move(hold)};
}

// Runs on the writer thread, where an escaping exception would end the program, so a system error
// comes back as text. The commit is reached only after all pieces were written.
std::optional<std::string> _write_file(const std::string& path, const std::vector<Piece>& pieces)
{
    try {
        atomic_file::AtomicFile file(path, {.mode = 0644});
        for (const auto& piece : pieces)
            file.write(*piece);
        file.commit();
    } catch (const std::system_error& e) {
        return "Cannot write " + user_text::isolated(path) + ": " + e.code().message();
    }
    return std::nullopt;
}

// The analysis is held by reference and must outlive this object. A path given by the caller is
// used as it is, without taking a hold here.
LiveOrl::LiveOrl(live_analysis::LiveAnalysis& analysis_, std::string orl_path_)
    : analysis(analysis_), recording_path(analysis_.file_path), orl_path(std::move(orl_path_))
{
    if (orl_path.empty())
        std::tie(orl_path, hold) = free_orl_path(recording_path, analysis.analysis_type);
}

// Destroying a thread that is still joinable ends the program, and the writer stores its error in
// this object, so it has to finish first.
LiveOrl::~LiveOrl() { flush(); }

std::optional<std::string> LiveOrl::write()
{
    // Noted before the early returns: when the removals took all rows there is nothing to write,
    // and they must not be reported as new again and again.
    removals_written = analysis.files_removed;
    if (analysis.results.empty())
        return std::nullopt;
    // Entries before the newest one written change only with a file
    // removed, moved or dated: the others are taken over, not made again.
    analysis.available_frames();
    const bool files_settled = _file_entries.size() >= 2 && analysis.files_removed == _removals_listed &&
                               analysis.files_changed == _changes_listed;
    // The last two entries are always made again. With five entries listed, three are kept and the
    // file list is asked for from the fourth file on.
    const std::size_t same = files_settled ? _file_entries.size() - 2 : 0;
    auto file_list = analysis.file_list(same);
    if (file_list.empty())
        return std::nullopt;
    // The previous write must have ended before its error is read. That error is thrown here, on
    // the caller's thread, and cleared first so that the next call can try again.
    flush();
    if (_write_error) {
        const std::string message = std::move(*_write_error);
        _write_error.reset();
        throw LiveOrlError(message);
    }
    // Rows are only appended until a file is removed: then the kept rows
    // may have changed their new-block flag and everything is listed again,
    // rows written before found by key.
    const bool appended = analysis.files_removed == _removals_listed && analysis.results.size() >= _rows_listed;
    // With 100 rows listed and 103 results, listing starts at index 100. After a removal it starts
    // at 0, and the summary is emptied too, or the kept rows would be added to it twice.
    const std::size_t first_new = appended ? _rows_listed : 0;
    if (!appended)
        _summary = {};
    for (std::size_t r = first_new; r < analysis.results.size(); ++r)
        _summary.add(analysis.results[r]);
    // The averages go last; list_rows() finds them by that position.
    std::vector<std::string> names = _summary.grids;
    names.push_back(kAveragesList);
    const bool dual = analysis.parameters.at("iq_channel_selection").get<std::string>().size() == 2;

    bytes_encoded = 0;
    // A grid that turns up for the first time changes the names and forces a full listing, as does
    // the first write, when no names are stored yet.
    const bool same_names = std::equal(names.begin(), names.end(), _texts.begin(), _texts.end(),
                                       [](const auto& name, const auto& list) { return name == list.first; });
    if (appended && same_names) {
        list_rows(first_new, dual, [](const RowKey&) { return std::nullopt; });
    } else {
        // The old rows are saved by key before the lists are emptied, so unchanged rows keep their
        // record and text. The container is dropped because its row counts no longer match the new
        // lists; the next load is a whole one.
        keyed_hash::map<RowKey, std::pair<std::shared_ptr<const Record>, Piece>> old;
        for (std::size_t l = 0; l < _lists.size(); ++l)
            for (std::size_t i = 0; i < _lists[l].keys.size(); ++i)
                old.emplace(_lists[l].keys[i], std::make_pair(_lists[l].rows[i], _lists[l].texts[i]));
        _lists.assign(names.size(), RowList{});
        _texts.clear();
        _container.reset();
        for (const auto& name : names)
            _texts.emplace_back(name, std::vector<Piece>{});
        list_rows(0, dual, [&](const RowKey& key) -> std::optional<std::pair<std::shared_ptr<const Record>, Piece>> {
            const auto it = old.find(key);
            if (it == old.end())
                return std::nullopt;
            return it->second;
        });
    }
    // The import's builder makes the skeleton over the files not taken over
    // (as a rule just the growing last one); the rows, averages and file
    // list are spliced in from the lists.
    _container_files = std::min(_container_files, same);
    Record skeleton = import_generator::split_orl_document(
                          import_generator::build_orl_skeleton(analysis.parameters, file_list, _summary,
                                                               analysis.calibration_results))
                          .first;
    skeleton[kAveragesList] = import_generator::_rows_marker(kAveragesList);
    // The outdated entries are cut off before the new ones are appended, which keeps entries and
    // texts the same length.
    _file_entries.resize(same);
    _file_texts.resize(same);
    for (auto& entry : skeleton[kFileList]) {
        // The text is made before the entry is moved away, and the marker replaces the list only
        // after the loop has emptied it.
        _file_texts.push_back(std::make_shared<const std::string>(import_generator::encode_orl_skeleton(entry)));
        bytes_encoded += _file_texts.back()->size();
        _file_entries.push_back(std::move(entry));
    }
    skeleton[kFileList] = import_generator::_rows_marker(kFileList);
    _rows_listed = analysis.results.size();
    _removals_listed = analysis.files_removed;
    _changes_listed = analysis.files_changed;
    _written = import_generator::encode_orl_skeleton(skeleton);
    bytes_encoded += _written->size();
    // Copies pointers, not text. The file list is added to the copy alone, so that the averages
    // stay last in the member.
    auto texts = _texts;
    texts.emplace_back(kFileList, _file_texts);
    auto pieces = import_generator::join_orl_json(*_written, texts);

    // The thread owns its path and its pieces, and the texts are constant, so later listing cannot
    // disturb a write in progress. The error is the one member it touches.
    _writer = std::thread([this, path = orl_path, pieces = std::move(pieces)] {
        pthread_setname_np(pthread_self(), "live analysis");
        _write_error = _write_file(path, pieces);
    });
    // Counted as written when the write starts. The file may still be unfinished when the path is
    // returned; flush() waits for it.
    blocks_written = analysis.results.size();
    calibrations_written = analysis.calibration_results.size();
    return orl_path;
}

// Appends the results from the given one on to each grid's list and to the averages. The reuse
// function may supply a row made earlier; otherwise it is made and encoded here, and only then
// counted in bytes_encoded.
void LiveOrl::list_rows(
    std::size_t first, bool dual,
    const std::function<std::optional<std::pair<std::shared_ptr<const Record>, Piece>>(const RowKey&)>& reuse)
{
    const std::size_t averages = _texts.size() - 1;
    const auto add = [&](std::size_t list, RowKey key, const auto& make) {
        auto row = reuse(key);
        if (!row) {
            row = make();
            bytes_encoded += row->second->size();
        }
        RowList& rows = _lists[list];
        std::vector<Piece>& pieces = _texts[list].second;
        rows.keys.push_back(std::move(key));
        rows.rows.push_back(std::move(row->first));
        // The single text is kept beside the joined pieces, since a full listing later has to
        // group the rows anew.
        rows.texts.push_back(row->second);
        pieces.push_back(std::move(row->second));
        // The pieces are joined chunks followed by loose rows. Once 64 rows are loose they become
        // one chunk, so 130 rows end as two chunks and two loose rows, four pieces in all. This
        // keeps the number of pieces small over a long session.
        if (pieces.size() - rows.chunks == kChunkRows) {
            std::string joined;
            for (auto it = pieces.end() - kChunkRows; it != pieces.end(); ++it) {
                if (it != pieces.end() - kChunkRows)
                    joined += ", ";
                joined += **it;
            }
            pieces.resize(rows.chunks);
            pieces.push_back(std::make_shared<const std::string>(std::move(joined)));
            ++rows.chunks;
        }
    };
    for (std::size_t r = first; r < analysis.results.size(); ++r) {
        const Record& result = analysis.results[r];
        const std::int64_t date = result.at("date").get<std::int64_t>();
        // The flag is part of the key, so a kept row whose flag has changed is encoded again
        // instead of reusing its old text.
        const bool new_block = result.at("new_block").get<bool>();
        for (std::size_t g = 0; g < averages; ++g) {
            const std::string& name = _texts[g].first;
            // A result may lack a grid, so the lists can differ in length and a row's index in one
            // says nothing about another.
            if (!result.contains(name))
                continue;
            add(g, RowKey{name, date, new_block}, [&] {
                auto row = std::make_shared<const Record>(import_generator::orl_row(result, name, dual));
                return std::make_pair(row, std::make_shared<const std::string>(import_generator::encode_orl_row(*row)));
            });
        }
        add(averages, RowKey{"", date, new_block}, [&] {
            auto row = std::make_shared<const Record>(import_generator::orl_averages(result));
            return std::make_pair(row, std::make_shared<const std::string>(import_generator::encode_orl_skeleton(*row)));
        });
    }
}

void LiveOrl::flush()
{
    // Not joinable means that no write was started or it was joined already, so repeated calls
    // return at once.
    if (_writer.joinable())
        _writer.join();
}

bool LiveOrl::has_new_removals() const { return analysis.files_removed > removals_written; }

bool LiveOrl::has_new_calibration() const { return analysis.calibration_results.size() > calibrations_written; }

bool LiveOrl::has_new_results() const
{
    // The row count alone can miss news: with 100 rows written, 10 removed and 5 added, 95 is not
    // above 100. The check for removals covers that case.
    return analysis.results.size() > blocks_written || has_new_calibration() || has_new_removals();
}

// Follows the recording into another folder. Only the folders are compared, so a numbered name is
// kept while the document stays beside its recording.
std::string LiveOrl::relocate()
{
    recording_path = analysis.file_path;
    if (fs::path(default_orl_path(recording_path, analysis.analysis_type)).parent_path() ==
        fs::path(orl_path).parent_path())
        return orl_path;
    auto [moved, moved_hold] = free_orl_path(recording_path, analysis.analysis_type);
    // The writer still works on the old path, so it must finish before the rename, or it could
    // leave a document behind there.
    flush();
    if (::rename(orl_path.c_str(), moved.c_str()) != 0)
        debug::debug_print("live analysis: cannot move " + orl_path + ": " + std::strerror(errno));
    // The new path holds even if the rename failed, so the next write goes to the new folder. The
    // old hold is replaced only after the move.
    orl_path = std::move(moved);
    hold = std::move(moved_hold);
    return orl_path;
}

data_loader::LoadAnswer LiveOrl::load_data_container()
{
    if (!_written)
        return {false, nullptr, "No analysis file has been written yet."};
    // Only the rows the last container lacks go through the loader (each
    // grid at least its last row, so that it is checked like any grid).
    const bool grow = _container != nullptr;
    std::vector<std::size_t> from(_lists.size(), 0);
    Record document = json_writer::loads(*_written);
    // Files the last container has unchanged are taken over from it, not
    // resolved again; the loader gets the others (at least the last file).
    const std::size_t kept_files = grow ? std::min(_container_files, _file_entries.size() - 2) : 0;
    document[kFileList] = Record::array();
    document[kFileList].get_ref<Record::array_t&>().assign(_file_entries.begin() + kept_files, _file_entries.end());
    for (std::size_t l = 0; l < _lists.size(); ++l) {
        const auto& rows = _lists[l].rows;
        const std::string& name = _texts[l].first;
        // With 100 rows in the container and 100 in the list, a grid starts at 99 and sends its
        // last row again; with 103 it starts at 100. The averages may send none.
        if (grow)
            from[l] = name == kAveragesList ? _container_rows[l]
                                            : std::min(_container_rows[l], rows.empty() ? 0 : rows.size() - 1);
        Record list = Record::array();
        list.get_ref<Record::array_t&>().reserve(rows.size() - from[l]);
        for (std::size_t i = from[l]; i < rows.size(); ++i)
            list.push_back(*rows[i]);
        if (name == kAveragesList)
            document[name] = std::move(list);
        else
            document[name]["data"] = std::move(list);
    }
    auto answer = data_loader::DataLoader().load_document(document, orl_path);
    // On failure the last container and its counts stay as they were, so a later load can still
    // build on them.
    if (!answer.success)
        return answer;
    DataContainer& container = *answer.container;
    // Later containers share these rows and append after them: a grown
    // container takes the earlier one's rows (a row loaded again is one it
    // has), a whole one leaves room to grow in place.
    const auto settle = [](auto& loaded, const auto* earlier, std::size_t from) {
        if (!earlier) {
            loaded.reserve(2 * loaded.size());
            return;
        }
        auto rows = *earlier;
        // Skips what the earlier rows already have: 100 rows with loading from 99 gives 1, so the
        // repeated row is left out; from 100 it gives 0 and all loaded rows are appended.
        for (std::size_t i = rows.size() - from; i < loaded.size(); ++i)
            rows.push_back(std::move(loaded[i]));
        loaded = std::move(rows);
    };
    for (std::size_t l = 0; l < _lists.size(); ++l) {
        const std::string& name = _texts[l].first;
        if (name == kAveragesList)
            settle(container.averages, grow ? &_container->averages : nullptr, from[l]);
        else
            settle(*container.grid(name)->data, grow ? _container->grid(name)->data.get() : nullptr, from[l]);
    }
    if (kept_files > 0) {
        std::vector<data_container::FileInfo> files(_container->file_list.begin(),
                                                    _container->file_list.begin() + kept_files);
        files.insert(files.end(), std::make_move_iterator(container.file_list.begin()),
                     std::make_move_iterator(container.file_list.end()));
        container.file_list = std::move(files);
        // The loader saw just the later files, so the start has to be taken from the first kept
        // one.
        container.date_begin = container.file_list.front().date;
    }
    _container = answer.container;
    // Counts all entries but the closing one. The next write lowers this to the entries it leaves
    // unchanged.
    _container_files = _file_entries.size() - 1;
    _container_rows.clear();
    for (const auto& list : _lists)
        _container_rows.push_back(list.rows.size());
    return answer;
}

}  // namespace live_orl
