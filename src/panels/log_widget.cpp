#include "panels/log_widget.h"

#include "base/helpers.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>


namespace log_widget {

LogWidget::LogWidget(Callback callback, logbook_container::LogbookContainer& logbook, LogEntry entry, bool viewer_mode,
                     QWidget* parent)
    : QFrame(parent), callback_(std::move(callback)), logbook_(logbook), entry_(std::move(entry))
{
    setObjectName("log_widget");
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    auto* form = new QFormLayout(this);
    frequency_ = new QLineEdit(QString::fromStdString(fmt::format("{}", entry_.frequency_khz)));
    station_ = new QLineEdit(QString::fromStdString(entry_.station));
    remarks_ = new QLineEdit(QString::fromStdString(entry_.details));
    form->addRow("Frequency (kHz)", frequency_);
    form->addRow("Station", station_);
    form->addRow("Date (UTC)", new QLabel(entry_.date ? QString::fromStdString(helpers::date_to_string_m(*entry_.date)) : QString()));
    form->addRow("Remarks", remarks_);
    save_ = new QPushButton("Save");
    discard_ = new QPushButton(viewer_mode ? "Close" : "Discard");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(discard_);
    buttons->addWidget(save_);
    form->addRow(buttons);
    for (QLineEdit* field : {frequency_, station_, remarks_})
        field->setReadOnly(viewer_mode);
    save_->setVisible(!viewer_mode);
    connect(save_, &QPushButton::clicked, this, [this] { on_save(); });
    connect(discard_, &QPushButton::clicked, this, [this] { callback_("close", nullptr); });
    setFixedSize(gui::dp(360), sizeHint().height());
}

void LogWidget::on_save()
{
    const std::string text = frequency_->text().trimmed().toStdString();
    const double khz = helpers::to_real(text).value_or(0);
    if (!logbook_container::valid_frequency(khz)) {
        query_dialog::dialog_ok("Illegal Input", text + " is not a valid number.");
        return;
    }
    auto entry = std::make_shared<LogEntry>(entry_);
    entry->frequency_khz = khz;
    entry->station = station_->text().toStdString();
    entry->details = remarks_->text().toStdString();
    try {
        // a save that fails takes the log back out: Save again adds it once
        logbook_.add_log_entry(entry);
    } catch (const std::exception& e) {
        query_dialog::dialog_ok("Error", e.what());
        return;
    }
    callback_("saved", nullptr);
}

} // namespace log_widget
