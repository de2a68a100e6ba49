// A side panel whose list has nothing to show: its title and one line
// saying why. The Database and Logbook panels are this until the station
// database and the logbook are part of the program.
#pragma once

#include <QWidget>

class QLabel;

namespace empty_side_panel {

class EmptySidePanel : public QWidget {
    Q_OBJECT
public:
    EmptySidePanel(const QString& title, const QString& text, QWidget* parent = nullptr);
    QLabel* text_label() const { return text_; }

private:
    QLabel* text_;
};

} // namespace empty_side_panel
