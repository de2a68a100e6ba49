/*
 * Keeps one frequency band in step across four entries: centre, width, start and end. A change to
 * centre or width goes through show_edges, which writes the two edges; typing in an edge goes
 * through show_center, which picks a width covering the band and writes the other three. syncing_
 * is set while fields are written, so that their change signals do not start another round. Typed
 * text is parsed by read_number, and panel_closing stores the result. When the module is tuned by
 * its source, the entry fields stay null and labels take their place.
 */
#include "livedialog/dialog_live_frequency.h"

#include "base/user_text.h"

#include "base/helpers_text.h"
#include "analysis/analysis_options.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace dialog_live_frequency {

using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::make_label;
using dialog_live_common::Options;
using dialog_live_common::Settings;
using dialog_panel_settings::add_with_hint;

namespace {

// The grammar of a typed number: sign, digits with at most one point and one
// digit at least, an optional exponent; or inf, infinity, nan.
std::optional<double> read_number(const std::string& raw)
{
    // The text is checked by hand before strtod sees it, because strtod alone would also take
    // hexadecimal and stop quietly at trailing text such as the unit in "100 MHz".
    const std::string s = sdr_device_module::strip(raw);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // The word is compared after the sign has been skipped, so "-inf" and "+Infinity" are read
    // too.
    const std::string word = helpers::lower(s.substr(i));
    if (word == "inf" || word == "infinity")
        return negative ? -INFINITY : INFINITY;
    if (word == "nan")
        return NAN;
    std::size_t digits = 0, points = 0;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i])))
            ++digits;
        else if (s[i] == '.' && points == 0)
            ++points;
        else
            break;
    }
    // "5." and ".5" pass with one digit each; an empty text, a lone sign or a lone point ends
    // here.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t first = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        // An exponent without digits, as in "1e" or "1e+" halfway through typing, makes the whole
        // text unreadable instead of counting as 1.
        if (j == first)
            return std::nullopt;
        i = j;
    }
    if (i != s.size())
        return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

// Settings may hold a number or the text that number_value kept, so both forms are read. Other
// kinds, null included, give none.
std::optional<double> as_number(const Value& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return read_number(value.get<std::string>());
    return std::nullopt;
}

// A stored text that is no number is put back in the field as it was typed, so it can be corrected
// there.
std::string opening_text(const Value& value, bool width)
{
    if (const auto v = as_number(value))
        return width ? fmt::format("{:.1f}", *v) : mhz(*v);
    return dialog_live_common::field_text(value);
}

}  // namespace

Value number_value(const std::string& text)
{
    // An exponent too large for a double, as in "1e999", is read as infinity and therefore stays
    // text, just like a typed "inf".
    if (const auto v = read_number(text); v && std::isfinite(*v))
        return *v;
    return sdr_device_module::strip(text);
}

std::string mhz(double value)
{
    if (!std::isfinite(value))
        return fmt::format("{}", value);
    // The fixed six decimals guarantee a point, so the trimming loop stops there and cannot eat
    // zeros of the whole part: "100.000000" becomes "100." and then "100".
    std::string text = fmt::format("{:.6f}", value);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

std::optional<double> nearest(const std::vector<sdr_device_module::Bandwidth>& bandwidths, const Value& value)
{
    const auto v = as_number(value);
    if (!v || bandwidths.empty())
        return std::nullopt;
    // Distances to infinity or NaN cannot rank the rows, so the first one is taken.
    if (!std::isfinite(*v))
        return bandwidths.front().mhz;
    return sdr_device_module::nearest_mhz(bandwidths, *v);
}

double recorded_bandwidth(double bandwidth)
{
    // Formatting rounds the exact binary value. 0.35 is stored slightly below 0.35 and gives 0.3,
    // whereas multiplying by ten first would yield exactly 3.5 and could round up to 0.4.
    return std::stod(fmt::format("{:.1f}", bandwidth));
}

PanelLiveFrequency::PanelLiveFrequency(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

void PanelLiveFrequency::build()
{
    add_heading("Frequency");
    if (module && module->TUNED_BY_SOURCE)
        add_source_band();
    else
        add_band_entries();
    add_analysis();
}

void PanelLiveFrequency::add_source_band()
{
    const auto summary = module->source_summary(get_settings());
    if (summary.error) {
        // The error may span several lines; they are joined with spaces so that the note reads as
        // one line.
        std::string text = *summary.error;
        std::replace(text.begin(), text.end(), '\n', ' ');
        add_note(text);
        return;
    }
    // The summary can carry more rows than belong on this page, so they are picked by title, and a
    // row missing from the summary is simply not shown.
    for (const auto& [title, value] : summary.rows) {
        if (title != "Center Frequency" && title != "Bandwidth" && title != "Recording")
            continue;
        QBoxLayout* row = add_row(title + ":");
        auto* label = make_label(title == "Recording" ? user_text::in_line(value) : value);
        label->setObjectName(QString::fromStdString(title));
        dialog_live_common::set_font_file(label, osapi_fontname::get_local_text_font());
        add_with_hint(row, label, 1.0);
    }
    add_note("Read from the recording. Retune the recording program to change them.");
}

void PanelLiveFrequency::add_band_entries()
{
    QBoxLayout* row = add_row("Center Frequency (MHz):");
    ti_center_frequency = add_text_input(row, opening_text(get_setting("center_frequency_mhz", 0.0), false), 0.3);
    // A limit that is absent or zero leaves the hint empty.
    const auto max_mhz = module ? module->CENTER_FREQUENCY_MAX_MHZ : std::nullopt;
    add_with_hint(row, make_label(max_mhz && *max_mhz ? "  0 - " + fmt::format("{:g}", *max_mhz) + " MHz" : ""), 0.7);
    if (module && !module->BANDWIDTHS.empty()) {
        Options options;
        for (const auto& b : module->BANDWIDTHS)
            options.emplace_back(b.mhz, b.title);
        // The stored width need not be one of this module's rows, so the closest row is
        // preselected. With nothing stored the value is 0.0, which picks the row nearest zero; an
        // unreadable text passes null as the selection.
        const auto down = nearest(module->BANDWIDTHS, get_setting("bandwidth_mhz", 0.0));
        bandwidth_group = add_toggle_grid("Bandwidth:", options, down ? Value(*down) : Value(nullptr), 5,
                                          [this](const Value&) {
                                              show_edges();
                                              show_device_notes();
                                          });
    } else {
        // Without a list of widths the width is typed freely. Exactly one of bandwidth_group and
        // ti_bandwidth is set from here on, and the other methods tell the two cases apart by
        // that.
        row = add_row("Bandwidth (MHz):");
        ti_bandwidth = add_text_input(row, opening_text(get_setting("bandwidth_mhz", 0.0), true), 0.3);
        const auto min_mhz = module ? module->BANDWIDTH_MIN_MHZ : std::nullopt;
        add_with_hint(row, make_label(min_mhz && *min_mhz ? "  at least " + fmt::format("{:g}", *min_mhz) + " MHz" : ""),
                      0.7);
    }
    // The edges are computed from the centre and width entries, and the notes read those entries
    // as well, so both come after them.
    add_edges();
    add_device_notes();
}

void PanelLiveFrequency::add_edges()
{
    QBoxLayout* row = add_row("Start / End (MHz):");
    ti_start_frequency = add_text_input(row, "", 0.3);
    add_with_hint(row, make_label("  to"), 0.1);
    ti_end_frequency = add_text_input(row, "", 0.3);
    add_with_hint(row, make_label(""), 0.3);
    // The edges are filled before the signals are connected, so opening the page does not count as
    // typing.
    show_edges();
    connect(ti_center_frequency, &QLineEdit::textChanged, this, [this] { on_center_text(); });
    if (ti_bandwidth)
        connect(ti_bandwidth, &QLineEdit::textChanged, this, [this] { on_center_text(); });
    for (QLineEdit* edge : {ti_start_frequency, ti_end_frequency}) {
        connect(edge, &QLineEdit::textChanged, this, [this, edge] { on_edge_text(edge); });
        edge->installEventFilter(this);
    }
}

bool PanelLiveFrequency::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving an edge field ends its edit. The event is then passed on, since the field itself
    // still has to handle the loss of focus.
    if (event->type() == QEvent::FocusOut && (watched == ti_start_frequency || watched == ti_end_frequency))
        on_edge_left(static_cast<QLineEdit*>(watched));
    return LivePanel::eventFilter(watched, event);
}

// A typed width is rounded to a tenth just as panel_closing stores it, so the edges show the band
// that will be saved. None means no selection or an unreadable text.
std::optional<double> PanelLiveFrequency::width_shown() const
{
    if (bandwidth_group)
        return as_number(bandwidth_group->selected());
    const auto width = read_number(ti_bandwidth->text().toStdString());
    return width ? std::optional<double>(recorded_bandwidth(*width)) : std::nullopt;
}

// Finds the width to use for a wanted span. From a list it is the smallest that is wide enough, or
// the largest if none is; typed freely it is the span rounded up to a tenth, not below the
// module's minimum or 0.1. A zero or negative span therefore gives the smallest width.
double PanelLiveFrequency::covering_bandwidth(double width) const
{
    // Absorbs floating point noise in the difference of two edges: 2.4000000000000057 would
    // otherwise be rounded up to 2.5, or miss a listed 2.4.
    width -= 0.000001;
    if (bandwidth_group) {
        std::vector<double> rates;
        for (const auto& b : module->BANDWIDTHS)
            rates.push_back(b.mhz);
        // The rows are not assumed to be in ascending order, and the search below needs them so.
        // The list is not empty, as bandwidth_group is only built from at least one row.
        std::sort(rates.begin(), rates.end());
        for (double r : rates)
            if (r >= width)
                return r;
        return rates.back();
    }
    const double minimum = std::max(module ? module->BANDWIDTH_MIN_MHZ.value_or(0.0) : 0.0, 0.1);
    return std::max(recorded_bandwidth(std::ceil(width * 10) / 10), minimum);
}

void PanelLiveFrequency::show_edges()
{
    const auto centre = read_number(ti_center_frequency->text().toStdString());
    const auto width = width_shown();
    // While centre or width is unreadable, for instance half typed, the edges keep their last
    // values.
    if (!centre || !width)
        return;
    syncing_ = true;
    ti_start_frequency->setText(QString::fromStdString(mhz(*centre - *width / 2)));
    ti_end_frequency->setText(QString::fromStdString(mhz(*centre + *width / 2)));
    syncing_ = false;
}

// Takes the typed edge as fixed and measures the span to anchor_, not to the other field, which
// this method itself rewrites. With listed widths 2.4 and 10, a start of 99 and an anchor of 101
// span 2, so 2.4 is chosen, the centre becomes 100.2 and the end 101.4.
void PanelLiveFrequency::show_center(QLineEdit* edited)
{
    const auto typed = read_number(edited->text().toStdString());
    if (!typed)
        return;
    const auto other = as_number(anchor_);
    const bool start = edited == ti_start_frequency;
    // With no readable anchor the span counts as 0, which leads to the smallest width.
    const double width = other ? (start ? *other - *typed : *typed - *other) : 0;
    const double bandwidth = covering_bandwidth(width);
    const double centre = start ? *typed + bandwidth / 2 : *typed - bandwidth / 2;
    syncing_ = true;
    ti_center_frequency->setText(QString::fromStdString(mhz(centre)));
    if (bandwidth_group)
        bandwidth_group->select(bandwidth);
    else
        ti_bandwidth->setText(QString::fromStdString(mhz(bandwidth)));
    (start ? ti_end_frequency : ti_start_frequency)
        ->setText(QString::fromStdString(mhz(start ? *typed + bandwidth : *typed - bandwidth)));
    syncing_ = false;
}

void PanelLiveFrequency::on_center_text()
{
    if (syncing_)
        return;
    show_edges();
    show_device_notes();
}

void PanelLiveFrequency::on_edge_text(QLineEdit* instance)
{
    if (syncing_)
        return;
    // The opposite edge is remembered once, at the first change of an edit. Typing "99" passes
    // through "9", which can already move the other field far away; measuring from the moved value
    // would give the wrong span on the next key.
    if (editing_ != instance) {
        editing_ = instance;
        QLineEdit* other = instance == ti_start_frequency ? ti_end_frequency : ti_start_frequency;
        const auto v = read_number(other->text().toStdString());
        anchor_ = v ? Value(*v) : Value(nullptr);
    }
    show_center(instance);
    show_device_notes();
}

void PanelLiveFrequency::on_edge_left(QLineEdit* instance)
{
    // Forgetting the edited field makes the next change take a fresh anchor. The redraw then
    // replaces what was typed with the edge that follows from centre and width, which also clears
    // an unreadable entry if those two can be read.
    if (editing_ == instance)
        editing_ = nullptr;
    show_edges();
}

// Lays the unsaved entries over the settings, so the notes speak of the band on screen. Needs the
// fields made by add_band_entries and must not be called for a module tuned by its source.
Settings PanelLiveFrequency::edited_settings() const
{
    Settings edits = Settings::object();
    edits["center_frequency_mhz"] = number_value(ti_center_frequency->text().toStdString());
    edits["bandwidth_mhz"] =
        bandwidth_group ? bandwidth_group->selected() : number_value(ti_bandwidth->text().toStdString());
    return get_settings(edits);
}

void PanelLiveFrequency::add_device_notes()
{
    if (!module)
        return;
    for (const auto& text : module->frequency_notes(edited_settings())) {
        auto* note = add_note(text);
        // The height is fixed for NOTE_LINES lines, so a remark that grows or shrinks during
        // typing does not shift the rows below.
        note->setFixedHeight(gui::dp(HEADING_HEIGHT * NOTE_LINES));
        notes.push_back(note);
    }
}

void PanelLiveFrequency::show_device_notes()
{
    if (!module || notes.empty())
        return;
    const auto texts = module->frequency_notes(edited_settings());
    // Labels are reused rather than rebuilt on each key press; the smaller count keeps the index
    // inside both lists.
    for (std::size_t i = 0; i < std::min(texts.size(), notes.size()); ++i)
        notes[i]->setText(QString::fromStdString(texts[i]));
}

void PanelLiveFrequency::add_analysis()
{
    if (!module || module->ANALYSIS_TYPES.empty())
        return;
    add_heading("Analysis");
    // With nothing stored, the module's first type is selected, and closing the page then stores
    // it.
    std::string selected = dialog_live_common::field_text(get_setting("analysis_type", ""));
    if (selected.empty())
        selected = module->ANALYSIS_TYPES.front().key;
    Options options;
    for (const auto& a : module->ANALYSIS_TYPES)
        options.emplace_back(a.key, a.title);
    analysis_group = add_toggle_grid("Live Analysis:", options, selected, 3, [this](const Value& value) {
        on_analysis(dialog_live_common::field_text(value));
    });
    // on_analysis uses options_button, which is created in this call.
    add_analysis_options(selected);
}

void PanelLiveFrequency::add_analysis_options(const std::string& selected)
{
    QBoxLayout* row = add_row("Analysis Options:");
    options_button = add_button(row, OPTIONS_BUTTON, [this] { on_analysis_options(); }, 0.3);
    add_with_hint(row, make_label(""), 0.7);
    add_note("  the options the import offers for this analysis, stored once for both");
    show_analysis_options(selected);
}

void PanelLiveFrequency::show_analysis_options(const std::string& selected)
{
    options_button->setEnabled(analysis_options::has_options(selected));
}

void PanelLiveFrequency::on_analysis(const std::string& selected) { show_analysis_options(selected); }

void PanelLiveFrequency::on_analysis_options()
{
    // the import's options of that analysis: what the dialog saves is what
    // the next live session and the next import use
    analysis_options::show_dialog(dialog_live_common::field_text(analysis_group->selected()));
}

void PanelLiveFrequency::panel_closing()
{
    // The fields are null when the band came from the source, and then the stored centre and width
    // are left untouched.
    if (ti_center_frequency) {
        const Value centre = number_value(ti_center_frequency->text().toStdString());
        set_setting("center_frequency_mhz", centre);
        if (bandwidth_group) {
            set_setting("bandwidth_mhz", bandwidth_group->selected());
        } else {
            const Value width = number_value(ti_bandwidth->text().toStdString());
            // Only a number can be rounded; other text is stored as typed.
            set_setting("bandwidth_mhz", width.is_number() ? Value(recorded_bandwidth(width.get<double>())) : width);
        }
    }
    if (analysis_group)
        set_setting("analysis_type", analysis_group->selected());
}

}  // namespace dialog_live_frequency
