#include "analysis/info_data.h"

#include <algorithm>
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

} // namespace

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

} // namespace info_data
