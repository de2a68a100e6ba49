// The analysis document (.orl) of one live session, rewritten whole as the
// live analysis grows: built by the import's own document builder, each
// row's text encoded once and reused by every later write, the text handed
// as a list of shared pieces to a thread that writes it through the atomic
// writer (a locked temporary beside it, swept after a kill), which renames it
// over the document. The views' container is made
// from the document in memory, never from the file.
#pragma once

#include "analysis/data_loader.h"
#include "analysis/document_lock.h"
#include "analysis/import_generator.h"
#include "base/keyed_hash.h"
#include "live/live_analysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

namespace live_orl {

using Record = json_value::Json;
using import_generator::Piece;

// The document could not be written; the text is for the user.
class LiveOrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document path beside a recording file: its name without the last
// extension, "_", the analysis type and ".orl".
std::string default_orl_path(const std::string& recording_path, const std::string& analysis_type);

// The default path, or the next free name after it as the importer numbers
// its documents (..._f10k_1.orl, ...; the recording's name cut where the
// document's would pass import_generator::DOCUMENT_NAME_MAX): no file
// stands there, and neither an
// import nor a session (of any running instance) holds it. The hold keeps
// the name this caller's.
std::pair<std::string, document_lock::HoldPtr> free_orl_path(const std::string& recording_path,
                                                             const std::string& analysis_type);

// Writes the pieces whole or not at all (atomic_file: a temporary beside
// `path`, which a start sweeps after a kill); the message "Cannot write
// <path>: <reason>" when a step fails, after which the temporary file is gone
// and `path` untouched.
std::optional<std::string> _write_file(const std::string& path, const std::vector<Piece>& pieces);

class LiveOrl {
public:
    // `orl_path` empty: the free path beside the analysis's first file
    // (free_orl_path), held while this object keeps it.
    explicit LiveOrl(live_analysis::LiveAnalysis& analysis, std::string orl_path = "");
    ~LiveOrl();
    LiveOrl(const LiveOrl&) = delete;
    LiveOrl& operator=(const LiveOrl&) = delete;

    // Hands a new document to the writer thread; the path, or none while
    // there is nothing to write. Throws LiveOrlError when the write before failed.
    std::optional<std::string> write();
    // Waits until the last write is on disk or has failed.
    void flush();
    bool has_new_results() const;
    bool has_new_removals() const;
    bool has_new_calibration() const;
    // Moves the document beside the analysis's first file, to a free name
    // there; the new path.
    std::string relocate();
    // A new container of the last document written. Rows the container
    // made before holds are taken over from it, not read again.
    data_loader::LoadAnswer load_data_container();

    live_analysis::LiveAnalysis& analysis;
    std::string recording_path;
    std::string orl_path;
    // keeps orl_path this session's; none for a path given by the caller
    document_lock::HoldPtr hold;
    std::size_t blocks_written = 0;
    std::size_t calibrations_written = 0;
    int removals_written = 0;

    // Bytes of text the last write encoded anew (skeleton and new rows).
    std::size_t bytes_encoded = 0;

private:
    // A row of the document: a grid row, or an entry of "averages" (grid "").
    struct RowKey {
        std::string grid;
        std::int64_t date = 0;
        bool new_block = false;
        bool operator==(const RowKey&) const = default;
        auto fields() const { return std::tie(grid, date, new_block); }
    };
    // The rows of one list of the last document, in document order. Its
    // pieces in `_texts` are the same texts with every run of kChunkRows
    // rows joined into one piece, so a write hands over a few pieces per
    // hour of rows, not two per row.
    struct RowList {
        std::vector<RowKey> keys;
        std::vector<std::shared_ptr<const Record>> rows;
        std::vector<Piece> texts;
        std::size_t chunks = 0;  // joined pieces at the front of its pieces
    };
    // Lists the rows of `analysis.results` from `first` on; `reuse` gives the
    // encoded row of a key written before, or none.
    void list_rows(std::size_t first, bool dual,
                   const std::function<std::optional<std::pair<std::shared_ptr<const Record>, Piece>>(const RowKey&)>&
                       reuse);

    import_generator::OrlSummary _summary;  // of the results the lists hold
    std::vector<RowList> _lists;        // as the names in _texts
    import_generator::RowTexts _texts;  // what the last document spliced in
    std::size_t _rows_listed = 0;       // analysis results the lists hold
    int _removals_listed = 0;           // files_removed when they were made
    int _changes_listed = 0;            // files_changed at the last write
    std::optional<std::string> _written;  // skeleton text of the last document
    // The file list of the last document: its entries and their texts (the
    // terminator last).
    std::vector<Record> _file_entries;
    std::vector<Piece> _file_texts;
    // The container made last and how many rows of each list it holds;
    // none once the lists were made anew.
    std::shared_ptr<const data_container::DataContainer> _container;
    std::vector<std::size_t> _container_rows;
    std::size_t _container_files = 0;  // its leading file entries the documents since kept unchanged
    std::thread _writer;
    std::optional<std::string> _write_error;  // read only after the writer has been joined
};

}  // namespace live_orl
