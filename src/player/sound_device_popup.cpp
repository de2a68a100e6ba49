/*
 * Builds a scrolled column of checkable buttons, one per listed device, and opens it in a popup
 * that deletes itself when closed. A click finds the popup through a shared guarded pointer,
 * dismisses it and hands the device's index to the caller's function.
 */
#include "player/sound_device_popup.h"

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace sound_device_popup {

namespace {

// Rows the popup is sized for; more scroll.
constexpr int kRowsInView = 12;

}  // namespace

gui::Popup* open(const std::vector<sound_device_listing::DeviceEntry>& devices, std::size_t marked, const QFont& font,
                 QObject* owner, std::function<void(std::size_t index)> chosen)
{
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    // The buttons are connected before the popup exists, so their handlers share this pointer,
    // which is filled in once the popup is made; it turns null if the popup is deleted.
    auto popup_ref = std::make_shared<QPointer<gui::Popup>>();
    auto choose = std::make_shared<std::function<void(std::size_t)>>(std::move(chosen));
    const auto add = [&](std::size_t index) {
        // a name of any length takes the popup's width, shortened and whole in its tooltip
        auto* b = new gui::ElidedButton(QString::fromStdString(devices[index].display_name));
        b->setCheckable(true);
        b->setChecked(index == marked);
        b->setFixedHeight(gui::dp(30));
        b->setFont(font);
        QObject::connect(b, &QPushButton::clicked, owner, [popup_ref, choose, index] {
            if (*popup_ref)
                (*popup_ref)->dismiss();
            (*choose)(index);
        });
        column->addWidget(b);
    };
    const std::size_t shown = std::min(devices.size(), kMostShown);
    for (std::size_t i = 0; i < shown; ++i)
        add(i);
    // A marked device beyond the limit is added last; a mark past the end of the list checks
    // nothing.
    if (marked >= shown && marked < devices.size())
        add(marked);
    // With 150 devices, marked 120 lists 101 and leaves 49, while marked 5 lists 100 and leaves
    // 50.
    if (const std::size_t left = devices.size() - shown - (marked >= shown && marked < devices.size() ? 1 : 0))
        column->addWidget(gui::plain_label(QString("%1 more devices are not listed.").arg(left)));
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rows);
    const int in_view = static_cast<int>(std::min<std::size_t>(devices.size(), kRowsInView));
    auto* popup = new gui::Popup("Select sound device", scroll, QSize(800, 30 * in_view + 100));
    *popup_ref = popup;
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_auto_dismiss(false);
    popup->open();
    return popup;
}

}  // namespace sound_device_popup
