/*
 * Keeps named calibration presets in a JSON file and turns the preset editor's text into checked
 * values. A read passes the file's text through shape(), which lets only complete presets through;
 * a save replaces the whole list. No list is kept in memory here, so to change a preset a caller
 * loads the list, edits its copy and saves all of it. take_input() touches no file and works on
 * the preset and the list it is given.
 */
#include "devices/calibration_presets.h"

#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "devices/sdr_presets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace calibration_presets {

namespace fs = std::filesystem;

namespace {

using Json = json_value::Json;

const char* const FILE_NAME = "calibration_presets.json";

// The value must be held as an integer: 9996000 and 0 pass, while 9996000.0 and -1 do not.
bool is_whole_hz(const Json& v) { return v.is_number_integer() && v.get<long long>() >= 0; }

// A preset as the editor writes it, or none.
std::optional<Preset> well_formed(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    // Answers null for a missing key, so the condition below can refuse absent and mistyped fields
    // alike; it tests each pointer before using it.
    const auto at = [&](const char* key) -> const Json* {
        const auto it = element.find(key);
        return it == element.end() ? nullptr : &*it;
    };
    const Json* name = at("name");
    const Json* method = at("calibration_method");
    const Json* ref1 = at("calibration_reference1_hz");
    const Json* ref2 = at("calibration_reference2_hz");
    const Json* deviation = at("calibration_sdr_clock_deviation");
    if (!name || !name->is_string() || sdr_presets::trimmed(name->get_ref<const std::string&>()).empty() ||
        !method || !method->is_string() || !ref1 || !is_whole_hz(*ref1) || !ref2 || !is_whole_hz(*ref2) ||
        !deviation || !deviation->is_number() || !std::isfinite(deviation->get<double>()))
        return std::nullopt;
    // Rebuilt from the five known keys, so extra keys in the file are dropped and do not return
    // with the next save.
    return Preset{{"name", *name},
                  {"calibration_method", *method},
                  {"calibration_reference1_hz", *ref1},
                  {"calibration_reference2_hz", *ref2},
                  {"calibration_sdr_clock_deviation", *deviation}};
}

// The well-formed presets of a document; none when it is no array.
std::optional<Presets> shape(const Json& document)
{
    // An array without one usable element still gives an empty list, so [5] reads as no presets
    // while {} reads as damaged.
    if (!document.is_array())
        return std::nullopt;
    Presets out;
    for (const auto& element : document)
        if (auto p = well_formed(element))
            out.push_back(std::move(*p));
    return out;
}

const store_file::ReadAnew<Presets>& store()
{
    // Built at first use and shared by load(), save() and keep_damaged_file(), so that they agree
    // on path, size limit, parser and format.
    static const store_file::ReadAnew<Presets> presets(get_calibration_preset_path, json_writer::MAX_TEXT_BYTES, shape,
                                                       format_presets);
    return presets;
}

// One or more digits 0 to 9 (leading zeros allowed), within range.
std::optional<long long> digits(const std::string& text)
{
    // Tested first because from_chars would accept a minus sign. "007" gives 7; "-5", "+5" and "1
    // 000" give none.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Catches what the digit test cannot: 9223372036854775808 is all digits but one too large for
    // long long.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// round(x, 9) as the nearest double of its 9-decimal text.
double round9(double x)
{
    char buf[64];
    // For example, 1.00000012345 is printed as 1.000000123 and read back from that text.
    std::snprintf(buf, sizeof buf, "%.9f", x);
    return std::strtod(buf, nullptr);
}

}  // namespace

fs::path get_calibration_preset_path() { return osapi_directories::get_program_directory() / FILE_NAME; }

std::optional<Presets> parse_presets(std::string_view text)
{
    // Only a parse error is turned into none; other exceptions reach the caller.
    try {
        return shape(json_writer::loads(text));
    } catch (const json_writer::JsonParseError&) {
        return std::nullopt;
    }
}

std::string format_presets(const Presets& presets) { return json_writer::dumps(Json(presets)); }

Presets load() { return store().read().value_or(Presets{}); }

void save(const Presets& presets) { store().save(presets); }

std::optional<store_file::KeptAside> keep_damaged_file() { return store().keep_damaged(); }

Preset create_item()
{
    return Preset{{"name", "New Preset"},
                  {"calibration_method", "Known_1"},
                  {"calibration_reference1_hz", 0},
                  {"calibration_reference2_hz", 0},
                  {"calibration_sdr_clock_deviation", 1}};
}

std::optional<Preset> get_data(std::string_view name)
{
    // Reading the name without a check relies on load() giving well-formed presets only. The match
    // is exact to the byte, so "wwv" does not find "WWV", although take_input() treats the two as
    // the same name.
    for (const Preset& p : load())
        if (p["name"].get_ref<const std::string&>() == name)
            return p;
    return std::nullopt;
}

Presets get_presets() { return load(); }

std::optional<std::string> take_input(Preset& work, const EditorInput& input, const Presets& list, bool adding)
{
    const std::string name = sdr_presets::trimmed(input.name);
    // Written before the check, so after this failure the preset holds the empty name.
    work["name"] = name;
    if (name.empty())
        return "Name must not be empty";
    // Not tested while editing, where the preset's own entry in the list would match itself.
    if (adding) {
        const std::string wanted = helpers::unicode_lower(name);
        for (const Preset& p : list)
            if (helpers::unicode_lower(p["name"].get_ref<const std::string&>()) == wanted)
                return "Name is already in use";
    }
    const std::string method = work["calibration_method"].is_string() ? work["calibration_method"].get<std::string>()
                                                                      : std::string();
    const bool k1 = method == "Known_1", k1_abs = method == "Known_1_abs", k2 = method == "Known_2";
    // Only the fields a method uses are checked and written: Known_1 takes reference 1 and the
    // deviation, Known_1_abs reference 1 alone, Known_2 both references. The other fields keep
    // their values, and with another method just the name is taken.
    if (k1 || k1_abs || k2) {
        const auto ref1 = digits(sdr_presets::trimmed(input.reference1));
        if (!ref1)
            return "Calibration reference #1 must be integer value";
        work["calibration_reference1_hz"] = *ref1;
    }
    if (k1) {
        const auto deviation = helpers::to_real(sdr_presets::trimmed(input.deviation));
        if (!deviation || !std::isfinite(*deviation))
            return "SDR Clock Deviation must be real value (0.9--1.1)";
        work["calibration_sdr_clock_deviation"] = round9(*deviation);
    }
    if (k2) {
        const auto ref2 = digits(sdr_presets::trimmed(input.reference2));
        if (!ref2)
            return "Calibration reference #2 must be integer value";
        work["calibration_reference2_hz"] = *ref2;
    }
    return std::nullopt;
}

}  // namespace calibration_presets
