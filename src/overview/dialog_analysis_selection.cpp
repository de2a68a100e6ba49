/*
 * Builds a popup that offers analysis choices as buttons and passes the pick back to the caller.
 * show_dialog stores the caller's callback, picks a layout, and wires the content to handle rather
 * than to that callback. A button click goes through on_analysis_open to handle, which dismisses
 * the popup and then forwards the command unless it is "CLOSE". The popup pointer and the callback
 * are shared by the whole namespace, so they belong to the latest show_dialog call.
 */
#include "overview/dialog_analysis_selection.h"

#include "ui/dialog_panel_settings.h"
#include "ui/gui_widgets.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace dialog_analysis_selection {

namespace {

// A QPointer turns null when the popup object is destroyed, so handle and open_popup never see a
// dangling pointer.
QPointer<gui::Popup> popup_;
Callback dialog_callback_;

// Dismisses the popup first, then hands anything but "CLOSE" to the window.
void handle(const std::string& command, const json_value::Json& data)
{
    if (popup_)
        popup_->dismiss();
    if (command != "CLOSE" && dialog_callback_)
        dialog_callback_(command, data);
}

constexpr int BUTTON_HEIGHT = 35;

} // namespace

AnalysisSelectionDialog::AnalysisSelectionDialog(const std::vector<analysis_modes::Choice>& choices, bool by_channel,
                                                 const std::string& active_analysis_name,
                                                 const std::string& active_iq_channel_selection, Callback callback_)
    : callback(std::move(callback_)), active(active_analysis_name, active_iq_channel_selection)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(gui::dp(10));
    QWidget* list = by_channel ? make_sections(choices) : make_column(choices);
    // Both builders fix the list's height, so height() is already valid here, before any layout
    // pass; show_dialog sizes the popup from it.
    list_height = list->height();
    box->addWidget(list);
    box->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setFixedHeight(gui::dp(BUTTON_HEIGHT));
    connect(cancel, &QPushButton::clicked, this, [this] { on_analysis_open(std::nullopt, std::nullopt); });
    box->addWidget(cancel);
}

QWidget* AnalysisSelectionDialog::make_button(const analysis_modes::Choice& choice, const QString& text,
                                              const QString& current_mark)
{
    // Name and selection must both match: with ("x", "a") active, ("x", "b") stays clickable. The
    // current choice is disabled, so it cannot be opened again.
    const bool current = choice.name == active.first && choice.selection == active.second;
    auto* button = new QPushButton(current ? text + current_mark : text);
    button->setEnabled(!current);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Name and selection are captured by value because the choices vector is only borrowed and may
    // be gone when the click comes.
    connect(button, &QPushButton::clicked, this,
            [this, name = choice.name, selection = choice.selection] { on_analysis_open(name, selection); });
    return button;
}

QWidget* AnalysisSelectionDialog::make_column(const std::vector<analysis_modes::Choice>& choices)
{
    auto* column = new QWidget;
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    for (const auto& choice : choices) {
        QWidget* button = make_button(choice, QString::fromStdString(choice.text), " (currently selected)");
        button->setFixedHeight(gui::dp(BUTTON_HEIGHT));
        box->addWidget(button);
    }
    // Three choices give 35 * 3 = 105 dp; no spacing is added because the box has none.
    column->setFixedHeight(gui::dp(BUTTON_HEIGHT * static_cast<double>(choices.size())));
    return column;
}

QWidget* AnalysisSelectionDialog::make_sections(const std::vector<analysis_modes::Choice>& choices)
{
    namespace settings = dialog_panel_settings;
    const auto& style = settings::settings_style();
    auto* sections = new QWidget;
    auto* box = new QVBoxLayout(sections);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(style.row_spacing);
    int height = 0, children = 0;
    // Sums maximumHeight(), so each widget added needs a fixed or capped height; an uncapped one
    // would add Qt's huge default maximum.
    auto add = [&](QWidget* w) {
        box->addWidget(w);
        height += w->maximumHeight();
        ++children;
    };
    for (std::size_t i = 0; i < choices.size();) {
        std::size_t end = i;
        // Groups only adjacent choices of one name, so a mode whose choices are scattered would
        // get several headings. The run holds at least choice i, so the outer loop always
        // advances.
        while (end < choices.size() && choices[end].name == choices[i].name)
            ++end;
        if (i > 0)
            add(settings::SetupGap());
        const analysis_modes::Mode* mode = analysis_modes::get(choices[i].name);
        add(settings::SetupHeading(QString::fromStdString(mode ? mode->title : choices[i].name)));
        auto* row = settings::SetupRow();
        for (std::size_t k = i; k < end; ++k)
            row->box()->addWidget(
                make_button(choices[k], QString::fromStdString(analysis_modes::channel_title(choices[k].selection)),
                            " (current)"));
        add(row);
        i = end;
    }
    // Spacing lies only between children: two modes make heading, row, gap, heading, row, so five
    // children and four spacings. The max keeps an empty list from going negative.
    sections->setFixedHeight(height + style.row_spacing * std::max(children - 1, 0));
    return sections;
}

void AnalysisSelectionDialog::on_analysis_open(const std::optional<std::string>& analysis_name,
                                               const std::optional<std::string>& iq_channel_selection)
{
    // Only a missing name means cancel; a missing selection falls back to "a".
    if (!analysis_name)
        callback("CLOSE", nullptr);
    else
        callback("open_analysis", {*analysis_name, iq_channel_selection.value_or("a")});
}

void AnalysisSelectionDialog::ostrela_close_request() { callback("CLOSE", nullptr); }

void show_dialog(const std::vector<analysis_modes::Choice>& choices, const std::string& active_analysis_name,
                 const std::string& active_iq_channel_selection, Callback dialog_callback, gui::PopupHost* host)
{
    dialog_callback_ = std::move(dialog_callback);
    std::set<std::string> names;
    for (const auto& c : choices)
        names.insert(c.name);
    // Fewer distinct names than choices means some mode is offered more than once, which selects
    // sections. Names x, x, y give 2 < 3; names x, y give one plain column.
    auto* content = new AnalysisSelectionDialog(choices, names.size() < choices.size(), active_analysis_name,
                                                active_iq_channel_selection, &handle);
    auto* popup = new gui::Popup(QObject::tr("Select Analysis"), content,
                                 QSize(gui::dp(640), content->list_height + gui::dp(125)));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_auto_dismiss(true);
    // Set before open() so that handle can already find this popup when a command arrives.
    popup_ = popup;
    popup->open(host);
}

gui::Popup* open_popup() { return popup_; }

} // namespace dialog_analysis_selection
