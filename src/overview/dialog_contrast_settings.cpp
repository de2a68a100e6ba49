/*
 * Lets the user edit the three contrast levels of one analysis in a modal popup. The widget loads
 * them from the analysis interface, Reset puts the import defaults into the fields, and Apply
 * turns the texts into numbers with parse_db by way of check_contrast and stores them if they pass
 * and differ from the current ones. Cancel and a finished Apply end in the close callback, which
 * reaches the popup through the shared pointer _popup. Nothing is written to the interface before
 * Apply.
 */
#include "overview/dialog_contrast_settings.h"

#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <charconv>

namespace dialog_contrast_settings {

namespace {

// A QPointer turns null when the popup is destroyed, so a close callback that comes later does
// nothing.
QPointer<gui::Popup> _popup;

void _close_callback()
{
    if (_popup)
        _popup->dismiss();
}

// The cast drops a fraction, so 12.7 is shown as 12; parse_db would refuse a text with a point.
QString number_text(double db) { return QString::number(static_cast<long long>(db)); }

} // namespace

std::optional<int> parse_db(const QString& text)
{
    const std::string t = text.trimmed().toStdString();
    if (t.empty())
        return std::nullopt;
    // Signs and points have to be caught here: from_chars would accept the minus of "-5" and would
    // stop without an error at the point of "1.5".
    for (char c : t)
        if (c < '0' || c > '9')
            return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Only digits are left, so what fails here is a number too large for int.
    if (error != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return value;
}

ContrastCheck check_contrast(const QString& min_text, const QString& hil_text, const QString& max_text)
{
    const std::pair<const QString*, const char*> fields[] = {
        {&min_text, "\"Contrast Min\" must be an integer value."},
        {&hil_text, "\"Contrast Highlight\" must be an integer value."},
        {&max_text, "\"Contrast Max\" must be an integer value."},
    };
    int values[3];
    // The first field that is no number decides the message, and the order test below runs with
    // three valid values.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = parse_db(*fields[i].first);
        if (!value)
            return {std::nullopt, fields[i].second};
        values[i] = *value;
    }
    // Both comparisons are strict: 10, 20, 30 passes, while 10, 10, 30 is refused.
    if (!(values[0] < values[1] && values[1] < values[2]))
        return {std::nullopt, "Contrast must be Min < Highlight < Max."};
    return {info_data::Contrast{static_cast<double>(values[0]), static_cast<double>(values[1]),
                                static_cast<double>(values[2])},
            {}};
}

void show_dialog(analysis_interface::InterfaceBase& interface, std::function<void()> success_callback,
                 gui::PopupHost* host)
{
    auto* content = new DialogContrastSettings(interface, _close_callback, std::move(success_callback));
    auto* popup = gui::modal_popup("Contrast - Overview Analysis", content, QSize(800, 200));
    // Set before open, so the close callback already has its target when the dialog becomes
    // usable.
    _popup = popup;
    popup->open(host);
}

DialogContrastSettings::DialogContrastSettings(analysis_interface::InterfaceBase& interface,
                                               std::function<void()> close_cb, std::function<void()> success_cb)
    : analysis_interface(interface), close_callback(std::move(close_cb)), success_callback(std::move(success_cb))
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(10, 10, 10, 10);
    page->setSpacing(10);
    page->addSpacing(5);

    auto* row_widget = new QWidget;
    row_widget->setFixedHeight(45);
    row_widget->setAutoFillBackground(true);
    QPalette palette = row_widget->palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    row_widget->setPalette(palette);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(5);
    auto* title = new QLabel("Contrast:");
    title->setFixedWidth(120);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title);
    // Labels get the stretch and edits a fixed width, so the three labels share the spare room.
    const auto entry = [row](const QString& label) {
        auto* l = new QLabel(label);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(l, 1);
        auto* edit = new QLineEdit;
        edit->setFixedWidth(40);
        row->addWidget(edit);
        return edit;
    };
    edit_contrast_min = entry("dB min:");
    edit_contrast_hil = entry("dB highlight:");
    edit_contrast_max = entry("dB max:");
    button_reset = new QPushButton("Reset");
    button_reset->setFixedWidth(5 * 35);
    row->addWidget(button_reset);
    page->addWidget(row_widget);
    page->addStretch(1);

    auto* buttons_widget = new QWidget;
    buttons_widget->setFixedHeight(40);
    auto* buttons = new QHBoxLayout(buttons_widget);
    buttons->setContentsMargins(0, 0, 0, 0);
    button_cancel = new QPushButton("Cancel");
    button_apply = new QPushButton("Apply");
    buttons->addWidget(button_cancel, 1);
    buttons->addWidget(button_apply, 1);
    page->addWidget(buttons_widget);

    connect(button_reset, &QPushButton::clicked, this, [this] { on_contrast_default(); });
    connect(button_cancel, &QPushButton::clicked, this, [this] { on_close(false); });
    connect(button_apply, &QPushButton::clicked, this, [this] { on_close(true); });

    contrast = analysis_interface.get_contrast();
    contrast_update();
}

void DialogContrastSettings::contrast_update()
{
    edit_contrast_min->setText(number_text(contrast.db_min));
    edit_contrast_hil->setText(number_text(contrast.db_hil));
    edit_contrast_max->setText(number_text(contrast.db_max));
}

void DialogContrastSettings::on_contrast_default()
{
    // Changes the member and the fields; the analysis keeps its contrast until Apply, and Cancel
    // drops the defaults again.
    contrast = analysis_interface.get_contrast_import_default();
    contrast_update();
}

void DialogContrastSettings::_errormessage(const std::string& message)
{
    query_dialog::dialog_ok("Illegal input", message);
}

bool DialogContrastSettings::_parse_edit_inputs()
{
    const auto checked =
        check_contrast(edit_contrast_min->text(), edit_contrast_hil->text(), edit_contrast_max->text());
    if (!checked.contrast) {
        _errormessage(checked.message);
        return false;
    }
    contrast = *checked.contrast;
    return true;
}

void DialogContrastSettings::on_close(bool save)
{
    if (save) {
        // Leaving here skips the close callback, so the popup stays open for a correction.
        if (!_parse_edit_inputs())
            return;
        // Compares with what the interface holds now, so an Apply without a change closes the
        // popup with no store and no success callback.
        if (!(contrast == analysis_interface.get_contrast())) {
            analysis_interface.set_contrast(contrast.db_min, contrast.db_hil, contrast.db_max);
            // An empty std::function would throw when called.
            if (success_callback)
                success_callback();
        }
    }
    close_callback();
}

} // namespace dialog_contrast_settings
