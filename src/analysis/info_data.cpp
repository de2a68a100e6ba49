#include "analysis/info_data.h"

#include "base/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace info_data {

namespace {

// Python's os.path.splitext: the extension starts at the last dot of the
// last component, unless that component only begins with dots.
std::string replace_extension(const std::string& path, const char* suffix)
{
    const auto slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start)
        return path + suffix;
    const auto first_non_dot = path.find_first_not_of('.', name_start);
    if (first_non_dot == std::string::npos || first_non_dot > dot)
        return path + suffix;
    return path.substr(0, dot) + suffix;
}

// A whole number as JSON's integer, so the file reads as it was written.
nlohmann::ordered_json number(double value)
{
    constexpr double whole_limit = 1e15;
    if (std::floor(value) == value && std::fabs(value) < whole_limit)
        return static_cast<std::int64_t>(value);
    return value;
}

std::optional<std::vector<double>> numbers(const nlohmann::ordered_json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return std::nullopt;
    std::vector<double> values;
    for (const auto& v : *it) {
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return std::nullopt;
        values.push_back(v.get<double>());
    }
    return values;
}

std::shared_ptr<StoredView> stored_view_of(const nlohmann::ordered_json& record)
{
    auto stored = std::make_shared<StoredView>();
    if (const auto c = numbers(record, "contrast"); c && c->size() == 3)
        stored->contrast = Contrast{(*c)[0], (*c)[1], (*c)[2]};
    stored->hidden_channels_khz = numbers(record, "hidden_channels_khz");
    return stored;
}

void put_stored_view(nlohmann::ordered_json& record, const StoredView& stored)
{
    if (stored.contrast)
        record["contrast"] = {number(stored.contrast->db_min), number(stored.contrast->db_hil),
                              number(stored.contrast->db_max)};
    else
        record.erase("contrast");
    if (stored.hidden_channels_khz) {
        auto& list = record["hidden_channels_khz"] = nlohmann::ordered_json::array();
        for (double khz : *stored.hidden_channels_khz)
            list.push_back(number(khz));
    } else {
        record.erase("hidden_channels_khz");
    }
}

} // namespace

std::string channel_key(double frequency_khz)
{
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), frequency_khz).ptr;
    return std::string(text, end);
}

std::string info_path_for(const std::string& analysis_path)
{
    return replace_extension(analysis_path, INFO_SUFFIX);
}

std::string carrier_view_data_dir_for(const std::string& info_file_path)
{
    return replace_extension(info_file_path, CARRIER_VIEW_DATA_SUFFIX);
}

bool is_carrier_view_data_dir(const std::string& name)
{
    const std::string_view suffix = CARRIER_VIEW_DATA_SUFFIX;
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

ViewSettings::ViewSettings(Contrast default_contrast, std::vector<double> default_hidden_channels_khz,
                           std::shared_ptr<StoredView> stored)
    : default_contrast_(default_contrast), default_hidden_(std::move(default_hidden_channels_khz)),
      stored_(stored ? std::move(stored) : std::make_shared<StoredView>())
{
}

ViewSettings ViewSettings::of(const data_container::AnalysisInfo10K& analysis, std::shared_ptr<StoredView> stored)
{
    const auto& c = analysis.contrast;
    if (!c.db_min || !c.db_hil || !c.db_max)
        throw std::invalid_argument("the grid has no complete contrast (db_min, db_hil, db_max)");
    return ViewSettings({*c.db_min, *c.db_hil, *c.db_max}, analysis.hidden_channels_khz, std::move(stored));
}

Contrast ViewSettings::contrast() const { return stored_->contrast.value_or(default_contrast_); }

std::vector<double> ViewSettings::hidden_channels_khz() const
{
    return stored_->hidden_channels_khz.value_or(default_hidden_);
}

void ViewSettings::set_contrast(double db_min, double db_hil, double db_max)
{
    const Contrast c{db_min, db_hil, db_max};
    stored_->contrast = c == default_contrast_ ? std::nullopt : std::optional<Contrast>(c);
}

bool ViewSettings::is_hidden(double frequency_khz) const
{
    const auto hidden = hidden_channels_khz();
    return std::find(hidden.begin(), hidden.end(), frequency_khz) != hidden.end();
}

void ViewSettings::toggle_hidden(double frequency_khz)
{
    auto hidden = hidden_channels_khz();
    if (const auto it = std::find(hidden.begin(), hidden.end(), frequency_khz); it != hidden.end())
        hidden.erase(it);
    else
        hidden.push_back(frequency_khz);
    auto sorted = hidden;
    auto defaults = default_hidden_;
    std::sort(sorted.begin(), sorted.end());
    std::sort(defaults.begin(), defaults.end());
    if (sorted == defaults)
        stored_->hidden_channels_khz.reset();
    else
        stored_->hidden_channels_khz = std::move(hidden);
}

InfoData::LoadOutcome InfoData::load(const std::string& info_file_path)
{
    info_file_path_ = info_file_path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(info_file_path, ec))
        return LoadOutcome::missing;
    nlohmann::ordered_json document;
    try {
        document = json_writer::load_file(info_file_path);
    } catch (const std::system_error&) {
        return LoadOutcome::unreadable;
    } catch (const std::exception&) {
        return LoadOutcome::corrupt;
    }
    if (!document.is_object())
        return LoadOutcome::corrupt;
    document_ = std::move(document);
    stored_views_.clear();
    return LoadOutcome::loaded;
}

std::optional<std::string> InfoData::save() const
{
    if (!info_file_path_)
        return std::nullopt;
    // the selection first, and the two keys every companion file has
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const char* key : {"selected_analysis", "selected_iq_channel_selection"})
        if (document_.contains(key))
            document[key] = document_[key];
    document["analysis_list"] = document_.value("analysis_list", nlohmann::ordered_json::array());
    document["phasing_data"] = document_.value("phasing_data", nlohmann::ordered_json::object());
    for (const auto& [key, value] : document_.items())
        if (!document.contains(key))
            document[key] = value;
    for (const auto& [analysis, stored] : stored_views_)
        put_stored_view(document[analysis], *stored);
    try {
        json_writer::write_file_atomic(*info_file_path_, json_writer::dumps(document));
    } catch (const std::exception&) {
        return "Failed to write to\n" + *info_file_path_ + "\nCheck free disk space and access rights.";
    }
    return std::nullopt;
}

void InfoData::set_active_analysis(const std::string& analysis, const std::string& iq_channel_selection)
{
    document_["selected_analysis"] = analysis;
    document_["selected_iq_channel_selection"] = iq_channel_selection;
}

std::optional<std::string> InfoData::text_field(const char* key) const
{
    const auto it = document_.find(key);
    if (it == document_.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> InfoData::get_active_analysis() const { return text_field("selected_analysis"); }

std::optional<std::string> InfoData::get_active_iq_channel_selection() const
{
    return text_field("selected_iq_channel_selection");
}

std::shared_ptr<ViewSettings> InfoData::view_settings(const std::string& analysis, const Contrast& default_contrast,
                                                      std::vector<double> default_hidden_channels_khz)
{
    const auto& record = analysis_record(analysis);
    auto& stored = stored_views_[analysis];
    if (!stored)
        stored = stored_view_of(record);
    return std::make_shared<ViewSettings>(default_contrast, std::move(default_hidden_channels_khz), stored);
}

InfoData::Record& InfoData::object_member(const char* key)
{
    Record& member = document_[key];
    if (!member.is_object())
        member = Record::object();
    return member;
}

InfoData::Record& InfoData::analysis_record(const std::string& analysis)
{
    Record& list = document_["analysis_list"];
    if (!list.is_array())
        list = Record::array();
    if (std::find(list.begin(), list.end(), Record(analysis)) == list.end())
        list.push_back(analysis);
    Record& record = document_[analysis];
    if (!record.is_object())
        record = {{"bookmark_list", Record::array()},
                  {"fsam_offset_list", Record::object()},
                  {"demodulator", nullptr},
                  {"carrierview_datastorage", Record::object()}};
    return record;
}

std::pair<std::optional<double>, std::optional<helpers::DateTime>> InfoData::get_player_data(const std::string& analysis)
{
    const Record& record = analysis_record(analysis);
    std::pair<std::optional<double>, std::optional<helpers::DateTime>> data;
    if (const auto it = record.find("player_frequency"); it != record.end() && it->is_number())
        data.first = it->get<double>();
    if (const auto it = record.find("player_date"); it != record.end() && it->is_string()) {
        try {
            data.second = helpers::string_to_date(it->get<std::string>());
        } catch (const std::exception&) {
            // a damaged date counts as none
        }
    }
    return data;
}

void InfoData::set_player_data(double frequency_khz, helpers::DateTime date, const std::string& analysis)
{
    Record& record = analysis_record(analysis);
    record["player_frequency"] = frequency_khz;
    record["player_date"] = helpers::date_to_string(date);
}

std::optional<std::string> InfoData::get_demodulator(const std::string& analysis)
{
    const Record& demodulator = analysis_record(analysis)["demodulator"];
    return demodulator.is_string() ? std::optional(demodulator.get<std::string>()) : std::nullopt;
}

void InfoData::set_demodulator(const std::string& demodulator, const std::string& analysis)
{
    analysis_record(analysis)["demodulator"] = demodulator;
}

InfoData::Record& InfoData::get_fsam_offset_list(const std::string& analysis)
{
    Record& list = analysis_record(analysis)["fsam_offset_list"];
    if (!list.is_object())
        list = Record::object();
    return list;
}

const InfoData::Record* InfoData::channel_entry(const char* map, double frequency_khz) const
{
    const auto it = document_.find(map);
    if (it == document_.end() || !it->is_object())
        return nullptr;
    const auto entry = it->find(channel_key(frequency_khz));
    return entry == it->end() || !entry->is_object() ? nullptr : &*entry;
}

std::optional<std::pair<double, InfoData::Record>> InfoData::get_phasing_data(double frequency_khz) const
{
    const Record* entry = channel_entry("phasing_data", frequency_khz);
    if (!entry || !entry->contains("phase") || !(*entry)["phase"].is_number())
        return std::nullopt;
    const Record& balance = (*entry)["balance"];
    if (!balance.is_number() && !(balance.is_string() && (balance == "A" || balance == "B")))
        return std::nullopt;
    return std::pair((*entry)["phase"].get<double>(), balance);
}

void InfoData::set_phasing_data(double frequency_khz, double phase, const Record& balance)
{
    object_member("phasing_data")[channel_key(frequency_khz)] = {{"phase", phase}, {"balance", balance}};
}

std::optional<std::pair<InfoData::Record, helpers::DateTime>>
InfoData::get_diversity_measurement(double frequency_khz, const std::string& kind) const
{
    const Record* entry = channel_entry("diversity_measurements", frequency_khz);
    if (!entry)
        return std::nullopt;
    const auto it = entry->find(kind);
    if (it == entry->end() || !it->is_object() || !it->contains("date") || !(*it)["date"].is_string())
        return std::nullopt;
    Record values = *it;
    try {
        const auto date = helpers::string_to_date(values["date"].get<std::string>());
        values.erase("date");
        return std::pair(std::move(values), date);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void InfoData::set_diversity_measurement(double frequency_khz, const std::string& kind, helpers::DateTime date,
                                         const Record& values)
{
    Record record = Record::object();
    for (const auto& [key, value] : values.items())
        if (key != "date")
            record[key] = value;
    record["date"] = helpers::date_to_string(date);
    Record& channel = object_member("diversity_measurements")[channel_key(frequency_khz)];
    if (!channel.is_object())
        channel = Record::object();
    channel[kind] = std::move(record);
}

InfoData::Record InfoData::get_cochannel_settings(double frequency_khz) const
{
    const Record* entry = channel_entry("cochannel_settings", frequency_khz);
    return entry ? *entry : Record();
}

void InfoData::set_cochannel_settings(double frequency_khz, const Record& settings)
{
    Record& map = object_member("cochannel_settings");
    if (settings.is_null())
        map.erase(channel_key(frequency_khz));
    else
        map[channel_key(frequency_khz)] = settings;
    if (map.empty())
        document_.erase("cochannel_settings");
}

// --- carrier views ---

InfoData::Record& InfoData::get_carrierview_datastorage(const std::string& analysis)
{
    Record& storage = analysis_record(analysis)["carrierview_datastorage"];
    if (!storage.is_object())
        storage = Record::object();
    return storage;
}

} // namespace info_data
