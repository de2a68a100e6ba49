#include "live/live_orl.h"

#include "base/debug.h"
#include "base/json_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace live_orl {

namespace {

namespace fs = std::filesystem;
using import_generator::OrlRows;

// The list of averages is spliced like a grid's rows, under a marker of its own.
constexpr const char* kAveragesList = "averages";

bool write_all(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string default_orl_path(const std::string& recording_path, const std::string& analysis_type)
{
    fs::path path(recording_path);
    path.replace_extension();
    return path.string() + "_" + analysis_type + ".orl";
}

std::optional<std::string> _write_file(const std::string& path, const std::vector<Piece>& pieces)
{
    const std::string temporary = path + ".tmp";
    const auto fail = [&](int error, int fd) -> std::optional<std::string> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return "Cannot write " + path + ": " + std::strerror(error);
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(errno, -1);
    for (const auto& piece : pieces)
        if (!write_all(fd, *piece))
            return fail(errno, fd);
    if (::fsync(fd) != 0)
        return fail(errno, fd);
    if (::close(fd) != 0)
        return fail(errno, -1);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno, -1);
    return std::nullopt;
}

std::size_t LiveOrl::RowKeyHash::operator()(const RowKey& key) const
{
    return std::hash<std::string>()(key.grid) ^ (std::hash<std::int64_t>()(key.date) * 31) ^
           static_cast<std::size_t>(key.new_block);
}

LiveOrl::LiveOrl(live_analysis::LiveAnalysis& analysis_, std::string orl_path_)
    : analysis(analysis_), recording_path(analysis_.file_path),
      orl_path(orl_path_.empty() ? default_orl_path(recording_path, analysis_.analysis_type) : std::move(orl_path_))
{
}

LiveOrl::~LiveOrl() { flush(); }

std::vector<Record> LiveOrl::build_file_list()
{
    analysis.available_frames();
    return analysis.file_list();
}

std::optional<std::string> LiveOrl::write()
{
    removals_written = analysis.files_removed;
    if (analysis.results.empty())
        return std::nullopt;
    const auto file_list = build_file_list();
    if (file_list.empty())
        return std::nullopt;
    flush();
    if (_write_error) {
        const std::string message = std::move(*_write_error);
        _write_error.reset();
        throw LiveOrlError(message);
    }
    // The builder makes the skeleton only; the rows and averages come from
    // the cache, each encoded once.
    const Record document = import_generator::build_orl_document(
        analysis.parameters, file_list, {analysis.results, analysis.calibration_results}, OrlRows::left_out);
    auto [skeleton, grids] = import_generator::split_orl_document(document);
    skeleton[kAveragesList] = import_generator::_rows_marker(kAveragesList);
    const bool dual = analysis.parameters.at("iq_channel_selection").get<std::string>().size() == 2;

    std::vector<std::string> names;
    for (const auto& grid : grids)
        names.push_back(grid.first);
    names.push_back(kAveragesList);
    Written written;
    import_generator::RowTexts texts;
    for (const auto& name : names) {
        written.rows.emplace_back(name, std::vector<std::shared_ptr<const Record>>{});
        texts.emplace_back(name, std::vector<Piece>{});
    }
    std::unordered_map<RowKey, EncodedRow, RowKeyHash> row_texts;
    row_texts.reserve(_row_texts.size() + 8);
    std::size_t encoded = 0;
    const auto take = [&](std::size_t list, RowKey key, const auto& make) {
        auto it = _row_texts.find(key);
        EncodedRow row = it != _row_texts.end() ? it->second : make();
        if (it == _row_texts.end())
            encoded += row.text->size();
        written.rows[list].second.push_back(row.row);
        texts[list].second.push_back(row.text);
        row_texts.emplace(std::move(key), std::move(row));
    };
    for (const auto& result : analysis.results) {
        const std::int64_t date = result.at("date").get<std::int64_t>();
        const bool new_block = result.at("new_block").get<bool>();
        for (std::size_t g = 0; g + 1 < names.size(); ++g) {
            if (!result.contains(names[g]))
                continue;
            take(g, RowKey{names[g], date, new_block}, [&] {
                auto row = std::make_shared<const Record>(import_generator::orl_row(result, names[g], dual));
                return EncodedRow{row, std::make_shared<const std::string>(import_generator::encode_orl_row(*row))};
            });
        }
        take(names.size() - 1, RowKey{"", date, new_block}, [&] {
            auto row = std::make_shared<const Record>(import_generator::orl_averages(result));
            return EncodedRow{row, std::make_shared<const std::string>(import_generator::encode_orl_skeleton(*row))};
        });
    }
    _row_texts = std::move(row_texts);
    written.skeleton_text = import_generator::encode_orl_skeleton(skeleton);
    bytes_encoded = encoded + written.skeleton_text.size();
    auto pieces = import_generator::join_orl_json(written.skeleton_text, texts);

    _writer = std::thread([this, path = orl_path, pieces = std::move(pieces)] {
        pthread_setname_np(pthread_self(), "live analysis");
        _write_error = _write_file(path, pieces);
    });
    _written = std::move(written);
    blocks_written = analysis.results.size();
    calibrations_written = analysis.calibration_results.size();
    return orl_path;
}

void LiveOrl::flush()
{
    if (_writer.joinable())
        _writer.join();
}

bool LiveOrl::has_new_removals() const { return analysis.files_removed > removals_written; }

bool LiveOrl::has_new_calibration() const { return analysis.calibration_results.size() > calibrations_written; }

bool LiveOrl::has_new_results() const
{
    return analysis.results.size() > blocks_written || has_new_calibration() || has_new_removals();
}

std::string LiveOrl::relocate()
{
    recording_path = analysis.file_path;
    const std::string moved = default_orl_path(recording_path, analysis.analysis_type);
    if (moved == orl_path)
        return orl_path;
    flush();
    if (::rename(orl_path.c_str(), moved.c_str()) != 0)
        debug::debug_print("live analysis: cannot move " + orl_path + ": " + std::strerror(errno));
    orl_path = moved;
    return orl_path;
}

data_loader::LoadAnswer LiveOrl::load_data_container() const
{
    if (!_written)
        return {false, nullptr, "No analysis file has been written yet."};
    Record document = json_writer::loads(_written->skeleton_text);
    for (const auto& [name, rows] : _written->rows) {
        Record list = Record::array();
        list.get_ref<Record::array_t&>().reserve(rows.size());
        for (const auto& row : rows)
            list.push_back(*row);
        if (name == kAveragesList)
            document[name] = std::move(list);
        else
            document[name]["data"] = std::move(list);
    }
    return data_loader::DataLoader().load_document(document, orl_path);
}

}  // namespace live_orl
