// A main window whose Live button opens a small dialog as the Live
// Listening dialog: a title, fields, a slider and buttons, one far down a
// scroll view. Shared by the mirrored dialogs' tests and fuzz harness.
#pragma once

#include "livedialog/dialog_live_settings.h"
#include "session_fakes.h"
#include "ui/gui_popup.h"
#include "ui/query_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <initializer_list>

namespace ui_fakes {

// The dialog's content: a title, a field, a slider, a read-only field and
// buttons, one of them far down a scroll view. Close asks its close request.
class FakeDialog : public QWidget, public gui::CloseRequestHandler {
public:
    FakeDialog()
    {
        auto* box = new QVBoxLayout(this);
        label = new QLabel("Device", this);
        field = new QLineEdit(this);
        locked = new QLineEdit("fixed", this);
        locked->setReadOnly(true);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setRange(0, 100);
        start = new QPushButton("Start", this);
        scroll = new QScrollArea(this);
        auto* content = new QWidget;
        content->setMinimumHeight(2000);
        far = new QPushButton("Far", content);
        far->setGeometry(0, 1900, 100, 40);
        scroll->setWidget(content);
        scroll->setFixedHeight(120);
        for (QWidget* w : std::initializer_list<QWidget*>{label, field, locked, slider, start, scroll})
            box->addWidget(w);
        QObject::connect(start, &QPushButton::clicked, [this] { ++starts; });
        QObject::connect(far, &QPushButton::clicked, [this] { ++fars; });
        QObject::connect(field, &QLineEdit::returnPressed, [this] {
            if (field->text() == "ask")
                query_dialog::dialog_ok("Check", "You typed ask.");
        });
    }
    void ostrela_close_request() override
    {
        ++close_requests;
        if (close_asks)
            query_dialog::dialog_choice2("Close", "Store the changes?", {"Cancel", {}},
                                         {"Store", [this] { close_now(); }});
        else
            close_now();
    }
    void close_now()
    {
        if (auto* popup = qobject_cast<gui::Popup*>(parentWidget()->parentWidget()))
            popup->dismiss();
    }
    QLabel* label;
    QLineEdit* field;
    QLineEdit* locked;
    QSlider* slider;
    QPushButton* start;
    QScrollArea* scroll;
    QPushButton* far;
    int starts = 0;
    int fars = 0;
    int close_requests = 0;
    bool close_asks = false;
};

// The main window: its Live button opens the fake dialog as the live dialog.
class LiveWindow : public session_fakes::FakeWindow {
public:
    bool opens = true;
    int opened = 0;
    void open_live_settings_dialog() override
    {
        ++opened;
        if (!opens)
            return;
        dialog = new FakeDialog;
        popup = gui::modal_popup("Live Listening", dialog, {600, 400});
        dismissed = 0;
        popup->set_on_dismiss([this] {
            ++dismissed;
            return false;
        });
        dialog_live_settings::LiveSettingsDialog::kind().popup = popup;
        popup->open();
    }
    FakeDialog* dialog = nullptr;
    gui::Popup* popup = nullptr;
    int dismissed = 0;
};

} // namespace ui_fakes
