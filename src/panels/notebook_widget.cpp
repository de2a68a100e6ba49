#include "panels/notebook_widget.h"

#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace notebook_widget {

using gui::dp;

namespace {

// The cells of a note's strip take their share of its width, whatever their
// texts would ask for.
void share_width(QWidget* widget) { widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy()); }

QWidget* cell(QHBoxLayout* strip, int stretch)
{
    auto* space = new QWidget;
    share_width(space);
    auto* layout = new QHBoxLayout(space);
    layout->setContentsMargins(0, 0, 0, 0);
    strip->addWidget(space, stretch);
    return space;
}

void empty(QWidget* space)
{
    for (QWidget* child : space->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

} // namespace

std::string date_offset_text(DateTime note, DateTime heard)
{
    const bool after = heard >= note;
    const auto difference = after ? heard - note : note - heard;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(difference).count();
    const long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    const long long rest = seconds % 60;
    const char* sign = after ? "+" : "-";
    char text[64];
    if (hours != 0)
        std::snprintf(text, sizeof text, "(%s %lld:%02lld:%02lld)", sign, hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "(%s %lld:%02lld)", sign, minutes, rest);
    return text;
}

// --- the text field ---

TextInputWithHotkeys::TextInputWithHotkeys(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // a note in view mode reads like ordinary text
    QPalette p = palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    setPalette(p);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { emit minimum_height_changed(minimum_height()); });
}

int TextInputWithHotkeys::minimum_height() const
{
    return static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth();
}

void TextInputWithHotkeys::keyPressEvent(QKeyEvent* event)
{
    if (isEnabled() && hotkey_callback && event->key() == Qt::Key_S && (event->modifiers() & Qt::ControlModifier)) {
        hotkey_callback("s");
        return;
    }
    if (event->key() == Qt::Key_Escape && hotkey_callback) {
        hotkey_callback("escape");
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// --- one note ---

NotebookEntryWidget::NotebookEntryWidget(EntryCallback callback, Note* entry, bool edit_mode, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), entry_(entry), edit_mode_(!edit_mode), date_(entry->date)
{
    gui::fill_background(this, QColor::fromRgbF(0.11f, 0.11f, 0.11f));
    // inside the list's style sheet the palette's text colour is not used
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(dp(3), dp(3), dp(3), dp(3));
    box->setSpacing(dp(3));
    auto* strip_widget = new QWidget;
    strip_widget->setFixedHeight(dp(30));
    auto* strip = new QHBoxLayout(strip_widget);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    // cell widths 1 : 1.2 : 0.8 : 0.8 : 0.8
    date_label_ = new QLabel;
    date_label_->setObjectName("date");
    date_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    share_width(date_label_);
    strip->addWidget(date_label_, 10);
    date_offset_space_ = cell(strip, 12);
    date_offset_space_->setObjectName("date_offset_space");
    delete_button_space_ = cell(strip, 8);
    delete_button_space_->setObjectName("delete_button_space");
    btn_edit_cancel_ = new QPushButton;
    btn_edit_cancel_->setObjectName("btn_edit_cancel");
    share_width(btn_edit_cancel_);
    strip->addWidget(btn_edit_cancel_, 8);
    btn_play_save_ = new QPushButton;
    btn_play_save_->setObjectName("btn_play_save");
    share_width(btn_play_save_);
    strip->addWidget(btn_play_save_, 8);
    box->addWidget(strip_widget);
    text_ = new TextInputWithHotkeys;
    text_->setObjectName("text");
    text_->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    box->addWidget(text_, 1);

    connect(btn_edit_cancel_, &QPushButton::pressed, this, [this] { on_button(btn_edit_cancel_); });
    connect(btn_play_save_, &QPushButton::pressed, this, [this] { on_button(btn_play_save_); });
    connect(text_, &TextInputWithHotkeys::minimum_height_changed, this, &NotebookEntryWidget::on_text_height);
    text_->hotkey_callback = [this](const std::string& hotkey) { hotkey_callback(hotkey); };
    update_widget(edit_mode);
}

QPushButton* NotebookEntryWidget::new_button(const QString& text, QWidget* space)
{
    auto* button = new QPushButton(text, space);
    share_width(button);
    space->layout()->addWidget(button);
    connect(button, &QPushButton::pressed, this, [this, button] { on_button(button); });
    return button;
}

void NotebookEntryWidget::update_widget(bool edit_mode)
{
    if (!entry_)
        return;
    if (edit_mode != edit_mode_) {
        edit_mode_ = edit_mode;
        empty(delete_button_space_);
        empty(date_offset_space_);
        date_offset_label_ = nullptr;
        if (edit_mode) {
            btn_play_save_->setText("Save");
            btn_edit_cancel_->setText("Cancel");
            text_->setEnabled(true);
            new_button("Delete", delete_button_space_)->setObjectName("btn_delete");
            new_button("Set Time", date_offset_space_)->setObjectName("btn_set_time");
        } else {
            btn_play_save_->setText("Play");
            btn_edit_cancel_->setText("Edit");
            text_->setEnabled(false);
            date_offset_label_ = new QLabel(date_offset_space_);
            date_offset_label_->setObjectName("date_offset_label");
            date_offset_space_->layout()->addWidget(date_offset_label_);
        }
    }
    date_label_->setText(QString::fromStdString(helpers::date_to_time(date_)));
    // typed text not yet saved gives way to the stored text
    {
        const QSignalBlocker quiet(text_);
        text_->setPlainText(QString::fromStdString(entry_->text));
    }
    if (!edit_mode_)
        text_height_ = text_->minimum_height();
    setFixedHeight(dp(base_height) + (edit_mode_ ? std::max(dp(100), text_height_) : text_height_));
    if (edit_mode_)
        Clock::instance().schedule_once([this](double) { set_input_focus(); }, 0.05, this);
}

void NotebookEntryWidget::detach()
{
    entry_ = nullptr;
    text_->document()->documentLayout()->blockSignals(true);
}

void NotebookEntryWidget::cancel_edit()
{
    if (!entry_)
        return;
    date_ = entry_->date;
    update_widget(false);
}

void NotebookEntryWidget::set_date(DateTime date)
{
    date_ = date;
    update_widget(edit_mode_);
}

void NotebookEntryWidget::set_date_offset(DateTime heard)
{
    if (date_offset_label_)
        date_offset_label_->setText(QString::fromStdString(date_offset_text(date_, heard)));
}

void NotebookEntryWidget::clear_date_offset()
{
    if (date_offset_label_)
        date_offset_label_->clear();
}

void NotebookEntryWidget::on_button(QPushButton* button)
{
    if (!entry_)
        return;
    const std::string command = helpers::lower(button->text().toStdString());
    if (command == "save") {
        entry_->text = text_->toPlainText().toStdString();
        entry_->date = date_;
        text_height_ = text_->minimum_height();
    }
    if (command == "save" || command == "cancel" || command == "delete")
        cancel_edit();
    else if (command == "edit")
        start_edit();
    callback_(command, this, entry_);
}

void NotebookEntryWidget::hotkey_callback(const std::string& hotkey)
{
    if (hotkey == "s")
        on_button(btn_play_save_);
    else if (hotkey == "escape")
        on_button(btn_edit_cancel_);
}

void NotebookEntryWidget::on_text_height(int height)
{
    text_height_ = height;
    if (!edit_mode_)
        update_widget(false);
}

void NotebookEntryWidget::set_input_focus()
{
    text_->setFocus();
    Clock::instance().schedule_once([this](double) { set_input_focus_recheck(); }, 0.1, this);
}

void NotebookEntryWidget::set_input_focus_recheck()
{
    if (text_->hasFocus())
        return;
    text_->setFocus();
    Clock::instance().schedule_once([this](double) { set_input_focus(); }, 0.1, this);
}

// --- the panel ---

NotebookWidget::NotebookWidget(Callback callback, QWidget* parent) : QWidget(parent), callback_(std::move(callback))
{
    gui::fill_background(this, QColor(60, 60, 60));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* title = new QLabel("Notes");
    title->setFixedHeight(dp(20));
    title->setAlignment(Qt::AlignCenter);
    gui::fill_background(title, QColor::fromRgbF(0, 0, 0.4f));
    box->addWidget(title);
    auto* rule = new QWidget;
    rule->setFixedHeight(dp(3));
    gui::fill_background(rule, Qt::black);
    box->addWidget(rule);
    btn_add_entry_ = new QPushButton("Add Note");
    btn_add_entry_->setObjectName("btn_add_entry");
    btn_add_entry_->setFixedHeight(dp(30));
    connect(btn_add_entry_, &QPushButton::clicked, this, [this] { on_add_entry(); });
    box->addWidget(btn_add_entry_);
    scrlv_ = new QScrollArea;
    scrlv_->setObjectName("scrlv");
    scrlv_->setWidgetResizable(true);
    // the notes are as wide as the panel: never scrolled sideways
    scrlv_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrlv_->setStyleSheet(QString("QScrollBar:vertical { width: %1px; } QScrollBar:horizontal { height: %1px; }")
                              .arg(dp(7)));
    list_space_ = new QWidget;
    list_space_->setObjectName("list_space");
    list_layout_ = new QVBoxLayout(list_space_);
    list_layout_->setContentsMargins(dp(6), dp(6), dp(6), dp(6));
    list_layout_->setSpacing(dp(3));
    scrlv_->setWidget(list_space_);
    box->addWidget(scrlv_, 1);
    spacer_ = new QWidget;
    spacer_->setFixedHeight(gui::px(this, 6));
    filler_ = new QWidget;
    filler_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    handle_trailing_widgets(true);
    btn_add_entry_->setEnabled(false);
    // every press inside the panel stops the list from following the player
    qApp->installEventFilter(this);
}

bool NotebookWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && (widget == this || isAncestorOf(widget)))
            on_scroll();
    return false;
}

void NotebookWidget::apply_add_button_rule()
{
    btn_add_entry_->setEnabled(frequency_khz_ && *frequency_khz_ >= 0 && channel_notebook_ && date_ && !edit_mode_);
}

void NotebookWidget::handle_trailing_widgets(bool insert)
{
    if (insert) {
        list_layout_->addWidget(spacer_);
        list_layout_->addWidget(filler_, 1);
        spacer_->show();
        filler_->show();
    } else {
        list_layout_->removeWidget(spacer_);
        list_layout_->removeWidget(filler_);
    }
}

void NotebookWidget::clear_rows()
{
    widget_list_.clear();
    handle_trailing_widgets(false);
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            if (auto* entry_row = qobject_cast<NotebookEntryWidget*>(row))
                entry_row->detach();
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    new_row_ = nullptr;
    new_entry_.reset();
}

void NotebookWidget::on_frequency_changed(std::optional<double> frequency_khz, std::shared_ptr<Notebook> channel_notebook)
{
    const double khz = frequency_khz.value_or(-1);
    channel_notebook_ = std::move(channel_notebook);
    if (frequency_khz_ && *frequency_khz_ == khz)
        return;
    frequency_khz_ = khz;
    edit_mode_ = false;
    new_entry_mode_ = false;
    apply_add_button_rule();
    update_list();
}

void NotebookWidget::on_date_changed(std::optional<DateTime> date)
{
    date_ = date;
    apply_add_button_rule();
    if (!date) {
        for (auto* row : widget_list_)
            row->clear_date_offset();
        return;
    }
    const auto count = static_cast<long>(widget_list_.size());
    long first_after = count - 1;
    for (long i = 0; i < count; ++i)
        if (widget_list_[i]->entry()->date > *date) {
            first_after = i;
            break;
        }
    for (long i = 0; i < count; ++i) {
        NotebookEntryWidget* row = widget_list_[i];
        if (i == first_after || (i == first_after - 1 && widget_list_[first_after]->entry()->date > *date))
            row->set_date_offset(*date);
        else
            row->clear_date_offset();
    }
    if (auto_scroll_ && count > 0) {
        NotebookEntryWidget* target =
            first_after < 2 ? widget_list_[(first_after - 1 + count) % count] : widget_list_[first_after];
        // as wide as the view, as high as the rows need: now, not at the next layout pass
        list_space_->resize(scrlv_->viewport()->width(),
                            std::max(list_layout_->minimumSize().height(), scrlv_->viewport()->height()));
        list_layout_->activate();
        scrlv_->ensureWidgetVisible(target, 0, scrlv_->viewport()->height() / 2);
    }
}

void NotebookWidget::update_list()
{
    clear_rows();
    if (!channel_notebook_)
        return;
    std::stable_sort(channel_notebook_->begin(), channel_notebook_->end(),
                     [](const Note& a, const Note& b) { return a.date < b.date; });
    for (Note& note : *channel_notebook_) {
        auto* row = new NotebookEntryWidget(
            [this](const std::string& c, NotebookEntryWidget* r, Note* n) { notebook_entry_widget_callback(c, r, n); },
            &note);
        list_layout_->addWidget(row);
        widget_list_.push_back(row);
    }
    handle_trailing_widgets(true);
    scrlv_->verticalScrollBar()->setValue(0);
    auto_scroll_ = true;
}

bool NotebookWidget::on_add_entry(std::optional<DateTime> date)
{
    // an open edit keeps its typed text; a note needs a date and a list
    if (edit_mode_ || !channel_notebook_ || !(date || date_))
        return false;
    new_entry_ = std::make_unique<Note>(Note{date ? *date : *date_, ""});
    const DateTime position_date = date_ ? *date_ : new_entry_->date;
    handle_trailing_widgets(false);
    const auto k = std::find_if(channel_notebook_->begin(), channel_notebook_->end(),
                                [&](const Note& n) { return n.date > position_date; }) -
                   channel_notebook_->begin();
    new_row_ = new NotebookEntryWidget(
        [this](const std::string& c, NotebookEntryWidget* r, Note* n) { notebook_entry_widget_callback(c, r, n); },
        new_entry_.get(), true);
    list_layout_->insertWidget(static_cast<int>(k), new_row_);
    handle_trailing_widgets(true);
    edit_mode_ = true;
    new_entry_mode_ = true;
    btn_add_entry_->setEnabled(false);
    return true;
}

void NotebookWidget::notebook_entry_widget_callback(const std::string& command, NotebookEntryWidget* row, Note* record)
{
    const double khz = frequency_khz_.value_or(-1);
    if (command == "cancel" || command == "delete") {
        if (new_entry_mode_) {
            new_entry_mode_ = false;
            update_list();
        } else if (command == "delete") {
            const auto it = std::find_if(channel_notebook_->begin(), channel_notebook_->end(),
                                         [record](const Note& n) { return &n == record; });
            if (it != channel_notebook_->end())
                channel_notebook_->erase(it);
            update_list();
            callback_("notebook_changed", khz, std::nullopt);
        }
        edit_mode_ = false;
        apply_add_button_rule();
        auto_scroll_ = true;
    } else if (command == "save") {
        edit_mode_ = false;
        auto_scroll_ = true;
        if (new_entry_mode_) {
            new_entry_mode_ = false;
            channel_notebook_->push_back(*record);
            update_list();
        }
        apply_add_button_rule();
        callback_("notebook_changed", khz, std::nullopt);
    } else if (command == "edit") {
        if (new_entry_mode_) {
            for (auto* other : widget_list_)
                other->cancel_edit();
            edit_mode_ = false;
            update_list();
            apply_add_button_rule();
            auto_scroll_ = true;
        } else {
            for (auto* other : widget_list_)
                if (other != row)
                    other->cancel_edit();
            edit_mode_ = true;
            auto_scroll_ = false;
            btn_add_entry_->setEnabled(false);
        }
        new_entry_mode_ = false;
    } else if (command == "play") {
        callback_("play", khz, record->date - std::chrono::seconds(3));
    } else if (command == "set time") {
        if (date_)
            row->set_date(*date_);
    }
}

} // namespace notebook_widget
