#include "livedialog/dialog_live_presets.h"

#include "base/helpers_text.h"
#include "base/user_text.h"
#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_overview.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "runtime/clock.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace dialog_live_presets {

using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::make_label;
using dialog_live_common::ROW_HEIGHT;
using dialog_live_common::SECTION_GAP;
using dialog_panel_base::ColorBoxLayout;
using dialog_panel_base::ColorLabel;
using dialog_panel_settings::add_with_hint;
using gui::dp;

namespace {

const std::pair<const char*, double> COLUMNS[] = {{"Preset", 0.26},     {"SDR", 0.13},         {"Range (MHz)", 0.19},
                                                  {"Analysis", 0.19},   {"Calibration", 0.23}};
const QColor LOADED_COLOR = QColor::fromRgbF(0.55f, 0.9f, 0.55f, 1.0f);
const QColor UNSUPPORTED_COLOR = QColor::fromRgbF(1.0f, 0.6f, 0.35f, 1.0f);

QLabel* make_cell(const std::string& text, const std::string& font_name = {}, const QColor* color = nullptr)
{
    auto* cell = new gui::ElidedLabel(QString::fromStdString(text), dp(5));
    dialog_live_common::set_font_file(cell, font_name);
    if (color) {
        QPalette palette = cell->palette();
        palette.setColor(QPalette::WindowText, *color);
        cell->setPalette(palette);
        QFont font = cell->font();
        font.setBold(true);
        cell->setFont(font);
    }
    return cell;
}

QPushButton* make_button(const char* text, std::function<void()> on_press, bool disabled = false)
{
    auto* b = new QPushButton(text);
    b->setFixedWidth(dp(BUTTON_WIDTH));
    b->setEnabled(!disabled);
    QObject::connect(b, &QPushButton::clicked, b, [on_press = std::move(on_press)] { on_press(); });
    return b;
}

// Writes the presets file; a failed write leaves the stored presets as they were.
bool written(const std::function<void()>& write)
{
    try {
        write();
        return true;
    } catch (const std::system_error& e) {
        query_dialog::dialog_ok(SAVE_TITLE, std::string("The presets file could not be written: ") + e.what());
        return false;
    }
}

}  // namespace

PresetNameDialog::PresetNameDialog(const std::string& name, std::function<void(const std::string&)> on_save)
    : ti_name(new QLineEdit)
    , on_save_(std::move(on_save))
    , focus_(ti_name)
{
    auto* box = gui::vbox(this, dp(10));
    box->setContentsMargins(dp(10), dp(10), dp(10), dp(10));
    auto* row = gui::hbox(nullptr, dp(CELL_SPACING));
    add_with_hint(row, make_label("Preset Name:"), 0.3);
    dialog_live_common::set_font_file(ti_name, osapi_fontname::get_local_text_font());
    text_fields::set_whole_text(ti_name, QString::fromStdString(name));
    text_fields::tell_cut(ti_name, "Preset Name", SAVE_TITLE);
    add_with_hint(row, ti_name, 0.7);
    auto* holder = new QWidget;
    holder->setLayout(row);
    gui::add_fixed_height(box, holder, dp(ROW_HEIGHT));
    box->addWidget(make_label("Stores SDR Device, Frequency, Input and SDR Calibration under this name."), 1);
    auto* buttons = new QWidget;
    auto* button_row = gui::hbox(buttons, dp(10));
    auto* cancel = new QPushButton("Cancel");
    auto* save = new QPushButton("Save Preset");
    button_row->addWidget(cancel, 1);
    button_row->addWidget(save, 1);
    gui::add_fixed_height(box, buttons, dp(ROW_HEIGHT));
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(save, &QPushButton::clicked, this, [this] { on_ok(); });
    connect(ti_name, &QLineEdit::returnPressed, this, [this] { on_ok(); });
}

void PresetNameDialog::open()
{
    popup_ = new gui::Popup(SAVE_TITLE, this, QSize(600, 240));
    popup_->set_auto_dismiss(false);
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    popup_->open();
    focus_.schedule_step(0.05);
}

void PresetNameDialog::dismiss()
{
    focus_.stop();
    if (popup_)
        popup_->dismiss();
    popup_ = nullptr;
}

void PresetNameDialog::on_ok()
{
    const std::string name = sdr_device_module::strip(ti_name->text().toStdString());
    if (name.empty()) {
        query_dialog::dialog_ok(SAVE_TITLE, "The preset needs a name.");
        return;
    }
    const auto stored = sdr_presets::find_preset(name);
    if (!stored) {
        store(name);
        return;
    }
    const std::string stored_name = stored->value(sdr_presets::NAME_KEY, name);
    QPointer<PresetNameDialog> self(this);
    query_dialog::dialog_choice2(SAVE_TITLE,
                                 "A preset named " + user_text::quoted(stored_name) +
                                     " already exists.\n\nSaving replaces what it holds with the current settings.",
                                 {"Keep the stored preset", {}}, {"Replace it", [self, stored_name] {
                                      if (self)
                                          self->store(stored_name);
                                  }});
}

void PresetNameDialog::store(const std::string& name)
{
    auto on_save = on_save_;
    dismiss();
    on_save(name);
}

PanelLivePresets::PanelLivePresets(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

void PanelLivePresets::build()
{
    presets = sdr_presets::get_presets();
    add_heading("Configuration Presets");
    auto* headings = new QWidget;
    auto* heading_row = gui::hbox(headings, dp(CELL_SPACING));
    heading_row->setContentsMargins(dp(dialog_panel_settings::ROW_PADDING[0]), 0,
                                    dp(dialog_panel_settings::ROW_PADDING[0]), 0);
    for (const auto& [title, width] : COLUMNS)
        add_with_hint(heading_row, new ColorLabel(title), width);
    gui::add_space(heading_row, dp(2 * BUTTON_WIDTH + CELL_SPACING));
    gui::add_fixed_height(box(), headings, dp(HEADING_HEIGHT));

    auto* scroll = new QScrollArea;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    list_space_ = new QGridLayout(list);
    list_space_->setContentsMargins(0, 0, 0, 0);
    list_space_->setSpacing(dp(dialog_panel_settings::ROW_SPACING));
    list_space_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list);
    box()->addWidget(scroll, 1);
    fill_list();

    QBoxLayout* save_row = add_row(std::nullopt);
    save_row->addStretch(1);
    auto* save = new QPushButton(SAVE_BUTTON_TEXT);
    save->setObjectName("save");
    save->setFixedWidth(dp(SAVE_BUTTON_WIDTH));
    connect(save, &QPushButton::clicked, this, [this] { on_save(); });
    save_row->addWidget(save);
    gui::add_space(box(), dp(SECTION_GAP));
    auto* session = dialog_live_overview::make_session_button(dialog());
    session->setObjectName("session");
    box()->addWidget(session);
}

void PanelLivePresets::fill_list()
{
    gui::clear_layout(list_space_);
    if (presets.empty()) {
        auto* note = make_label(EMPTY_NOTE);
        note->setObjectName("empty_note");
        note->setFixedHeight(dp(ROW_HEIGHT));
        list_space_->addWidget(note, 0, 0);
        return;
    }
    int index = 0;
    for (const auto& preset : presets)
        list_space_->addWidget(make_row(preset), index++, 0);
}

QWidget* PanelLivePresets::make_row(const sdr_presets::Preset& preset)
{
    const std::string name = preset.value(sdr_presets::NAME_KEY, std::string());
    const bool supported = sdr_presets::is_supported(preset);
    auto* row = new ColorBoxLayout(Qt::Horizontal);
    row->setFixedHeight(dp(ROW_HEIGHT));
    row->box()->setContentsMargins(dp(dialog_panel_settings::ROW_PADDING[0]), dp(dialog_panel_settings::ROW_PADDING[1]),
                                   dp(dialog_panel_settings::ROW_PADDING[0]), dp(dialog_panel_settings::ROW_PADDING[1]));
    row->box()->setSpacing(dp(CELL_SPACING));
    add_with_hint(row->box(),
                  make_cell(name, osapi_fontname::get_local_text_font(), is_loaded(name) ? &LOADED_COLOR : nullptr),
                  COLUMNS[0].second);
    const auto values = sdr_presets::summary(preset);
    for (std::size_t i = 0; i < values.size(); ++i)
        add_with_hint(row->box(), make_cell(values[i], {}, i == 0 && !supported ? &UNSUPPORTED_COLOR : nullptr),
                      COLUMNS[i + 1].second);
    row->box()->addWidget(make_button(LOAD_BUTTON_TEXT, [this, preset] { on_load(preset); }, !supported));
    row->box()->addWidget(make_button(DELETE_BUTTON_TEXT, [this, preset] { on_delete(preset); }));
    return row;
}

bool PanelLivePresets::is_loaded(const std::string& name) const
{
    return helpers::lower(name) == helpers::lower(sdr_device_module::strip(dialog()->preset_name));
}

void PanelLivePresets::reload()
{
    presets = sdr_presets::get_presets();
    fill_list();
}

void PanelLivePresets::on_load(const sdr_presets::Preset& preset)
{
    dialog()->apply_preset(preset);
    Clock::instance().schedule_once([this](double) { fill_list(); }, 0, this);
}

void PanelLivePresets::on_save()
{
    const std::string name =
        sdr_presets::name_for_saving(dialog()->preset_name, dialog()->device_key, dialog()->settings, presets);
    QPointer<PanelLivePresets> self(this);
    auto* popup = new PresetNameDialog(name, [self](const std::string& chosen) {
        if (self)
            self->save_preset(chosen);
    });
    popup->open();
}

void PanelLivePresets::save_preset(const std::string& name)
{
    if (!written([&] { sdr_presets::save_preset(name, dialog()->device_key, dialog()->settings); }))
        return;
    dialog()->preset_name = name;
    reload();
}

void PanelLivePresets::on_delete(const sdr_presets::Preset& preset)
{
    const std::string name = preset.value(sdr_presets::NAME_KEY, std::string());
    QPointer<PanelLivePresets> self(this);
    query_dialog::dialog_choice2(
        DELETE_TITLE,
        "Really delete the preset " + user_text::quoted(name) +
            "?\n\nThe settings it holds are not changed - only the preset is removed.",
        {"Keep the preset", {}}, {"Delete the preset", [self, name] {
             if (self)
                 self->delete_preset(name);
         }});
}

void PanelLivePresets::delete_preset(const std::string& name)
{
    if (!written([&] { sdr_presets::delete_preset(name); }))
        return;
    if (is_loaded(name))
        dialog()->preset_name.clear();
    reload();
}

}  // namespace dialog_live_presets
