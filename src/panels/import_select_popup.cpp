/*
 * Lets the user browse folders, pick recordings and pass the selection on to the import. Every
 * change of folder goes through set_path(), which starts a reading with load_filelist(); take()
 * adds each piece of the result and read_all() finishes it. Until then selecting and importing are
 * blocked, since the list is still growing. The row list shows folder rows first and file rows
 * after them, so a row index is shifted by the folder count to get a file index. One popup and one
 * owner callback are kept at file level, and Import and Cancel both end in callback_func().
 */
#include "panels/import_select_popup.h"

#include "base/import_constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "panels/dialog_import_advanced.h"
#include "panels/import_popup_frame.h"
#include "ui/gui_helpers.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;
using dialog_import_select::ImportSelection;
using dialog_import_select::Selection;

namespace import_select_popup {

namespace {

// Turns null by itself when the popup is deleted, so open_popup() and callback_func() can test it.
QPointer<gui::Popup> popup_;
Callback dialog_callback_;

const QColor kColorDef(60, 60, 60);
const QColor kColorHil(100, 100, 100);
const QColor kTextDef(255, 255, 255);
// For files with an error or an incompatibility; selection changes the fill only, so both can be
// seen at once.
const QColor kTextErr(178, 102, 0);
constexpr int kLabelHeight = 17;
constexpr int kButtonHeight = 30;

// One button of the selection column: id is its object name, by which update_buttons() finds it
// again, and action is the word given to Selection::on_select().
struct SelectButton {
    const char* text;
    const char* id;
    const char* action;
};
constexpr SelectButton kSelectButtons[] = {
    {"All", "btn_all", "all"},
    {"None", "btn_none", "none"},
    {"Invert", "btn_inv", "invert"},
    {"Consecutive", "btn_consecutive", "consecutive"},
    {"TOH +/- 2m", "btn_toh2", "toh2"},
    {"TOH +/- 5m", "btn_toh5", "toh5"},
    {"TOH +/- 10m", "btn_toh10", "toh10"},
    {"HOH +/- 2m", "btn_hoh2", "hoh2"},
    {"HOH +/- 5m", "btn_hoh5", "hoh5"},
};

// The content's commands: the popup goes first, then the owner hears of an import.
void callback_func(const std::string& command, const std::optional<ImportSelection>& record)
{
    if (popup_)
        popup_->dismiss();
    if (command == "cancel" || !record || !dialog_callback_)
        return;
    dialog_callback_(command, *record);
}

QLabel* header_label(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setFixedHeight(gui::dp(30));
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, kColorDef);
    label->setPalette(p);
    return label;
}

QScrollArea* scroll_view(QWidget* inner)
{
    auto* view = new QScrollArea;
    view->setWidget(inner);
    view->setWidgetResizable(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->verticalScrollBar()->setFixedWidth(7);
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

QVBoxLayout* column_layout(QWidget* inner, int spacing)
{
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gui::dp(spacing));
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// Makes an absolute path with "." and ".." resolved in the text alone, without following links; if
// absolute() fails, the path is used as given. "/data/rec/../iq/" becomes "/data/iq/" and then,
// without the end slash, "/data/iq".
std::string normalised(const std::string& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string text = (ec ? fs::path(path) : absolute).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

ImportSelectDialog::ImportSelectDialog(ContentCallback callback,
                                       const std::optional<std::vector<std::string>>& select_files,
                                       const std::optional<std::string>& select_path)
    : callback_func_(std::move(callback)), platform_windows_(osapi_directories::platform_system() == "Windows"),
      fixed_font_name_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()))),
      fixed_font_(fixed_font_name_),
      local_font_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())))
{
    // Three sources, the later one winning: the stored import folder, select_path, then the folder
    // of the first preselected file.
    path_ = osapi_directories::get_valid_path(fs::path(preferences::get_pref("import", "path").get<std::string>()))
                .string();
    import_parameters_ = preferences::get_pref("import", "parameters");
    if (select_path)
        path_ = *select_path;
    if (select_files && !select_files->empty()) {
        // Only the first file's folder is opened; all the files are kept as bare names to be
        // matched in it.
        path_ = fs::path(select_files->front()).parent_path().string();
        for (const auto& file : *select_files)
            select_files_.push_back(fs::path(file).filename().string());
    }
    // Set in pixels because take() reads pixelSize() back for the column width; a font sized in
    // points answers -1 there.
    fixed_font_.setPixelSize(gui::dp(15));
    // A WAV length taken from the file size lasts until the popup opens again.
    if (!import_parameters_["advanced_settings"].is_object())
        import_parameters_["advanced_settings"] = import_constants::import_advanced_settings();
    import_parameters_["advanced_settings"]["ignore_wav_header_recording_length"] = false;
    // Written at once, so the stored settings agree with the reset flag before any folder is read.
    store_advanced_settings();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    layout->setSpacing(gui::dp(20));

    auto* path_row = new QHBoxLayout;
    path_row->setSpacing(gui::dp(10));
    auto* path_label = new QLabel(tr("Import Path:"));
    path_label->setFixedWidth(gui::dp(200));
    path_label->setAlignment(Qt::AlignCenter);
    ti_pathname_ = new QLineEdit;
    ti_pathname_->setObjectName("ti_pathname");
    ti_pathname_->setFixedHeight(gui::dp(30));
    connect(ti_pathname_, &QLineEdit::returnPressed, this,
            [this] { set_path(osapi_directories::clean_entered_path(ti_pathname_->text().toStdString())); });
    path_row->addWidget(path_label);
    path_row->addWidget(ti_pathname_, 1);
    // The label's 200 dp and this 120 dp match the side columns below, which puts the path field
    // above the file list.
    path_row->addSpacing(gui::dp(120));
    layout->addLayout(path_row);

    auto* browser = new QHBoxLayout;
    browser->setSpacing(gui::dp(10));
    auto* drives_column = new QVBoxLayout;
    drives_column->setSpacing(0);
    drives_column->addWidget(header_label(tr("Drives:")));
    auto* drive_inner = new QWidget;
    drive_list_space_ = column_layout(drive_inner, 3);
    drives_column->addWidget(scroll_view(drive_inner), 1);
    auto* drives_box = new QWidget;
    drives_box->setLayout(drives_column);
    drives_box->setFixedWidth(gui::dp(200));
    browser->addWidget(drives_box);

    auto* files = new QWidget;
    auto* files_box = column_layout(files, 0);
    rows_ = new row_list::RowList;
    rows_->setObjectName("file_list");
    rows_->view()->setFont(fixed_font_);
    rows_->view()->verticalScrollBar()->setFixedWidth(7);
    // rows of the label's height, 3 dp apart
    rows_->view()->set_geometry(kLabelHeight + 3, 0, 0, 3);
    connect(rows_, &row_list::RowList::pressed, this, [this](std::size_t index, std::size_t) { on_row(index, false); });
    connect(rows_, &row_list::RowList::double_pressed, this,
            [this](std::size_t index, std::size_t) { on_row(index, true); });
    files_box->addWidget(rows_, 1);
    // the first start opens the installation folder, which holds none
    no_recordings_ = new QLabel(tr(NO_RECORDINGS_HINT));
    no_recordings_->setObjectName("lbl_no_recordings");
    no_recordings_->setFont(local_font_);
    no_recordings_->setWordWrap(true);
    no_recordings_->setContentsMargins(gui::dp(5), gui::dp(10), gui::dp(5), 0);
    no_recordings_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    no_recordings_->hide();
    files_box->addWidget(no_recordings_);
    browser->addWidget(files, 1);

    auto* select_column = new QVBoxLayout;
    select_column->setSpacing(0);
    select_column->addWidget(header_label(tr("Selection:")));
    auto* select_inner = new QWidget;
    auto* select_space = column_layout(select_inner, 3);
    for (const auto& b : kSelectButtons) {
        auto* button = new QPushButton(tr(b.text));
        button->setObjectName(b.id);
        button->setFixedHeight(gui::dp(kButtonHeight));
        connect(button, &QPushButton::pressed, this, [this, action = std::string(b.action)] { on_select(action); });
        select_space->addWidget(button);
    }
    select_column->addWidget(scroll_view(select_inner), 1);
    select_column->addSpacing(gui::dp(5));
    select_column->addWidget(header_label(tr("Options:")));
    auto* advanced = new QPushButton(tr("Advanced"));
    advanced->setObjectName("btn_advanced");
    advanced->setFixedHeight(gui::dp(kButtonHeight));
    connect(advanced, &QPushButton::clicked, this, &ImportSelectDialog::on_advanced_options);
    select_column->addWidget(advanced);
    select_column->addSpacing(gui::dp(30));
    auto* select_box = new QWidget;
    select_box->setLayout(select_column);
    select_box->setFixedWidth(gui::dp(120));
    browser->addWidget(select_box);
    layout->addLayout(browser, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName("btn_cancel");
    btn_import_ = new QPushButton(tr("Import Folder"));
    btn_import_->setObjectName("btn_import");
    for (QPushButton* b : {cancel, btn_import_}) {
        // The 40 dp bar less the 5 dp margins above and below.
        b->setFixedHeight(gui::dp(40) - gui::dp(10));
        buttons->addWidget(b, 1);
    }
    connect(cancel, &QPushButton::clicked, this, &ImportSelectDialog::on_cancel);
    connect(btn_import_, &QPushButton::clicked, this, &ImportSelectDialog::on_import);
    layout->addLayout(buttons);
}

// The folder is read on the first show rather than in the constructor; later shows keep the list
// as it stands.
void ImportSelectDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!first_)
        return;
    first_ = false;
    drives_ = osapi_directories::get_os_drives();
    for (const auto& [drive, text] : drives_) {
        auto* button = new QPushButton(QString::fromStdString(text));
        button->setCheckable(true);
        button->setFont(local_font_);
        button->setFixedHeight(gui::dp(kButtonHeight));
        // A bare "C:" means the drive's current folder on Windows; with the backslash it is the
        // root.
        connect(button, &QPushButton::clicked, this,
                [this, drive = drive] { set_path(platform_windows_ ? drive + "\\" : drive); });
        drive_list_space_->addWidget(button);
        // Same order as drives_, as update_path_drive_buttons() matches the two by index.
        drive_buttons_.push_back(button);
    }
    set_path(path_);
}

// Makes path the current folder and brings the field, list and buttons in line with it. path may
// refer into folder_rows_ or be path_ itself, so it must not be used once path_ is set and
// load_filelist() has cleared the rows.
void ImportSelectDialog::set_path(const std::string& path)
{
    path_ = normalised(path);
    ti_pathname_->setText(QString::fromStdString(path_));
    load_filelist();
    update_buttons();
    update_path_drive_buttons();
}

void ImportSelectDialog::update_path_drive_buttons()
{
    // A click has already toggled the pressed drive button, so all are set anew from the path; at
    // most one matches.
    const auto down = dialog_import_select::down_drive(path_, drives_, platform_windows_);
    for (std::size_t i = 0; i < drive_buttons_.size(); ++i)
        drive_buttons_[i]->setChecked(down == i);
}

// Empties the list and starts reading path_ in pieces. The reading gets its own copies of folder
// and settings, so changes made here meanwhile do not reach it. The ".." row and the reading note
// are set up at once; files follow through take().
void ImportSelectDialog::load_filelist()
{
    folder_rows_.clear();
    const fs::path folder(path_);
    // The root is its own parent and gets no ".." row.
    if (folder.parent_path() != folder)
        folder_rows_.emplace_back("..", folder.parent_path().string());
    // Old entries go before the new reading starts, because take() adds to what is there.
    selection_.set_entries({});
    names_listed_ = 0;
    data_width_ = 0;
    show_rows();
    no_recordings_->setText(QString::fromLatin1(folder_reading::READING_NOTE));
    no_recordings_->show();
    // the hint's recordings are selected by the first reading only
    reading_.start<dialog_import_select::EntriesPiece>(
        detail::readings(),
        [folder, settings = import_parameters_["advanced_settings"],
         windows = platform_windows_](polled_work::Pieces<dialog_import_select::EntriesPiece>& pieces) {
            dialog_import_select::read_folder(folder, settings, windows, [&](dialog_import_select::EntriesPiece piece) {
                return pieces.give(std::move(piece));
            });
        },
        [this](dialog_import_select::EntriesPiece piece) { take(std::move(piece)); },
        [this, preselect = std::exchange(select_files_, {})] { read_all(preselect); });
    update_buttons();
}

void ImportSelectDialog::take(dialog_import_select::EntriesPiece piece)
{
    for (const auto& name : piece.subfolders)  // the first piece's
        folder_rows_.emplace_back(name, (fs::path(path_) / name).string());
    names_listed_ = std::max(names_listed_, piece.names_listed);
    // Measured before add_entries() takes the entries away. The column only grows while a folder
    // is read: 24 characters of 9 pixels need 216, and a later piece with 20 leaves it there.
    std::size_t longest = 0;
    for (const auto& e : piece.entries)
        longest = std::max(longest, e.data_text.size());
    data_width_ = std::max(data_width_, static_cast<int>(longest) *
                                            helpers::get_character_width(fixed_font_name_, fixed_font_.pixelSize()));
    selection_.add_entries(std::move(piece.entries));
    reading_.set_progress(selection_.file_list().size(), names_listed_);
    show_rows();
}

void ImportSelectDialog::read_all(const std::vector<std::string>& preselect)
{
    // The same label served as the reading note; from here it is the hint, shown only when the
    // file list is empty.
    no_recordings_->setText(tr(NO_RECORDINGS_HINT));
    no_recordings_->setVisible(selection_.file_list().empty());
    if (!preselect.empty()) {
        const auto target = selection_.preselect(preselect);
        refresh_rows();
        // target counts files only: with 3 folder rows, file 5 is row 8.
        if (target)
            rows_->show_row(folder_rows_.size() + *target);
    }
    // Needs running() to be false by now; the buttons stay disabled otherwise.
    update_buttons();
}

// Gives the view callbacks on the live lists instead of copies. Used when the number of rows may
// have changed; refresh_rows() serves when only their look has.
void ImportSelectDialog::show_rows()
{
    rows_->set_source({[this] { return folder_rows_.size() + selection_.file_list().size(); },
                       [this](std::size_t i) { return row(i); }, {}});
}

// Builds one row on demand. Each part is clickable, the blank left edge included, so a press
// anywhere along the row counts.
row_list::Row ImportSelectDialog::row(std::size_t index) const
{
    const auto part = [](const QString& text, const QColor& fill, const QColor& color) {
        row_list::Part p = row_list::text_part(text, 1);
        p.fill = fill;
        p.color = color;
        p.clickable = true;
        // Cutting the middle keeps a long name's start and its extension in view.
        p.elide = Qt::ElideMiddle;
        return p;
    };
    if (index < folder_rows_.size()) {
        row_list::Part folder =
            part("[dir] " + QString::fromStdString(folder_rows_[index].first), kColorDef, kTextDef);
        folder.padding = 10;
        return {folder};
    }
    const auto& entry = selection_.file_list().at(index - folder_rows_.size());
    const QColor fill = entry.sel ? kColorHil : kColorDef;
    const QColor text = entry.error || entry.incompatible ? kTextErr : kTextDef;
    // 10 dp of the row's colour before the name and after the data
    row_list::Part left = part({}, fill, text);
    // No share and a fixed width; the name keeps its share and takes what remains.
    left.share = 0;
    left.width = 10;
    row_list::Part name = part(QString::fromStdString(entry.str_file), fill, text);
    row_list::Part data = part(QString::fromStdString(entry.data_text), fill, text);
    data.share = 0;
    data.width = data_width_ + 10;
    data.elide = Qt::ElideNone;
    return {left, name, data};
}

void ImportSelectDialog::on_row(std::size_t index, bool is_double_click)
{
    if (index < folder_rows_.size()) {
        if (is_double_click)
            set_path(folder_rows_[index].second);
        return;
    }
    on_file_label_clicked(index - folder_rows_.size(), is_double_click,
                          rows_->view()->press_modifiers().testFlag(Qt::ShiftModifier));
}

void ImportSelectDialog::refresh_rows() { rows_->refresh(); }

void ImportSelectDialog::update_buttons()
{
    // a folder still being read is selected once it is whole
    const bool read = !reading_.running();
    const auto states = selection_.button_states();
    btn_import_->setEnabled(read && states.import_enabled);
    btn_import_->setText(QString::fromStdString(states.import_text));
    // Each id in the table needs the button of that name made by the constructor. Consecutive has
    // its own state; the others share one.
    for (const auto& b : kSelectButtons)
        button(b.id)->setEnabled(read && (std::string_view(b.id) == "btn_consecutive" ? states.consecutive_enabled
                                                                                     : states.others_enabled));
}

void ImportSelectDialog::on_file_label_clicked(std::size_t index, bool is_double_click, bool shift)
{
    // Files listed so far can be seen but not selected until the folder is whole.
    if (reading_.running())
        return;
    const auto result = selection_.press(index, is_double_click, shift);
    if (result == Selection::PressResult::ignored)
        return;
    refresh_rows();
    if (result == Selection::PressResult::import_requested) {
        on_import();
        return;
    }
    update_buttons();
}

void ImportSelectDialog::on_select(const std::string& action)
{
    if (reading_.running())
        return;
    selection_.on_select(action);
    refresh_rows();
    update_buttons();
}

// Checks the selection, after auto_select() has gone over it, and hands it on. Incompatible files
// bring a message, a missing record ends it quietly, and in both cases the popup stays open with
// the selection shown.
void ImportSelectDialog::on_import()
{
    if (selection_.file_list().empty() || reading_.running())
        return;
    const bool compatible = selection_.auto_select();
    refresh_rows();
    if (!compatible) {
        query_dialog::dialog_ok("Import Folder Error", "Found incompatible files in folder, check selections.");
        return;
    }
    const auto record = selection_.import_selection(path_);
    if (!record)
        return;
    // Stored first, because the callback dismisses the popup.
    store_advanced_settings();
    callback_func_("import_selection_done", record);
}

void ImportSelectDialog::on_cancel()
{
    // Advanced settings outlive a Cancel; the selection does not.
    store_advanced_settings();
    callback_func_("cancel", std::nullopt);
}

// The settings go into the reading, so a reload stores them and reads the same folder again. Other
// commands change nothing here.
void ImportSelectDialog::on_advanced_options()
{
    dialog_import_advanced::show_dialog(import_parameters_["advanced_settings"], [this](const std::string& command) {
        if (command != "reload")
            return;
        store_advanced_settings();
        load_filelist();
    });
}

// Reads the stored record anew and replaces only its advanced_settings, so other import parameters
// saved since this popup was opened are not overwritten by its older copy.
void ImportSelectDialog::store_advanced_settings()
{
    auto stored = preferences::get_pref("import", "parameters");
    stored["advanced_settings"] = import_parameters_["advanced_settings"];
    preferences::set_pref("import", "parameters", stored);
}

QPushButton* ImportSelectDialog::button(const QString& name) const
{
    return findChild<QPushButton*>(name);
}

void show_dialog(Callback dialog_callback, const std::optional<std::vector<std::string>>& select_files,
                 const std::optional<std::string>& select_path, gui::PopupHost* host)
{
    // Set before the popup opens, so callback_func() finds the right owner from the first press
    // on.
    dialog_callback_ = std::move(dialog_callback);
    auto* content = new ImportSelectDialog(&callback_func, select_files, select_path);
    popup_ = import_popup_frame::open_popup(QObject::tr("Import Recordings into Ostrela"), content, host);
}

gui::Popup* open_popup()
{
    return popup_;
}

namespace detail {

// One queue for all popups, made on the first call and never destroyed, so program exit does not
// tear it down under a thread still reading.
polled_work::Queue& readings()
{
    static auto* queue = new polled_work::Queue;  // its thread may outlast every popup
    return *queue;
}

}  // namespace detail

} // namespace import_select_popup
