/*
 * Picks what the status label says from two sources: an info text with a deadline on the clock,
 * and the list of task texts. The setters only change that state and then call update, which alone
 * writes to the label. The repeated tick calls update too, and that brings the task texts back
 * once a deadline has passed, since nothing else runs at that moment.
 */
#include "ui/status_bar.h"

#include "ui/gui_widgets.h"

#include <QLabel>

#include <algorithm>

namespace status_bar {

namespace {
QString diversity_text(double phase, const QString& balance)
{
    return QStringLiteral("Phase: ") + QString::number(phase, 'f', 1) + QStringLiteral("°   Balance: ") + balance;
}
} // namespace

// The deadline starts in the past, so the task texts show from the beginning.
StatusBar::StatusBar(QWidget* window)
    : window_(window), info_text_timer_(Clock::instance().now() - kLongSeconds)
{
    clock_ = Clock::instance().schedule_interval([this](double) { update(); }, kRefreshSeconds, window);
}

// The tick's lambda holds this, so it must not fire after the object is gone.
StatusBar::~StatusBar() { clock_.cancel(); }

void StatusBar::set_info_text(const QString& text, bool show_long)
{
    info_text_ = text;
    info_text_timer_ = Clock::instance().now() + (show_long ? kLongSeconds : kShortSeconds);
    update();
}

void StatusBar::set_info_text_diversity(double phase, const QString& balance_letter)
{
    set_info_text(diversity_text(phase, balance_letter));
}

void StatusBar::set_info_text_diversity(double phase, double balance)
{
    set_info_text(diversity_text(phase, QString::number(balance, 'f', 2)));
}

void StatusBar::clear_info_text()
{
    info_text_.clear();
    // A deadline of now has already ended, because update asks for one strictly later.
    info_text_timer_ = Clock::instance().now();
    update();
}

void StatusBar::set_task_text(const QString& text, const std::string& task)
{
    auto it = std::find_if(task_texts_.begin(), task_texts_.end(), [&](const auto& entry) { return entry.first == task; });
    if (text.isEmpty()) {
        if (it != task_texts_.end())
            task_texts_.erase(it);
    } else if (it != task_texts_.end()) {
        it->second = text;
    } else {
        task_texts_.emplace_back(task, text);
    }
    update();
}

QString StatusBar::task_text() const
{
    QStringList texts;
    for (const auto& entry : task_texts_)
        texts << entry.second;
    return texts.join(QLatin1String(TASK_SEPARATOR));
}

void StatusBar::update()
{
    const QString text = info_text_timer_ > Clock::instance().now() ? info_text_ : task_text();
    if (!window_)
        return;
    // Looked up by name on each call, so nothing happens while the window has no such label.
    auto* label = window_->findChild<QLabel*>(QStringLiteral("label_status_info"));
    if (!label)
        return;
    if (auto* markup = qobject_cast<gui::MarkupLabel*>(label)) {
        if (markup->markup() != text)
            markup->set_markup(text);
    } else if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace status_bar
