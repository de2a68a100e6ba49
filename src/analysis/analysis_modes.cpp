/*
 * Holds the fixed table of overview modes and answers which of them a given container can show.
 * available combines the container's grid list, the presence of samples and the enabled features;
 * choices then crosses the resulting modes with the channel selections they offer. The Mode
 * pointers handed out refer to the static table, which does not change once built, so they stay
 * valid while the program runs.
 */
#include "analysis/analysis_modes.h"

#include "base/beta_features.h"

#include <map>
#include <stdexcept>

namespace analysis_modes {

const std::vector<Mode>& modes()
{
    // The rows are filled by position, so a field inserted into Mode must be inserted here at the
    // same place. Names have to be unique: the index in get keeps the first of two equal ones.
    static const std::vector<Mode> table = {
        {"analysis_10k", "MW 10kHz channel analysis", "orl", 10, "_AnalysisInterface10kHighRes", true, std::nullopt, false},
        {"analysis_9k", "MW 9kHz channel analysis", "orl", 9, "_AnalysisInterface9kHighRes", true, std::nullopt, false},
        {"analysis_10k_cc", "MW 10kHz strongest carrier analysis", "derived", 10, "_AnalysisInterface10kCarrierCount",
         true, beta_features::MW_CARRIERS, false},
        {"analysis_9k_cc", "MW 9kHz strongest carrier analysis", "derived", 9, "_AnalysisInterface9kCarrierCount", true,
         beta_features::MW_CARRIERS, false},
        {"analysis_5k", "SW 5kHz channel analysis", "orl", std::nullopt, "_AnalysisInterface5kHighRes", true, std::nullopt, false},
        {"analysis_1k", "SW 1kHz channel analysis", "orl", std::nullopt, "_AnalysisInterface1kHighRes", true, std::nullopt, false},
        {"analysis_fm", "VHF channel analysis", "orl", std::nullopt, "_AnalysisInterfaceFMHighRes", true, std::nullopt, false},
        {std::string(SPECTRUM), "Spectrum", "adhoc", std::nullopt, "_SpectrumInterface", false, std::nullopt, true},
    };
    return table;
}

const Mode* get(std::string_view name)
{
    // std::less<> allows a lookup by string_view without building a string. The index points into
    // the vector of modes(), which therefore must not grow or be reordered.
    static const std::map<std::string, const Mode*, std::less<>> by_name = [] {
        std::map<std::string, const Mode*, std::less<>> m;
        for (const Mode& mode : modes())
            m.emplace(mode.name, &mode);
        return m;
    }();
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

bool has_samples(const data_container::DataContainer& data_container,
                 const std::optional<recording_files::RecordingFiles>& recording)
{
    // A missing or zero sampling rate settles the answer before the recording's files are
    // consulted.
    if (!data_container.sampling_rate_hz || *data_container.sampling_rate_hz == 0)
        return false;
    if (!recording)
        return recording_files::has_samples(recording_files::of_container(&data_container));
    return recording_files::has_samples(recording);
}

std::vector<const Mode*> available(const data_container::DataContainer& data_container,
                                   const std::optional<recording_files::RecordingFiles>& recording)
{
    // A container listing analysis_10k and analysis_10k_cc, with samples and the MW_CARRIERS
    // feature off, yields analysis_10k and the spectrum. Listed names that the table does not know
    // are dropped silently.
    std::vector<const Mode*> found;
    for (const std::string& name : data_container.analysis_list)
        if (const Mode* mode = get(name))
            found.push_back(mode);
    if (has_samples(data_container, recording))
        for (const Mode& mode : modes())
            if (mode.source == "adhoc")
                found.push_back(&mode);
    std::vector<const Mode*> shown;
    for (const Mode* mode : found)
        if (!mode->beta || beta_features::enabled(*mode->beta))
            shown.push_back(mode);
    return shown;
}

bool is_available(std::string_view name, const data_container::DataContainer& data_container,
                  const std::optional<recording_files::RecordingFiles>& recording)
{
    for (const Mode* mode : available(data_container, recording))
        if (mode->name == name)
            return true;
    return false;
}

std::vector<std::string> channel_selections(const data_container::DataContainer& data_container, std::string_view name)
{
    // The result is never empty, which channel_selection relies on when it falls back to the first
    // item. A dual-channel container narrowed to "b" offers just "b", plus "combined" if the mode
    // has it.
    if (data_container.num_iq_channels != 2)
        return {"a"};
    std::vector<std::string> selections;
    if (data_container.iq_channel_selection.size() == 2)
        selections = {"ab", "a", "b"};
    else
        selections = {data_container.iq_channel_selection};
    if (const Mode* mode = get(name); mode && mode->combined)
        selections.emplace_back(COMBINED);
    return selections;
}

std::string channel_selection(const data_container::DataContainer& data_container, std::string_view name,
                              std::string_view selection)
{
    const std::vector<std::string> offered = channel_selections(data_container, name);
    for (const std::string& s : offered)
        if (s == selection)
            return s;
    return offered.front();
}

const std::string& channel_title(std::string_view selection)
{
    // choices looks up a title for each selection of a dual-channel container, so a selection
    // added to channel_selections needs an entry here, or choices throws.
    static const std::map<std::string, std::string, std::less<>> titles = {
        {"ab", "Channel 1 and 2"}, {"a", "Channel 1"}, {"b", "Channel 2"}, {std::string(COMBINED), "Combined"}};
    const auto it = titles.find(selection);
    if (it == titles.end())
        throw std::out_of_range("no IQ channel selection '" + std::string(selection) + "'");
    return it->second;
}

std::vector<Choice> choices(const data_container::DataContainer& data_container, bool remote,
                            const std::optional<recording_files::RecordingFiles>& recording)
{
    std::vector<Choice> result;
    for (const Mode* mode : available(data_container, recording)) {
        if (remote && !mode->remote)
            continue;
        // With both channels stored, analysis_5k gives three entries, the first reading "SW 5kHz
        // channel analysis - Channel 1 and 2". With a single channel the title stands alone and
        // the selection is "a".
        for (const std::string& selection : channel_selections(data_container, mode->name)) {
            std::string text = mode->title;
            if (data_container.num_iq_channels == 2)
                text += " - " + channel_title(selection);
            result.push_back({mode->name, selection, std::move(text)});
        }
    }
    return result;
}

} // namespace analysis_modes
