// Reads an analysis document (.orl) into a new DataContainer: checks the
// writing program's build, takes over the general block, the file list (and
// finds the recording's files on disk), the clock calibration points (older
// layouts converted, implausible points smoothed) and every listed grid, and
// derives the strongest-carrier grids. Writes no file.
#pragma once

#include "analysis/carrier_count.h"
#include "analysis/data_container.h"
#include "base/file_access.h"

#include "base/json_value.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace data_loader {

using data_container::DataContainer;
using Value = json_value::Json;

// (true, container) or (false, message for the user).
struct LoadAnswer {
    bool success = false;
    std::shared_ptr<DataContainer> container;  // on success
    std::string message;                        // on failure
};

class DataLoader {
public:
    DataLoader();

    // Guarded load of the document file. Every error gives (false,
    // "Incompatible or corrupt file"), but in a developer run (the
    // developer-run marker set) of a development build, where errors other
    // than the answered ones reach the caller.
    LoadAnswer load_file(const std::string& file_path);
    // The same for a regular file the caller opened and judged: its text as
    // found at the open. A read that fails answers its reason.
    LoadAnswer load_opened(const file_access::OpenedFile& file);
    // Guarded load of a document already in memory (what a JSON read of the
    // file gives); the recording's files are looked for beside file_path.
    LoadAnswer load_document(const Value& data, const std::string& file_path);
    // Unguarded load into the loader's container: reads the file when data is
    // null. Errors other than the answered ones reach the caller.
    LoadAnswer load_data(const std::string& file_path, const Value* data = nullptr);

    LoadAnswer _load_guarded(const std::string& file_path, const Value* data, bool is_release);
    // None on success, else the message.
    std::optional<std::string> load_data_orl(const std::string& file_path);
    std::optional<std::string> load_data_document(const Value& data, const std::string& file_path);

    // Gives every file entry its path (beside the document when the first
    // existing file there carries its listed start, else at the import
    // location) and whether the file exists now.
    void _prepare_wav_files(const std::string& file_path);
    // A row's carrier tables for the first and (with two channels in use)
    // the second I/Q channel.
    static std::pair<std::optional<carrier_count::CarrierArrays>, std::optional<carrier_count::CarrierArrays>>
    _carriers(const Value& entry, int used_iq_channels);
    // Derives analysis_9k_cc and analysis_10k_cc from the carrier-bearing
    // grids of the document and appends their names to analysis_list.
    void _make_carrier_count_grids(const Value& data);

    // Format of the recording's files: the document's source_file_format.
    std::string file_format;

    const std::shared_ptr<DataContainer>& container() const { return _data_container; }

private:
    void read_calibration(const Value& data);
    void read_grid(const Value& data, const std::string& name, int used_iq_channels);

    std::shared_ptr<DataContainer> _data_container;
    std::vector<std::string> _calibration_diagnostics_keys;
};

} // namespace data_loader
