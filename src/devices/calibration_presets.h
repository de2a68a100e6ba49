// Calibration presets: named reference-carrier choices in
// calibration_presets.json, shared by the import and the live listening
// dialogs, and the check of the preset editor's input.
#pragma once

#include "base/store_file.h"

#include "base/json_value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calibration_presets {

// name, calibration_method, calibration_reference1_hz,
// calibration_reference2_hz, calibration_sdr_clock_deviation, in that order.
using Preset = json_value::Json;
using Presets = std::vector<Preset>;

// The presets file in the program data folder (the folder is made when missing).
std::filesystem::path get_calibration_preset_path();

// The well-formed presets of a file's text (others are dropped); none when
// the text is not a JSON array: the file is damaged.
std::optional<Presets> parse_presets(std::string_view text);
// The file's text: one line, ", " and ": " separators, ASCII only.
std::string format_presets(const Presets& presets);

// The stored presets; empty without a file or with a damaged one.
Presets load();
// Writes the whole list (temporary file, then renamed). A damaged file is
// first moved aside as calibration_presets_corrupted<n>.json. Throws
// std::system_error.
void save(const Presets& presets);
// A damaged file: an empty list saved now, the file kept aside first; where
// it is kept; none when there is no such file.
std::optional<store_file::KeptAside> keep_damaged_file();

// "New Preset", Known_1, both references 0, deviation the integer 1.
Preset create_item();

// The first preset named exactly `name` in a fresh read of the file, or none.
std::optional<Preset> get_data(std::string_view name);
// A fresh read of the file, in file order.
Presets get_presets();

// What the editor's inputs hold.
struct EditorInput {
    std::string name;
    std::string reference1;
    std::string reference2;
    std::string deviation;
};

// Checks the inputs in the editor's order and puts what passes into `work`
// (fields that passed stay even when a later one fails). `adding`: the name
// must differ, ignoring case, from every name of `list`. Answers the message
// of the first failure, or none.
std::optional<std::string> take_input(Preset& work, const EditorInput& input, const Presets& list, bool adding);

}  // namespace calibration_presets
