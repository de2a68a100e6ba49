/*
 * Shows a line of text in a modal popup and keeps a shared list of the open ones, which a popup
 * joins when constructed and leaves in dismiss, so that current_text can read the newest one's
 * line.
 */
#include "ui/progress_popup.h"

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace progress_popup {

namespace {
// Open progress popups in the order of their making.
std::vector<ProgressPopup*>& open_popups()
{
    // Borrowed pointers: dismiss, which the destructor also runs, must take an object out before
    // it dies.
    static std::vector<ProgressPopup*> list;
    return list;
}
} // namespace

ProgressPopup::ProgressPopup(const QString& text, QSize size_dp, std::function<void()> cancel_callback,
                             const QString& title, gui::PopupHost* host)
{
    auto* content = new QWidget;
    auto* box = gui::vbox(content);
    auto* label = gui::plain_label(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    box->addWidget(label, 1);
    if (cancel_callback) {
        gui::add_space(box, gui::dp(30));
        auto* cancel = gui::add_fixed_height(box, new QPushButton(QStringLiteral("Cancel")), gui::dp(30));
        QObject::connect(cancel, &QPushButton::clicked, cancel, [cb = std::move(cancel_callback)] { cb(); });
    }
    auto* popup = gui::modal_popup(title, content, size_dp);
    label_ = label;
    popup_ = popup;
    popup->open(host);
    open_popups().push_back(this);
}

ProgressPopup::~ProgressPopup() { dismiss(); }

void ProgressPopup::set_text(const QString& text)
{
    // The QPointer turns null once the label is deleted, so a late call does nothing.
    if (label_)
        label_->setText(text);
}

QString ProgressPopup::text() const { return label_ ? label_->text() : QString(); }

void ProgressPopup::dismiss()
{
    if (popup_)
        popup_->dismiss();
    popup_ = nullptr;
    // Erased by value, so popups may close out of order: with A, B, C open, closing B leaves C
    // last. A repeated dismiss finds nothing to erase.
    std::erase(open_popups(), this);
}

QString current_text()
{
    const auto& list = open_popups();
    return list.empty() ? QString() : list.back()->text();
}

} // namespace progress_popup
