/*
 * Builds the shared parts of settings pages and a page panel that ends typing on a press elsewhere
 * in it. The heading, gap and row builders take their pixel sizes from one Style, converted on
 * first use and kept for the run, so nothing has to be called before them. Widgets go into the
 * panel's box, and add_with_hint() divides a row among them. The panel filters the application's
 * events from its first showing on, so it also sees presses that go to its child widgets.
 */
#include "ui/dialog_panel_settings.h"

#include "ui/color_button_widget.h"

#include "ui/gui_widgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace dialog_panel_settings {

using dialog_panel_base::ColorBoxLayout;
using dialog_panel_base::ColorLabel;

namespace {

std::optional<Style>& loaded_style()
{
    static std::optional<Style> style;
    return style;
}

bool is_text_input(QWidget* w)
{
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)
        || qobject_cast<QAbstractSpinBox*>(w);
}

bool contains_global(QWidget* w, QPointF global)
{
    // A hidden widget keeps its geometry, so visibility has to be tested too; this also makes a
    // hidden page ignore presses.
    return w->isVisible() && w->rect().contains(w->mapFromGlobal(global).toPoint());
}

} // namespace

bool load_builder()
{
    if (loaded_style())
        return false;
    using gui::dp;
    // Sizes are turned into pixels here once, so a later change in what dp() gives does not reach
    // them.
    loaded_style() = Style{dp(HEADING_HEIGHT), dp(SECTION_GAP), dp(ROW_HEIGHT),
                           dp(ROW_PADDING[0]), dp(ROW_PADDING[1]), dp(ROW_SPACING)};
    return true;
}

const Style& settings_style()
{
    load_builder();
    return *loaded_style();
}

ColorLabel* SetupHeading(const QString& text)
{
    auto* heading = new ColorLabel(text);
    heading->setFixedHeight(settings_style().heading_height);
    heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return heading;
}

QWidget* SetupGap()
{
    auto* gap = new QWidget;
    gap->setFixedHeight(settings_style().section_gap);
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return gap;
}

ColorBoxLayout* SetupRow(Qt::Orientation orientation)
{
    auto* row = new ColorBoxLayout(orientation);
    row->setFixedHeight(settings_style().row_height);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const Style& s = settings_style();
    // At one pixel per dp the vertical padding leaves 34 - 2 * 2 = 30 pixels, the height of the
    // buttons built below.
    row->box()->setContentsMargins(s.row_padding_h, s.row_padding_v, s.row_padding_h, s.row_padding_v);
    return row;
}

QLabel* SetupLabel(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

color_button_widget::ColorButtonWidget* SetupColorButton()
{
    auto* b = new color_button_widget::ColorButtonWidget;
    b->setFixedSize(gui::dp(3 * 30), gui::dp(30));
    return b;
}

QPushButton* SetupDefaultButton()
{
    auto* b = new QPushButton("Default");
    b->setFixedSize(gui::dp(4 * 30), gui::dp(30));
    return b;
}

QLabel* SetupColorLabel(const QString& text)
{
    auto* l = SetupLabel(text);
    l->setFixedWidth(gui::dp(80));
    return l;
}

void add_with_hint(QBoxLayout* row, QWidget* widget, double width_hint)
{
    // Widths follow the hints alone, as shares of the row.
    widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
    // Layout stretch is a whole number, so hints become thousandths, with 0.5 added to round: 0.3
    // and 0.7 give 300 and 700, or 150 and 350 pixels of 500 without spacing.
    row->addWidget(widget, static_cast<int>(width_hint * 1000 + 0.5));
}

DialogSettingsPanel::DialogSettingsPanel(dialog_panel_base::PanelDialog* dialog, Qt::Orientation orientation,
                                         std::optional<int> spacing)
    : DialogPanelChild(dialog)
    , box_(new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this))
{
    box_->setContentsMargins(0, 0, 0, 0);
    // An explicit 0 counts as a given spacing; only a missing one falls back to the style.
    box_->setSpacing(spacing.value_or(settings_style().row_spacing));
}

void DialogSettingsPanel::setVisible(bool visible)
{
    // The flag keeps this to one installation: hiding leaves the filter in place, and installing
    // it again would move it ahead of filters added since.
    if (visible && !filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    DialogPanelChild::setVisible(visible);
}

bool DialogSettingsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Wheel steps arrive as wheel events and never get here.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window()) {
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (contains_global(this, global)) {
            // The search goes down all levels, so inputs nested in rows are found as well.
            for (QWidget* w : findChildren<QWidget*>())
                if (is_text_input(w) && w->hasFocus() && !contains_global(w, global))
                    w->clearFocus();
        }
    }
    return DialogPanelChild::eventFilter(watched, event);
}

} // namespace dialog_panel_settings
