/*
 * Lists the stored configuration presets and lets the user load, save and delete them. Reads,
 * writes and name lookups run as work on one shared queue, and their answers bring the result back
 * to the page. The page starts with a note and a disabled save button; take() installs each list
 * that arrives, drops the cached summaries and fills the rows anew. Saving goes from a suggested
 * name through PresetNameDialog to save_preset. An answer can arrive after its page has gone, so
 * the callbacks hold the page through QPointer and test it first.
 */
#include "livedialog/dialog_live_presets.h"

#include "base/helpers_text.h"
#include "base/user_text.h"
#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_overview.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "runtime/clock.h"
#include "runtime/polled_work.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

namespace dialog_live_presets {

using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::make_label;
using dialog_live_common::ROW_HEIGHT;
using dialog_live_common::SECTION_GAP;
using dialog_panel_base::ColorLabel;
using dialog_panel_settings::add_with_hint;
using gui::dp;

// One queue serves the page and the name dialog, so wait_for_store covers lookups, reads, writes
// and the release of old lists alike. The queue is created on first use and not destroyed.
polled_work::Queue& store_work()
{
    static auto* queue = new polled_work::Queue;  // its thread may outlast every page
    return *queue;
}

namespace {

// The shares add up to 1 and are used for both the headings and the cells, which keeps them
// aligned. The first column is the preset's name, and the others take the values of its summary in
// order. The part numbers in on_pressed depend on how many columns there are.
const std::pair<const char*, double> COLUMNS[] = {{"Preset", 0.26},     {"SDR", 0.13},         {"Range (MHz)", 0.19},
                                                  {"Analysis", 0.19},   {"Calibration", 0.23}};
const QColor LOADED_COLOR = QColor::fromRgbF(0.55f, 0.9f, 0.55f, 1.0f);
const QColor UNSUPPORTED_COLOR = QColor::fromRgbF(1.0f, 0.6f, 0.35f, 1.0f);

QString local_family()
{
    return osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()));
}

row_list::Part cell(const std::string& text, double share, const QColor* color = nullptr)
{
    row_list::Part part = row_list::text_part(QString::fromStdString(text), share);
    part.padding = 5;
    if (color) {
        part.color = *color;
        part.bold = true;
    }
    return part;
}

// What a write of the presets file left: the list as stored, or why it
// could not be written (the stored presets then stay as they were).
struct Written {
    sdr_presets::Presets presets;
    std::optional<std::string> error;
};

// Turns an exception of the write into a text, so that a failure travels from the queue to the
// answer as an ordinary value. On failure the list is empty and must not be taken as the stored
// one, which is why the callers look at the error first.
Written written(const std::function<sdr_presets::Presets()>& write)
{
    try {
        return {write(), std::nullopt};
    } catch (const std::exception& e) {
        return {{}, std::string("The presets file could not be written: ") + e.what()};
    }
}

}  // namespace

bool wait_for_store(double seconds) { return store_work().wait_idle(seconds); }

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

// The popup is deleted when it closes, so popup_ must not be used after that; dismiss() clears it.
// The focus is set a moment later, once the popup is open.
void PresetNameDialog::open()
{
    popup_ = new gui::Popup(SAVE_TITLE, this, QSize(600, 240));
    popup_->set_auto_dismiss(false);
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    popup_->open();
    focus_.schedule_step(0.05);
}

// The pending focus step is stopped first so that it does not reach for the field of a closing
// popup. Clearing popup_ makes a second call harmless.
void PresetNameDialog::dismiss()
{
    focus_.stop();
    if (popup_)
        popup_->dismiss();
    popup_ = nullptr;
}

// Refuses an empty name and then looks the name up on the queue. A free name is stored at once,
// and a taken one only after the user agrees to replace it.
void PresetNameDialog::on_ok()
{
    const std::string name = sdr_device_module::strip(ti_name->text().toStdString());
    if (name.empty()) {
        query_dialog::dialog_ok(SAVE_TITLE, "The preset needs a name.");
        return;
    }
    // The return key or the button can be pressed again while the lookup is under way. Without
    // this guard a second lookup would start and the name could be saved or asked about twice.
    if (looking_)
        return;
    looking_ = true;
    store_work().run<std::optional<sdr_presets::Preset>>(
        [name] { return sdr_presets::find_preset(name); },
        [this, name](std::optional<sdr_presets::Preset> stored) {
            looking_ = false;
            if (!stored) {
                store(name);
                return;
            }
            // Replacing uses the name as the stored preset spells it, not as it was typed. The
            // typed one serves if the record has no name.
            const std::string stored_name = stored->value(sdr_presets::NAME_KEY, name);
            // The question can stay open longer than this dialog lives, so the answer checks that
            // the dialog still exists.
            QPointer<PresetNameDialog> self(this);
            query_dialog::dialog_choice2(SAVE_TITLE,
                                         "A preset named " + user_text::quoted(stored_name) +
                                             " already exists.\n\nSaving replaces what it holds with the current settings.",
                                         {"Keep the stored preset", {}}, {"Replace it", [self, stored_name] {
                                              if (self)
                                                  self->store(stored_name);
                                          }});
        },
        this);
}

void PresetNameDialog::store(const std::string& name)
{
    // The callback is copied before the popup is dismissed, because closing may delete this object
    // together with its members. After dismiss() the code touches nothing but the local copy and
    // the name.
    auto on_save = on_save_;
    dismiss();
    on_save(name);
}

PanelLivePresets::PanelLivePresets(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog), presets_(std::make_shared<const sdr_presets::Presets>())
{
}

// Puts work on the shared queue and counts it in pending_ until its answer arrives. The dialog,
// not the page, is given as the receiver, so an answer can still run when the page has gone. Each
// answer must therefore check its own pointer to the page before using it.
template <class T>
void PanelLivePresets::run(std::function<T()> work, std::function<void(T)> answer)
{
    ++pending_;
    QPointer<PanelLivePresets> self(this);
    store_work().run<T>(
        std::move(work),
        [self, answer = std::move(answer)](T value) {
            if (self)
                --self->pending_;
            answer(std::move(value));
        },
        dialog());
}

void PanelLivePresets::build()
{
    add_heading("Configuration Presets");
    list_ = new row_list::RowList;
    list_->setObjectName("presets");
    list_->set_filter_hint(FILTER_HINT);
    list_->filter()->setFont(QFont(local_family()));
    // the filter above the column headings
    gui::add_fixed_height(box(), list_->filter(), dp(ROW_HEIGHT));
    auto* headings = new QWidget;
    auto* heading_row = gui::hbox(headings, dp(CELL_SPACING));
    heading_row->setContentsMargins(dp(dialog_panel_settings::ROW_PADDING[0]), 0,
                                    dp(dialog_panel_settings::ROW_PADDING[0]), 0);
    for (const auto& [title, width] : COLUMNS)
        add_with_hint(heading_row, new ColorLabel(title), width);
    // Leaves room in the heading row for the two buttons at the end of each list row and the gap
    // between them. Without it the shares would spread over a wider space and the headings would
    // drift away from their columns.
    gui::add_space(heading_row, dp(2 * BUTTON_WIDTH + CELL_SPACING));
    gui::add_fixed_height(box(), headings, dp(HEADING_HEIGHT));

    // a row of ROW_HEIGHT with its padding, ROW_SPACING to the next
    list_->view()->set_geometry(ROW_HEIGHT + dialog_panel_settings::ROW_SPACING, CELL_SPACING,
                                dialog_panel_settings::ROW_PADDING[0],
                                2 * dialog_panel_settings::ROW_PADDING[1] + dialog_panel_settings::ROW_SPACING);
    connect(list_, &row_list::RowList::pressed, this,
            [this](std::size_t index, std::size_t part) { on_pressed(index, part); });
    box()->addWidget(list_, 1);
    note_ = make_label(READING_NOTE);
    note_->setObjectName("empty_note");
    note_->setFixedHeight(dp(ROW_HEIGHT));
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box()->addWidget(note_, 1);
    list_->hide();

    QBoxLayout* save_row = add_row(std::nullopt);
    save_row->addStretch(1);
    save_ = new QPushButton(SAVE_BUTTON_TEXT);
    save_->setObjectName("save");
    save_->setFixedWidth(dp(SAVE_BUTTON_WIDTH));
    // a name is offered and checked against the list once it is read
    save_->setEnabled(false);
    connect(save_, &QPushButton::clicked, this, [this] { on_save(); });
    save_row->addWidget(save_);
    gui::add_space(box(), dp(SECTION_GAP));
    auto* session = dialog_live_overview::make_session_button(dialog());
    session->setObjectName("session");
    box()->addWidget(session);
    // Reading starts last, since its answer uses the list, the note and the save button made
    // above.
    reload();
}

// A summary is worked out when a row is first asked for and then kept, so a long list costs
// nothing for rows not shown. The index must lie within the present list, as at() throws
// otherwise. The reference holds until take() replaces the cache.
const PanelLivePresets::Summary& PanelLivePresets::summary_of(std::size_t index) const
{
    std::optional<Summary>& kept = summaries_.at(index);
    if (!kept) {
        const sdr_presets::Preset& preset = (*presets_)[index];
        kept = Summary{sdr_presets::summary(preset), sdr_presets::is_supported(preset)};
    }
    return *kept;
}

// The order of the parts is a contract with on_pressed: part 0 is the name, the summary values
// follow, and then come load and delete. With four values these two are parts 5 and 6.
row_list::Row PanelLivePresets::row(std::size_t index) const
{
    const std::string name = (*presets_)[index].value(sdr_presets::NAME_KEY, std::string());
    const Summary& summary = summary_of(index);
    row_list::Row parts;
    parts.push_back(cell(name, COLUMNS[0].second, is_loaded(name) ? &LOADED_COLOR : nullptr));
    parts.back().family = local_family();
    // Value i belongs to column i + 1 because the name takes column 0. For an unsupported preset
    // the first value, the one under "SDR", is coloured.
    for (std::size_t i = 0; i < summary.values.size(); ++i)
        parts.push_back(
            cell(summary.values[i], COLUMNS[i + 1].second, i == 0 && !summary.supported ? &UNSUPPORTED_COLOR : nullptr));
    parts.push_back(row_list::button_part(LOAD_BUTTON_TEXT, BUTTON_WIDTH, {Qt::Key_Return}));
    // An unsupported preset cannot be loaded, but its delete button stays enabled so that it can
    // be removed.
    parts.back().enabled = summary.supported;
    parts.push_back(row_list::button_part(DELETE_BUTTON_TEXT, BUTTON_WIDTH, {Qt::Key_Delete}));
    return parts;
}

void PanelLivePresets::on_pressed(std::size_t index, std::size_t part)
{
    // A press may carry an index from a longer list that has since been replaced.
    if (index >= presets_->size())
        return;
    // the record itself: the list may be read anew before the press is answered
    const sdr_presets::Preset preset = (*presets_)[index];
    // Parts 0 to 4 are the text cells, and a press on them does nothing. Adding a column in row()
    // shifts both numbers.
    if (part == 5)
        on_load(preset);
    else if (part == 6)
        on_delete(preset);
}

void PanelLivePresets::fill_list()
{
    if (presets_->empty()) {
        // An empty list means either that no answer has arrived yet or that nothing is stored;
        // read_ tells the two apart.
        note_->setText(QString::fromStdString(read_ ? EMPTY_NOTE : READING_NOTE));
        note_->show();
        list_->hide();
        list_->filter()->hide();
        return;
    }
    note_->hide();
    list_->show();
    // The functions look at presets_ when they are called and hold no copy, so the count, the rows
    // and the names come from the same list.
    list_->set_source({[this] { return presets_->size(); }, [this](std::size_t i) { return row(i); },
                       [this](std::size_t i) {
                           return QString::fromStdString((*presets_)[i].value(sdr_presets::NAME_KEY, std::string()));
                       }});
}

// Compares without regard to case and strips the dialog's name first, so "Home" and "home" mark
// the same row. delete_preset applies the same comparison.
bool PanelLivePresets::is_loaded(const std::string& name) const
{
    return helpers::lower(name) == helpers::lower(sdr_device_module::strip(dialog()->preset_name));
}

void PanelLivePresets::take(sdr_presets::Presets presets)
{
    // the list read before is let go off the window's thread: it is as long as the list
    store_work().run<bool>([old = std::move(presets_)]() mutable {
        // The pointer is released here, inside the work, rather than whenever the function object
        // is destroyed. A save suggestion still holding the same list keeps it alive until it is
        // done.
        old.reset();
        return true;
    }, [](bool) {});
    // The move above left presets_ null, so it has to be set again before anything reads it. The
    // summaries are then cleared and sized to the new list, because they are matched by index and
    // old ones would describe other presets.
    presets_ = std::make_shared<const sdr_presets::Presets>(std::move(presets));
    summaries_.assign(presets_->size(), std::nullopt);
    read_ = true;
    save_->setEnabled(true);
    fill_list();
}

void PanelLivePresets::reload()
{
    QPointer<PanelLivePresets> self(this);
    run<sdr_presets::Presets>([] { return sdr_presets::get_presets(); },
                              [self](sdr_presets::Presets presets) {
                                  if (self)
                                      self->take(std::move(presets));
                              });
}

void PanelLivePresets::on_load(const sdr_presets::Preset& preset)
{
    dialog()->apply_preset(preset);
    // Loading changes which name counts as loaded, so the rows are drawn again to move the mark.
    // This is put off to the next clock step instead of happening within the press being handled.
    Clock::instance().schedule_once([this](double) { list_->refresh(); }, 0, this);
}

void PanelLivePresets::on_save()
{
    // the suggestion looks through every stored name: off the window's thread
    QPointer<PanelLivePresets> self(this);
    // The work gets copies of the name, the key and the settings, so later changes in the dialog
    // do not reach it. The list is shared, and it stays valid even if take() replaces it
    // meanwhile.
    run<std::string>(
        [presets = presets_, name = dialog()->preset_name, key = dialog()->device_key,
         settings = dialog()->settings] { return sdr_presets::name_for_saving(name, key, settings, *presets); },
        [self](std::string offered) {
            if (!self)
                return;
            auto* popup = new PresetNameDialog(offered, [self](const std::string& chosen) {
                if (self)
                    self->save_preset(chosen);
            });
            popup->open();
        });
}

// The settings are copied when the name has been confirmed, so changes made before that are
// included. On failure both the list and the marked name stay as they were.
void PanelLivePresets::save_preset(const std::string& name)
{
    QPointer<PanelLivePresets> self(this);
    QPointer<dialog_live_settings::LiveSettingsDialog> live = dialog();
    run<Written>(
        [name, key = dialog()->device_key, settings = dialog()->settings] {
            return written([&] { return sdr_presets::save_preset(name, key, settings); });
        },
        [self, live, name](Written stored) {
            if (stored.error) {
                query_dialog::dialog_ok(SAVE_TITLE, *stored.error);
                return;
            }
            // the saved preset is the marked one, also when the page has gone
            if (live)
                live->preset_name = name;
            if (self)
                self->take(std::move(stored.presets));
        });
}

void PanelLivePresets::on_delete(const sdr_presets::Preset& preset)
{
    // Only the name is kept for the question, since deletion works by name. An index could point
    // to another preset if the list were read again before the user answers.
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
    QPointer<PanelLivePresets> self(this);
    QPointer<dialog_live_settings::LiveSettingsDialog> live = dialog();
    run<Written>([name] { return written([&] { return sdr_presets::delete_preset(name); }); },
                 [self, live, name](Written left) {
                     if (left.error) {
                         query_dialog::dialog_ok(SAVE_TITLE, *left.error);
                         return;
                     }
                     // The loaded name is compared when the deletion has succeeded, not when it
                     // was asked for. A different preset loaded in the meantime therefore keeps
                     // its mark.
                     if (live && helpers::lower(name) == helpers::lower(sdr_device_module::strip(live->preset_name)))
                         live->preset_name.clear();
                     if (self)
                         self->take(std::move(left.presets));
                 });
}

}  // namespace dialog_live_presets
