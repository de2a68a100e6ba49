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
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using dialog_import_select::ImportSelection;
using dialog_import_select::Selection;

namespace import_select_popup {

namespace {

QPointer<gui::Popup> popup_;
Callback dialog_callback_;

const QColor kColorDef(60, 60, 60);
const QColor kColorHil(100, 100, 100);
const QColor kTextDef(255, 255, 255);
const QColor kTextErr(178, 102, 0);
constexpr int kLabelHeight = 17;
constexpr int kButtonHeight = 30;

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

void clear_layout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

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

ImportClickableFileLabel::ImportClickableFileLabel(ImportSelectDialog* dialog, std::size_t index, int data_text_width,
                                                   const QFont& font)
    : dialog_(dialog), index_(index), bg_color_(kColorDef)
{
    const auto& entry = dialog->selection().file_list().at(index);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(gui::dp(10), 0, gui::dp(10), 0);
    name_ = new gui::ElidedLabel(QString::fromStdString(entry.str_file), 0, nullptr, Qt::ElideMiddle);
    data_ = gui::plain_label(QString::fromStdString(entry.data_text));
    for (QLabel* label : {name_, data_})
        label->setFont(font);
    data_->setFixedWidth(data_text_width);
    box->addWidget(name_, 1);
    box->addWidget(data_);
    setFixedHeight(gui::dp(kLabelHeight));
    update_label();
}

void ImportClickableFileLabel::update_label()
{
    const auto& entry = dialog_->selection().file_list().at(index_);
    bg_color_ = entry.sel ? kColorHil : kColorDef;
    for (QLabel* label : {name_, data_}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, entry.error || entry.incompatible ? kTextErr : kTextDef);
        label->setPalette(p);
    }
    update();
}

void ImportClickableFileLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    dialog_->on_file_label_clicked(index_, false, event->modifiers().testFlag(Qt::ShiftModifier));
}

void ImportClickableFileLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    dialog_->on_file_label_clicked(index_, true, event->modifiers().testFlag(Qt::ShiftModifier));
}

void ImportClickableFileLabel::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), bg_color_);
}

ImportClickableDirLabel::ImportClickableDirLabel(const QString& directory, std::function<void()> callback,
                                                 const QFont& font)
    : QLabel("[dir] " + directory), callback_(std::move(callback))
{
    setFont(font);
    setFixedHeight(gui::dp(kLabelHeight));
    setContentsMargins(gui::dp(10), 0, gui::dp(10), 0);
    setObjectName("dir:" + directory);
}

void ImportClickableDirLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    callback_();
}

void ImportClickableDirLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kColorDef);
    painter.setPen(kTextDef);
    painter.setFont(font());
    const QRect area = contentsRect();
    const QString shown = gui::elided_text(fontMetrics(), text(), Qt::ElideMiddle, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    const QString tip = shown == text() ? QString() : gui::hover_text(text());
    if (toolTip() != tip)
        setToolTip(tip);
}

ImportSelectDialog::ImportSelectDialog(ContentCallback callback,
                                       const std::optional<std::vector<std::string>>& select_files,
                                       const std::optional<std::string>& select_path)
    : callback_func_(std::move(callback)), platform_windows_(osapi_directories::platform_system() == "Windows"),
      fixed_font_name_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()))),
      fixed_font_(fixed_font_name_),
      local_font_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())))
{
    path_ = osapi_directories::get_valid_path(fs::path(preferences::get_pref("import", "path").get<std::string>()))
                .string();
    import_parameters_ = preferences::get_pref("import", "parameters");
    if (select_path)
        path_ = *select_path;
    if (select_files && !select_files->empty()) {
        path_ = fs::path(select_files->front()).parent_path().string();
        for (const auto& file : *select_files)
            select_files_.push_back(fs::path(file).filename().string());
    }
    fixed_font_.setPixelSize(gui::dp(15));
    // A WAV length taken from the file size lasts until the popup opens again.
    if (!import_parameters_["advanced_settings"].is_object())
        import_parameters_["advanced_settings"] = import_constants::import_advanced_settings();
    import_parameters_["advanced_settings"]["ignore_wav_header_recording_length"] = false;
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

    auto* file_inner = new QWidget;
    file_list_space_ = column_layout(file_inner, 3);
    scrlv_files_ = scroll_view(file_inner);
    scrlv_files_->setObjectName("scrlv_files");
    browser->addWidget(scrlv_files_, 1);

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
        b->setFixedHeight(gui::dp(40) - gui::dp(10));
        buttons->addWidget(b, 1);
    }
    connect(cancel, &QPushButton::clicked, this, &ImportSelectDialog::on_cancel);
    connect(btn_import_, &QPushButton::clicked, this, &ImportSelectDialog::on_import);
    layout->addLayout(buttons);
}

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
        connect(button, &QPushButton::clicked, this,
                [this, drive = drive] { set_path(platform_windows_ ? drive + "\\" : drive); });
        drive_list_space_->addWidget(button);
        drive_buttons_.push_back(button);
    }
    set_path(path_);
}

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
    const auto down = dialog_import_select::down_drive(path_, drives_, platform_windows_);
    for (std::size_t i = 0; i < drive_buttons_.size(); ++i)
        drive_buttons_[i]->setChecked(down == i);
}

void ImportSelectDialog::load_filelist()
{
    clear_layout(file_list_space_);
    rows_.clear();
    const fs::path folder(path_);
    if (folder.parent_path() != folder)
        file_list_space_->addWidget(new ImportClickableDirLabel(
            "..", [this, parent = folder.parent_path().string()] { set_path(parent); }, fixed_font_));
    for (const auto& name : dialog_import_select::list_subfolders(folder, platform_windows_))
        file_list_space_->addWidget(new ImportClickableDirLabel(
            QString::fromStdString(name), [this, sub = (folder / name).string()] { set_path(sub); }, fixed_font_));

    selection_.set_entries(dialog_import_select::load_entries(folder, import_parameters_["advanced_settings"]));
    std::size_t longest = 0;
    for (const auto& e : selection_.file_list())
        longest = std::max(longest, e.data_text.size());
    const int data_width =
        static_cast<int>(longest) * helpers::get_character_width(fixed_font_name_, fixed_font_.pixelSize());
    for (std::size_t i = 0; i < selection_.file_list().size(); ++i) {
        rows_.push_back(new ImportClickableFileLabel(this, i, data_width, fixed_font_));
        file_list_space_->addWidget(rows_.back());
    }
    if (rows_.empty()) {
        // the first start opens the installation folder, which holds none
        auto* hint = new QLabel(tr(NO_RECORDINGS_HINT));
        hint->setObjectName("lbl_no_recordings");
        hint->setFont(local_font_);
        hint->setWordWrap(true);
        hint->setContentsMargins(gui::dp(5), gui::dp(10), gui::dp(5), 0);
        file_list_space_->addWidget(hint);
    }
    if (!select_files_.empty()) {
        const auto target = selection_.preselect(select_files_);
        refresh_rows();
        select_files_.clear();
        if (target) {
            scrlv_files_->widget()->adjustSize();
            scrlv_files_->ensureWidgetVisible(rows_[*target], 0, scrlv_files_->height() / 2);
        }
    }
}

void ImportSelectDialog::refresh_rows()
{
    for (auto* row : rows_)
        row->update_label();
}

void ImportSelectDialog::update_buttons()
{
    const auto states = selection_.button_states();
    btn_import_->setEnabled(states.import_enabled);
    btn_import_->setText(QString::fromStdString(states.import_text));
    for (const auto& b : kSelectButtons)
        button(b.id)->setEnabled(std::string_view(b.id) == "btn_consecutive" ? states.consecutive_enabled
                                                                             : states.others_enabled);
}

void ImportSelectDialog::on_file_label_clicked(std::size_t index, bool is_double_click, bool shift)
{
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
    selection_.on_select(action);
    refresh_rows();
    update_buttons();
}

void ImportSelectDialog::on_import()
{
    if (selection_.file_list().empty())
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
    store_advanced_settings();
    callback_func_("import_selection_done", record);
}

void ImportSelectDialog::on_cancel()
{
    store_advanced_settings();
    callback_func_("cancel", std::nullopt);
}

void ImportSelectDialog::on_advanced_options()
{
    dialog_import_advanced::show_dialog(import_parameters_["advanced_settings"], [this](const std::string& command) {
        if (command != "reload")
            return;
        store_advanced_settings();
        load_filelist();
    });
}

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

ImportClickableFileLabel* ImportSelectDialog::file_row(std::size_t index) const
{
    return index < rows_.size() ? rows_[index] : nullptr;
}

void show_dialog(Callback dialog_callback, const std::optional<std::vector<std::string>>& select_files,
                 const std::optional<std::string>& select_path, gui::PopupHost* host)
{
    dialog_callback_ = std::move(dialog_callback);
    auto* content = new ImportSelectDialog(&callback_func, select_files, select_path);
    popup_ = import_popup_frame::open_popup(QObject::tr("Import Recordings into Ostrela"), content, host);
}

gui::Popup* open_popup()
{
    return popup_;
}

} // namespace import_select_popup
