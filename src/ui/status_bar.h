// What the main window's status line (its label "label_status_info") says:
// the texts of the tasks that run side by side, joined in the order they
// began, and a short-lived info text over them.
#pragma once

#include "runtime/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace status_bar {

class StatusBar {
public:
    static constexpr const char* TASK_SEPARATOR = "   |   ";
    static constexpr double kShortSeconds = 2.0;
    static constexpr double kLongSeconds = 10.0;
    static constexpr double kRefreshSeconds = 0.25;

    // Starts the refresh every 0.25 s on the clock, for the window's life.
    explicit StatusBar(QWidget* window);
    ~StatusBar();
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;

    // Shows text for 2 s (10 s when show_long) over the task texts.
    void set_info_text(const QString& text, bool show_long = false);
    // "Phase: 12.3°   Balance: A" (a numeric balance with two decimals).
    void set_info_text_diversity(double phase, const QString& balance_letter);
    void set_info_text_diversity(double phase, double balance);
    void clear_info_text();
    // An empty text removes the task's text; a task that gets a text again
    // after it had none goes to the end.
    void set_task_text(const QString& text = {}, const std::string& task = "main");
    QString task_text() const;
    // Puts the text due now into the label when it differs.
    void update();

private:
    QPointer<QWidget> window_;
    std::vector<std::pair<std::string, QString>> task_texts_;
    QString info_text_;
    double info_text_timer_;
    ClockEvent clock_;
};

} // namespace status_bar
