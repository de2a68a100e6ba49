/*
 * Shows the form that configures an import, or the default configuration, and turns it into an
 * import record. show_dialog puts an ImportConfigDialog into a popup; its constructor restores the
 * stored choices and ends by selecting an analysis, which refreshes the calibration fields, the
 * dual-channel buttons and the suggested name. Analysis and calibration settings collect in
 * import_parameters_ until on_import hands the whole form to rules::start. Only an accepted form
 * is written to the preferences and passed to the caller, after the popup has been dismissed. The
 * popup and the caller's callback are kept once for the namespace, so a new show_dialog replaces
 * both.
 */
#include "panels/import_config_popup.h"

#include "analysis/analysis_options.h"
#include "base/beta_features.h"
#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "devices/sdr_calibration.h"
#include "os/osapi_fontname.h"
#include "panels/dialog_qth_manager.h"
#include "panels/import_popup_frame.h"
#include "stations/qth_container.h"
#include "ui/dialog_calibration_presets.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace fs = std::filesystem;
namespace rules = dialog_import_config;

namespace import_config_popup {

namespace {

// Becomes null by itself when the popup is deleted, so callback and open_popup never meet a stale
// pointer.
QPointer<gui::Popup> popup_;
Callback dialog_callback_;

constexpr int kLabelWidth = 150;
// The values stored as iq_channel_selection, in the order of the button texts: "ab" is both
// channels, "a" channel 1, "b" channel 2. A recording with one channel uses "-", which is
// deliberately matched by no button.
const char* const kDualChannelMode[] = {"ab", "a", "b"};

// Receives both outcomes from the form. The popup is dismissed first, so the caller's callback can
// open another one; a cancel ends here and the caller is not told.
void callback(const std::string& command, const Record& data)
{
    if (popup_)
        popup_->dismiss();
    if (command == "on_import" && dialog_callback_)
        dialog_callback_(command, data);
}

QLabel* row_label(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setFixedWidth(gui::dp(kLabelWidth));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// A click flips the button's own state, so the click handlers have to set the whole row again.
QPushButton* toggle(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    return button;
}

// A toggle row without a group: the pressed button down, the others up.
void press_only(const std::vector<QPushButton*>& buttons, std::size_t index)
{
    // An index past the end leaves all the buttons up.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(i == index);
}

// Gives the bare name for the length check. " Test.ORL " is trimmed to "Test.ORL", the lower-case
// copy ends in ".orl", and cutting four characters leaves "Test". The case of the name itself is
// kept, and only one suffix is removed.
std::string name_without_suffix(const QString& text)
{
    std::string name = rules::trim(text.toStdString());
    if (helpers::lower(name).ends_with(".orl"))
        name = rules::trim(name.substr(0, name.size() - 4));
    return name;
}

} // namespace

ImportConfigDialog::ImportConfigDialog(const dialog_import_select::ImportSelection& import_selection,
                                       ContentCallback callback_func, bool default_config_mode)
    : default_config_mode_(default_config_mode), import_selection_(import_selection),
      callback_func_(std::move(callback_func)), import_parameters_(preferences::get_pref("import", "parameters"))
{
    // A missing or non-text preference leaves qth_uuid_ unset; the location is then chosen further
    // down.
    const auto stored_uuid = preferences::get_pref("import", "qth_uuid");
    if (stored_uuid.is_string())
        qth_uuid_ = stored_uuid.get<std::string>();

    const QFont local_font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    layout->setSpacing(gui::dp(5));

    // The default configuration belongs to no recording and has no name row, which is why
    // update_name and on_import test ti_name_ for null.
    if (!default_config_mode_) {
        auto* name_row = new QHBoxLayout;
        name_row->addWidget(row_label(tr("Name:")));
        ti_name_ = new QLineEdit;
        ti_name_->setObjectName("ti_name");
        ti_name_->setFont(local_font);
        // textEdited reports only what the user types or pastes. With textChanged, the setText
        // calls in update_name and on_name_edited would run the handler again.
        connect(ti_name_, &QLineEdit::textEdited, this, &ImportConfigDialog::on_name_edited);
        name_row->addWidget(ti_name_, 30);
        auto* suffix = new QLabel(".orl");
        suffix->setFixedWidth(gui::dp(40));
        name_row->addWidget(suffix);
        name_row->addStretch(2);
        layout->addWidget(import_popup_frame::grey_row(name_row, 40));
    }

    auto* qth_row = new QHBoxLayout;
    qth_row->addWidget(row_label(tr("RX QTH:")));
    btn_qth_ = new gui::ElidedButton({}, Qt::ElideRight);
    btn_qth_->setObjectName("btn_qth");
    connect(btn_qth_, &QPushButton::clicked, this, &ImportConfigDialog::on_qth);
    qth_row->addWidget(btn_qth_, 1);
    lbl_qth_hint_ = new QLabel(tr("No receiving location yet: press \"Undefined\" to add yours"));
    lbl_qth_hint_->setObjectName("lbl_qth_hint");
    lbl_qth_hint_->setContentsMargins(gui::dp(10), 0, 0, 0);
    qth_row->addWidget(lbl_qth_hint_, 2);
    layout->addWidget(import_popup_frame::grey_row(qth_row, 40));

    auto* analysis_grid = new QGridLayout;
    analysis_grid->setVerticalSpacing(gui::dp(2));
    analysis_grid->addWidget(row_label(tr("Analysis:")), 0, 0);
    // Rows of method and title pairs; the beta switches decide which of them are offered.
    const auto offered = rules::offered_analyses([](const std::string& f) { return beta_features::enabled(f); });
    for (std::size_t r = 0; r < offered.size(); ++r) {
        auto* line = new QHBoxLayout;
        line->setSpacing(gui::dp(2));
        for (const auto& [method, title] : offered[r]) {
            auto* button = toggle(QString::fromStdString(title));
            button->setObjectName(QString::fromStdString("analysis_" + method));
            // Taken before the button is added, so it is the position in both analysis_list_ and
            // analysis_buttons_, counted across the rows. With three buttons in the first row, the
            // first of the second row gets 3. The two lists must grow together.
            const std::size_t index = analysis_buttons_.size();
            connect(button, &QPushButton::clicked, this, [this, index] { on_select_analysis(index); });
            analysis_list_.push_back(method);
            analysis_buttons_.push_back(button);
            line->addWidget(button, 1);
        }
        analysis_grid->addLayout(line, static_cast<int>(r), 1);
    }
    analysis_grid->setColumnMinimumWidth(0, gui::dp(kLabelWidth));
    layout->addWidget(import_popup_frame::grey_row(analysis_grid, 73));

    auto* options_row = new QHBoxLayout;
    options_row->addWidget(row_label(tr("Analysis Options:")));
    auto* show_options = new QPushButton(tr("Show Options"));
    show_options->setObjectName("btn_show_options");
    connect(show_options, &QPushButton::clicked, this, &ImportConfigDialog::on_analysis_options);
    options_row->addWidget(show_options, 1);
    options_row->addStretch(2);
    layout->addWidget(import_popup_frame::grey_row(options_row, 40));

    auto* dual_row = new QHBoxLayout;
    dual_row->addWidget(row_label(tr("Dual-Channel Mode:")));
    // Must stay in the order of kDualChannelMode, as the same index picks the text and the mode.
    const char* dual_texts[] = {"Analyse Channel 1 and 2", "Analyse Channel 1", "Analyse Channel 2"};
    for (std::size_t i = 0; i < 3; ++i) {
        dual_channel_buttons_[i] = toggle(tr(dual_texts[i]));
        dual_channel_buttons_[i]->setObjectName(QString("btn_dualchannel_") + kDualChannelMode[i]);
        connect(dual_channel_buttons_[i], &QPushButton::clicked, this,
                [this, i] { on_dualchannel(kDualChannelMode[i]); });
        dual_row->addWidget(dual_channel_buttons_[i], 1);
    }
    dual_row->addStretch(1);
    layout->addWidget(import_popup_frame::grey_row(dual_row, 40));

    auto* cal_row = new QHBoxLayout;
    auto* cal_label = new QLabel(tr("SDR Calibration:"));
    cal_label->setFixedWidth(gui::dp(kLabelWidth));
    cal_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cal_row->addWidget(cal_label);
    auto* methods = new QVBoxLayout;
    // The button's position equals the index into METHODS, which on_calibration_method uses to
    // store the method's key.
    for (std::size_t i = 0; i < std::size(sdr_calibration::METHODS); ++i) {
        auto* button = toggle(tr(sdr_calibration::METHODS[i].second));
        button->setObjectName(QString("cal_method_") + sdr_calibration::METHODS[i].first);
        connect(button, &QPushButton::clicked, this, [this, i] { on_calibration_method(i); });
        calibration_method_buttons_.push_back(button);
        methods->addWidget(button);
    }
    auto* methods_box = new QWidget;
    methods_box->setLayout(methods);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->setSpacing(0);
    methods_box->setFixedWidth(gui::dp(200));
    cal_row->addWidget(methods_box);
    cal_row->addStretch(2);
    auto* values = new QGridLayout;
    // Row 1 has no label and separates the preset from the five value fields, which start at row
    // 2.
    const char* labels[] = {"Preset:",
                            "",
                            "Reference 1 (Hz):",
                            "Reference 2 (Hz):",
                            "Clock Deviation:",
                            "Deviation Abs (Hz):",
                            "Deviation Lin (Hz/MHz):"};
    for (int r = 0; r < 7; ++r) {
        auto* label = new QLabel(tr(labels[r]));
        label->setFixedWidth(gui::dp(170));
        values->addWidget(label, r, 0);
    }
    ti_cal_preset_ = new QLineEdit(tr("not set"));
    ti_cal_preset_->setObjectName("ti_cal_preset");
    // The preset changes only through "Select..." and "Clear", which also bring the method and the
    // fields up to date.
    ti_cal_preset_->setReadOnly(true);
    ti_cal_preset_->setFont(local_font);
    values->addWidget(ti_cal_preset_, 0, 1);
    const char* field_ids[] = {"cal_ref1", "cal_ref2", "cal_clockdev", "cal_manual_abs", "cal_manual_lin"};
    for (int i = 0; i < 5; ++i) {
        calibration_fields_[i] = new QLineEdit;
        calibration_fields_[i]->setObjectName(field_ids[i]);
        // Field 0 goes to row 2, "Reference 1 (Hz):", and field 4 to row 6, "Deviation Lin
        // (Hz/MHz):". The fields must keep the order of the labels and of
        // calibration_field_states().
        values->addWidget(calibration_fields_[i], i + 2, 1);
    }
    auto* preset_select = new QPushButton(tr("Select..."));
    preset_select->setObjectName("btn_cal_preset_select");
    connect(preset_select, &QPushButton::clicked, this, [this] {
        dialog_calibration_presets::show_dialog([this](const std::string& name) { on_cal_preset_selected(name); });
    });
    auto* preset_clear = new QPushButton(tr("Clear"));
    preset_clear->setObjectName("btn_cal_preset_clear");
    connect(preset_clear, &QPushButton::clicked, this, &ImportConfigDialog::on_cal_preset_clear);
    auto* preset_buttons = new QHBoxLayout;
    preset_buttons->addWidget(preset_select, 1);
    preset_buttons->addWidget(preset_clear, 1);
    preset_buttons->addStretch(1);
    values->addLayout(preset_buttons, 0, 2);
    values->setColumnStretch(1, 10);
    values->setColumnStretch(2, 12);
    cal_row->addLayout(values, 22);
    layout->addWidget(import_popup_frame::grey_row(cal_row, 220));
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName("btn_cancel");
    auto* start = new QPushButton(default_config_mode_ ? tr("Save Configuration") : tr("Start Import"));
    start->setObjectName("btn_start_import");
    for (QPushButton* b : {cancel, start}) {
        b->setFixedHeight(gui::dp(40));
        buttons->addWidget(b, 1);
    }
    connect(cancel, &QPushButton::clicked, this, &ImportConfigDialog::on_cancel);
    connect(start, &QPushButton::clicked, this, &ImportConfigDialog::on_import);
    layout->addLayout(buttons);

    auto& store = qth_container::get_qth_container();
    // The stored location may have been deleted since. The first one in the list then takes its
    // place, and with an empty list the button reads "Undefined" and the hint stays.
    const qth_container::QthEntry* location = store.get_entry(qth_uuid_);
    if (!location && !store.qth_list.empty())
        location = &store.qth_list.front();
    btn_qth_->set_full_text(location ? QString::fromStdString(location->name) : tr("Undefined"));
    // Follows what the button shows, so on_import looks up the same location that the user sees.
    qth_uuid_ = location ? location->uuid : std::nullopt;
    if (location)
        lbl_qth_hint_->clear();

    // Done before the scan below, which takes these settings. Indexing also turns a null parameter
    // record into an object, which the value() call further down needs.
    if (!import_parameters_["advanced_settings"].is_object())
        import_parameters_["advanced_settings"] = import_constants::import_advanced_settings();
    // Only a real import has files to scan. If the scan gives no recordings, the name field is
    // disabled and update_name suggests nothing.
    if (!default_config_mode_) {
        recordings_ =
            import_generator::scan_recordings(import_selection_.path_list, import_parameters_["advanced_settings"])
                .first;
        ti_name_->setEnabled(recordings_.has_value());
    }

    const auto stored_method = import_parameters_.value("import_method", Record());
    selected_analysis_ = rules::first_analysis(
        stored_method.is_string() ? std::optional<std::string>(stored_method.get<std::string>()) : std::nullopt,
        import_selection_.broadcast_band, default_config_mode_, offered);
    const auto it = std::find(analysis_list_.begin(), analysis_list_.end(), selected_analysis_);
    // A method that is not among the offered ones falls back to the first button. This call also
    // fills the calibration fields, the dual-channel row and the name, so it comes after
    // everything they read.
    on_select_analysis(it == analysis_list_.end() ? 0 : static_cast<std::size_t>(it - analysis_list_.begin()));
}

// Switches the form to another analysis. selected_analysis_ is set before the refreshing calls,
// since the suggested name and the default parameters depend on it.
void ImportConfigDialog::on_select_analysis(std::size_t index)
{
    // Also covers the constructor's call with index 0 when no analysis is offered.
    if (index >= analysis_buttons_.size())
        return;
    press_only(analysis_buttons_, index);
    selected_analysis_ = analysis_list_[index];
    // Defaults are filled in only where no record exists yet, so settings that are already there
    // are kept.
    if (!analysis_parameters().is_object())
        analysis_parameters() = rules::complete_parameters(selected_analysis_, Record::object());
    on_change_calibration();
    update_calibration_buttons();
    on_update_dualchannel_buttons();
    update_name();
}

void ImportConfigDialog::on_calibration_method(std::size_t index)
{
    press_only(calibration_method_buttons_, index);
    analysis_parameters()["calibration_method"] = sdr_calibration::METHODS[index].first;
    on_change_calibration();
}

void ImportConfigDialog::on_change_calibration()
{
    // The states decide both the text and whether a field can be edited, so this runs after each
    // change of analysis, method or preset.
    const auto states = rules::calibration_field_states(analysis_parameters());
    for (std::size_t i = 0; i < calibration_fields_.size(); ++i) {
        calibration_fields_[i]->setText(QString::fromStdString(states[i].text));
        calibration_fields_[i]->setEnabled(states[i].enabled);
    }
    // A missing key and a null both fail the is_string test and show as "not set".
    const Record preset = analysis_parameters().value("calibration_preset_name", Record());
    ti_cal_preset_->setText(preset.is_string() ? QString::fromStdString(preset.get<std::string>()) : tr("not set"));
}

// While a preset is named, its method applies and the buttons are locked, though the method in use
// stays pressed. Clearing the preset unlocks them.
void ImportConfigDialog::update_calibration_buttons()
{
    const bool preset_active = !analysis_parameters().value("calibration_preset_name", Record()).is_null();
    for (QPushButton* button : calibration_method_buttons_)
        button->setEnabled(!preset_active);
    press_only(calibration_method_buttons_, rules::calibration_method_index(analysis_parameters()));
}

// Takes over a calibration preset. The name and values go into the parameters first, because the
// two refreshing calls read them from there.
void ImportConfigDialog::on_cal_preset_selected(const std::string& name)
{
    Record& parameters = analysis_parameters();
    parameters["calibration_preset_name"] = name;
    // If no data is found under the name, the name is still set and the calibration values stay as
    // they were.
    if (const auto preset = dialog_calibration_presets::get_data(name))
        for (const char* key : {"calibration_method", "calibration_reference1_hz", "calibration_reference2_hz",
                                "calibration_sdr_clock_deviation"})
            parameters[key] = (*preset)[key];
    on_change_calibration();
    update_calibration_buttons();
    rules::propagate_calibration_settings(import_parameters_, selected_analysis_);
}

void ImportConfigDialog::on_cal_preset_clear()
{
    // Only the name is removed. The values copied from the preset stay and become the starting
    // point for manual changes.
    analysis_parameters()["calibration_preset_name"] = nullptr;
    on_change_calibration();
    update_calibration_buttons();
    rules::propagate_calibration_settings(import_parameters_, selected_analysis_);
}

// Suggests a name from the recordings and the analysis settings without overwriting one the user
// has typed.
void ImportConfigDialog::update_name()
{
    if (!recordings_ || !ti_name_)
        return;
    const std::string name =
        rules::default_name(*recordings_, rules::complete_parameters(selected_analysis_, analysis_parameters()));
    // An empty field, or one still holding the last suggestion, counts as untouched. If "A" was
    // suggested and is still there, a new suggestion "B" replaces it; if the user typed "Mine", it
    // stays.
    if (ti_name_->text().isEmpty() || (default_name_ && ti_name_->text().toStdString() == *default_name_)) {
        ti_name_->setText(QString::fromStdString(name));
        accepted_name_ = ti_name_->text();
    }
    // Remembered even when the field was left alone, so typing exactly this suggestion makes the
    // field follow later ones again.
    default_name_ = name;
}

void ImportConfigDialog::on_name_edited(const QString& text)
{
    // A message comes back only when the name is refused. The field then returns to the last
    // accepted text, so a paste that is too long is undone as a whole.
    if (const auto message = rules::name_length_message(name_without_suffix(text))) {
        ti_name_->setText(accepted_name_);
        query_dialog::dialog_ok("Analysis File Name", *message);
        return;
    }
    accepted_name_ = text;
}

void ImportConfigDialog::on_qth()
{
    // The guarded pointer makes a choice in the location manager harmless when this form has
    // closed in the meantime.
    dialog_qth_manager::show_dialog([self = QPointer<ImportConfigDialog>(this)](qth_container::QthEntry& entry) {
        if (self)
            self->qth_manager_callback(entry.uuid.value_or(std::string()));
    });
}

void ImportConfigDialog::qth_manager_callback(const std::string& uuid)
{
    const qth_container::QthEntry* location = qth_container::get_qth_container().get_entry(uuid);
    // An unknown uuid leaves the location chosen before, and the button's text, unchanged.
    if (!location)
        return;
    btn_qth_->set_full_text(QString::fromStdString(location->name));
    qth_uuid_ = location->uuid;
    lbl_qth_hint_->clear();
}

void ImportConfigDialog::on_dualchannel(const std::string& mode_)
{
    std::string mode = mode_;
    // With one channel there is nothing to choose: "-" equals none of the modes, so the loop below
    // lifts all three buttons.
    if (!default_config_mode_ && import_selection_.num_iq_channels == 1)
        mode = "-";
    for (std::size_t i = 0; i < 3; ++i)
        dual_channel_buttons_[i]->setChecked(mode == kDualChannelMode[i]);
    iq_channel_selection_ = mode;
}

void ImportConfigDialog::on_update_dualchannel_buttons()
{
    // num_iq_channels describes a recording, so it is ignored for the default configuration, where
    // all the modes stay available.
    if (!default_config_mode_ && import_selection_.num_iq_channels == 1) {
        for (QPushButton* button : dual_channel_buttons_) {
            button->setEnabled(false);
            button->setChecked(false);
        }
        iq_channel_selection_ = "-";
        return;
    }
    const auto stored = preferences::get_pref("import", "iq_channel_selection");
    const std::string mode = stored.is_string() ? stored.get<std::string>() : std::string();
    // An import with one channel stores "-" as the selection. Here that matches no mode, so the
    // next recording with two channels starts with "ab".
    on_dualchannel(
        std::find(std::begin(kDualChannelMode), std::end(kDualChannelMode), mode) != std::end(kDualChannelMode) ? mode
                                                                                                                : "ab");
}

void ImportConfigDialog::on_analysis_options()
{
    // Gets the address of import_parameters_ itself and not a copy, so both dialogs work on the
    // same record.
    analysis_options::show_dialog(selected_analysis_, &import_parameters_);
}

// Gathers the form into one input, lets rules::start check it and stores the choices only if it is
// accepted. Returns false, with the popup still open, when it is refused.
bool ImportConfigDialog::on_import()
{
    rules::StartInput input;
    input.default_config_mode = default_config_mode_;
    input.selected_analysis = selected_analysis_;
    input.import_parameters = import_parameters_;
    input.recordings = recordings_;
    input.name_text = ti_name_ ? ti_name_->text().toStdString() : std::string();
    // Looked up afresh, so a location deleted or renamed since it was chosen is not passed on with
    // its old data.
    if (const auto* location = qth_container::get_qth_container().get_entry(qth_uuid_))
        input.location = rules::Location{location->uuid.value_or(std::string()), location->name, location->locator};
    // Text typed into the calibration fields has not been stored anywhere until now; rules::start
    // receives it as raw text beside the parameters.
    for (std::size_t i = 0; i < calibration_fields_.size(); ++i)
        input.field_texts[i] = calibration_fields_[i]->text().toStdString();
    input.iq_channel_selection = iq_channel_selection_;
    input.import_path = import_selection_.path;
    input.import_file_list = import_selection_.path_list;

    auto [result, refusal] = rules::start(input);
    // Nothing has been stored at this point, so after a refusal the user can correct the form and
    // press the button again.
    if (!result) {
        query_dialog::dialog_ok(refusal->title, refusal->text);
        return false;
    }
    // The record that rules::start returns replaces the form's own, so the preferences below get
    // the accepted parameters.
    import_parameters_ = result->import_parameters;
    // The default configuration leaves the last import path as it is.
    if (!default_config_mode_)
        preferences::set_pref("import", "path", import_selection_.path);
    preferences::set_pref("import", "method", selected_analysis_);
    preferences::set_pref("import", "qth_uuid", input.location->uuid);
    preferences::set_pref("import", "parameters", import_parameters_);
    preferences::set_pref("import", "iq_channel_selection", iq_channel_selection_);
    // Comes last because the callback dismisses the popup that holds this form; no member is used
    // after it.
    callback_func_("on_import", result->record);
    return true;
}

void ImportConfigDialog::on_cancel()
{
    callback_func_("CANCEL", nullptr);
}

void show_dialog(const dialog_import_select::ImportSelection& import_selection, Callback dialog_callback,
                 bool default_config_mode, gui::PopupHost* host)
{
    // Set before the popup opens, so the form's first answer already finds the new caller.
    dialog_callback_ = std::move(dialog_callback);
    auto* content = new ImportConfigDialog(import_selection, &callback, default_config_mode);
    // A single recording is named in the title, several are counted, as in "Configure Import of 3
    // recordings from" and the folder. The path is filled in last, so a percent sign in it is not
    // taken for a placeholder.
    QString title;
    if (default_config_mode)
        title = QObject::tr("Default Import Configuration");
    else if (import_selection.path_list.size() == 1)
        title = QString::fromStdString("Configure Import of " + user_text::isolated(import_selection.path_list.front()));
    else
        title = QString("Configure Import of %1 recordings from %2")
                    .arg(import_selection.path_list.size())
                    .arg(QString::fromStdString(user_text::isolated(import_selection.path)));
    popup_ = import_popup_frame::open_popup(title, content, host);
}

gui::Popup* open_popup()
{
    return popup_;
}

} // namespace import_config_popup
