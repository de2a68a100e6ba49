// The floating log editor: one reception log to write, view or correct.
// It asks its owner for what the player knows through the callback and
// keeps the log in the logbook on Save.
#pragma once

#include "logbook/logbook_container.h"

#include <QFrame>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace log_widget {

using logbook_container::LogEntry;

class LogWidget : public QFrame {
    Q_OBJECT
public:
    // Commands: "close" (Discard), "saved" (the log was kept),
    // "status_bar_info" (a text).
    using Callback = std::function<nlohmann::ordered_json(const std::string& command, const nlohmann::ordered_json& value)>;
    LogWidget(Callback callback, logbook_container::LogbookContainer& logbook, LogEntry entry, bool viewer_mode,
              QWidget* parent = nullptr);

    // Keeps the log: a frequency that is not a number above 0 is refused
    // with "Illegal Input", a failed write with the file's message; the
    // editor then stays open with what was typed. The remarks are the log's
    // public details.
    void on_save();

    QLineEdit* frequency() const { return frequency_; }
    QLineEdit* station() const { return station_; }
    QLineEdit* remarks() const { return remarks_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* discard_button() const { return discard_; }

private:
    Callback callback_;
    logbook_container::LogbookContainer& logbook_;
    LogEntry entry_;
    QLineEdit* frequency_;
    QLineEdit* station_;
    QLineEdit* remarks_;
    QPushButton* save_;
    QPushButton* discard_;
};

} // namespace log_widget
