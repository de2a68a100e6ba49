/*
 * Prepares text for Qt widgets, converting bracket markup to rich text, shortening long text and
 * doubling ampersands, and builds the small widgets, rows and layouts that show it. User text that
 * may be too long goes through elided_text for the visible line and hover_text for the tooltip,
 * and both cut it with head and tail. The labels and the button keep the whole text and derive the
 * shortened one when painted or resized. The slider and the switch hold their state in the Qt base
 * class and translate it to real values or to a caption. FocusKeeper alone works over time, with
 * one pending clock event that its step and its check hand to each other.
 */
#include "ui/gui_widgets.h"

#include "base/user_text.h"
#include "os/osapi_fontname.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gui {

int px(const QWidget* widget, double device_pixels)
{
    // Without a widget the ratio is 1. At a ratio of 1.5, 30 device pixels give 20 logical ones.
    const double ratio = widget ? widget->devicePixelRatioF() : 1.0;
    return static_cast<int>(std::lround(device_pixels / (ratio > 0 ? ratio : 1.0)));
}

std::string touch_wheel_button(const QPoint& angle_delta)
{
    // The vertical axis wins when both have moved. A delta of zero on both axes falls through to
    // "scrollright".
    if (angle_delta.y() != 0)
        return angle_delta.y() > 0 ? "scrolldown" : "scrollup";
    return angle_delta.x() > 0 ? "scrollleft" : "scrollright";
}

void choose_sort(std::string& sort_item, std::string& sort_dir, const std::string& clicked)
{
    // The direction has to be worked out before sort_item is overwritten, as it depends on the
    // column sorted until now. A new column, or a direction other than "normal", gives "normal".
    sort_dir = clicked == sort_item && sort_dir == "normal" ? "reverse" : "normal";
    sort_item = clicked;
}

namespace {

QString escape_text(QStringView text)
{
    // Escaping comes first and turns the "&" of each markup entity into "&amp;", which is why the
    // replacements look for "&amp;bl;" and not "&bl;". The ampersand entity must be undone after
    // the brackets: a typed "&amp;bl;" then ends up showing "&bl;", while the other order would
    // make it a bracket. Line breaks are replaced after the escaping so that their tags are not
    // escaped too.
    QString out = text.toString().toHtmlEscaped();
    out.replace(QLatin1String("&amp;bl;"), QLatin1String("["));
    out.replace(QLatin1String("&amp;br;"), QLatin1String("]"));
    out.replace(QLatin1String("&amp;amp;"), QLatin1String("&amp;"));
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

// "#rgb", "#rrggbb", "#rrggbbaa" (with or without "#") or a colour name.
bool css_color(const QString& value, QString& css)
{
    QString s = value.trimmed();
    static const QRegularExpression hex("^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$");
    const auto m = hex.match(s);
    QColor color;
    if (m.hasMatch()) {
        QString digits = m.captured(1);
        // Short forms double each digit: "f80" becomes "ff8800" and "f80c" becomes "ff8800cc".
        if (digits.size() <= 4) {
            QString wide;
            for (QChar c : digits)
                wide += QString(2, c);
            digits = wide;
        }
        const int r = digits.mid(0, 2).toInt(nullptr, 16);
        const int g = digits.mid(2, 2).toInt(nullptr, 16);
        const int b = digits.mid(4, 2).toInt(nullptr, 16);
        // Alpha is the last pair here, while QColor reads eight digits with alpha first, so the
        // digits are split by hand.
        const int a = digits.size() == 8 ? digits.mid(6, 2).toInt(nullptr, 16) : 255;
        color = QColor(r, g, b, a);
    } else {
        color = QColor::fromString(s);
    }
    if (!color.isValid())
        return false;
    // An opaque colour is written as six hex digits, another with its alpha as a fraction of three
    // decimals: "#ff000080" gives rgba(255,0,0,0.502).
    css = color.alpha() == 255 ? color.name(QColor::HexRgb)
                               : QString("rgba(%1,%2,%3,%4)")
                                     .arg(color.red())
                                     .arg(color.green())
                                     .arg(color.blue())
                                     .arg(color.alphaF(), 0, 'f', 3);
    return true;
}

// "20", "20px", "20dp", "20sp" as logical pixels; "12pt" as points.
bool css_size(const QString& text, QString& css)
{
    static const QRegularExpression size("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*(px|dp|sp|pt)?\\s*$");
    const auto m = size.match(text);
    if (!m.hasMatch())
        return false;
    const double value = m.captured(1).toDouble();
    // Points keep their fraction, while every other unit, or none, is rounded to whole pixels:
    // "12.5sp" gives 13px and "12.5pt" stays 12.5pt.
    css = m.captured(2) == "pt" ? QString("%1pt").arg(value) : QString("%1px").arg(std::lround(value));
    return true;
}

} // namespace

QString markup_to_html(const QString& markup)
{
    static const QRegularExpression tag("\\[(/?)(b|i|color|size)(?:=([^\\]]*))?\\]");
    QString html;
    std::vector<QString> open; // closing html of each open tag
    // Runs in step with open: the same index means the same tag, so both are pushed and popped
    // together.
    std::vector<QString> names;
    // End of the markup already written to html. It moves only past recognised tags, so a tag that
    // is skipped goes out later as ordinary text along with what surrounds it.
    qsizetype pos = 0;
    auto it = tag.globalMatch(markup);
    while (it.hasNext()) {
        const auto m = it.next();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2);
        // Tells a missing value from an empty one: without "=" the group has no start (-1), while
        // "[color=]" has a start and an empty text.
        const bool has_value = m.capturedStart(3) >= 0;
        QString replacement;
        bool recognised = false;
        if (closing) {
            // closes the innermost open tag of that name and those inside it
            auto found = std::find(names.rbegin(), names.rend(), name);
            if (!has_value && found != names.rend()) {
                // Number of tags that stay open, counted from the outermost. With b and then i
                // open, a closing b finds b at index 0, so keep is 0 and the closings of i and b
                // are written in that order. A later closing i then finds nothing open and stays
                // as text.
                const auto keep = static_cast<size_t>(names.rend() - found) - 1;
                while (names.size() > keep) {
                    replacement += open.back();
                    open.pop_back();
                    names.pop_back();
                }
                recognised = true;
            }
        } else if ((name == "b" || name == "i") && !has_value) {
            replacement = "<" + name + ">";
            open.push_back("</" + name + ">");
            names.push_back(name);
            recognised = true;
        } else if (name == "color" || name == "size") {
            QString css;
            if (has_value && (name == "color" ? css_color(m.captured(3), css) : css_size(m.captured(3), css))) {
                // The css is built from the parsed colour or number and not copied from the typed
                // value, so a quote typed there cannot end the style attribute.
                replacement = QString("<span style=\"%1:%2\">").arg(name == "color" ? "color" : "font-size", css);
                open.push_back("</span>");
                names.push_back(name);
                recognised = true;
            }
        }
        if (!recognised)
            continue;
        html += escape_text(QStringView(markup).mid(pos, m.capturedStart(0) - pos));
        html += replacement;
        pos = m.capturedEnd(0);
    }
    html += escape_text(QStringView(markup).mid(pos));
    // Tags left open are closed innermost first, so the html stays properly nested inside the
    // outer span.
    while (!open.empty()) {
        html += open.back();
        open.pop_back();
    }
    // spaces stay as typed (rich text would collapse them)
    return "<span style=\"white-space:pre-wrap\">" + html + "</span>";
}

QString markup_escaped(const std::string& text)
{
    // Built character by character in one pass, so the "&" of an entity just written is not
    // escaped again: "a[&" becomes "a&bl;&amp;". escape_text reverses it.
    QString out;
    for (const QChar c : QString::fromStdString(text)) {
        if (c == '&')
            out += "&amp;";
        else if (c == '[')
            out += "&bl;";
        else if (c == ']')
            out += "&br;";
        else
            out += c;
    }
    return out;
}

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// The first and the last `count` characters (the whole text when it has no
// more), a surrogate pair never split.
QString head(const QString& text, qsizetype count)
{
    // A negative count gives an empty text and one beyond the end gives the whole text.
    const qsizetype to = std::clamp<qsizetype>(count, 0, text.size());
    // When the cut would fall after the first half of a surrogate pair, that half is left out as
    // well, so the result can be one shorter than count.
    return text.left(to > 0 && to < text.size() && text[to - 1].isHighSurrogate() ? to - 1 : to);
}
QString tail(const QString& text, qsizetype count)
{
    // Mirrors head: a cut that would begin with the second half of a pair starts one later.
    const qsizetype from = text.size() - std::clamp<qsizetype>(count, 0, text.size());
    return text.mid(from > 0 && from < text.size() && text[from].isLowSurrogate() ? from + 1 : from);
}

} // namespace

QString one_line(const QString& text) { return QString::fromStdString(user_text::one_line(text.toStdString())); }

QString elided_text(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width)
{
    // a character takes a pixel at least: more than that many never show
    const qsizetype room = std::max(width, 0) + 1;
    // Twice the room, because shortening in the middle may keep characters from both ends. For a
    // width of 100 the room is 101: up to 202 characters are measured whole, while 10000 are first
    // cut to 101 + 1 + 101. ElideNone takes this path at any length, since nothing may be cut
    // then.
    if (mode == Qt::ElideNone || text.size() <= 2 * room)
        return metrics.elidedText(one_line(text), mode, width);
    // the ellipsis stands for what was cut even where the rest fits; a
    // control's sign is one character as the control is, so only what can
    // stay is put on one line
    const QString cut = mode == Qt::ElideRight  ? head(text, room) + kEllipsis
                        : mode == Qt::ElideLeft ? kEllipsis + tail(text, room)
                                                : head(text, room) + kEllipsis + tail(text, room);
    return metrics.elidedText(one_line(cut), mode, width);
}

void draw_on_baseline(QPainter& painter, const QRect& rect, const QString& text)
{
    const QFontMetricsF metrics(painter.font());
    // Height and ascent come from the painter's own font, not from the text, which keeps the
    // baseline the same for every string. In a rect 20 high, a font of height 16 and ascent 12
    // puts it 14 below the top.
    const double baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(rect.left(), baseline), text);
}

QString literal_ampersands(const QString& text)
{
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}

QString shown_ampersands(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Pairs are taken from left to right: "&Open" gives "Open", "a&&b" gives "a&b" and "&&&x"
    // gives "&x". A single "&" at the end is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'&') {
            out += u'&';
            // Steps over the second "&" of the pair, which would otherwise be read as the start of
            // another mark.
            ++i;
        }
    }
    return out;
}

QString hover_text(const QString& text)
{
    // A longer text keeps 500 characters from each end around the ellipsis, so the cost of the
    // escaping below is bounded too.
    const QString whole = text.size() <= kHoverCharacters
                              ? text
                              : head(text, kHoverCharacters / 2) + kEllipsis + tail(text, kHoverCharacters / 2);
    // a tooltip has no plain format of its own: what looks like markup is
    // escaped, its blanks and line breaks kept
    if (!Qt::mightBeRichText(whole))
        return whole;
    return "<span style=\"white-space:pre-wrap\">" + whole.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
           "</span>";
}

QLabel* plain_label(const QString& text)
{
    auto* label = new QLabel(text);
    // By default a QLabel guesses from the text whether it is rich text; a fixed format turns that
    // guess off.
    label->setTextFormat(Qt::PlainText);
    return label;
}

MarkupLabel::MarkupLabel(const QString& markup, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    set_markup(markup);
}

void MarkupLabel::set_markup(const QString& markup)
{
    // text() returns the generated html, so the markup is kept apart for markup().
    markup_ = markup;
    setText(markup_to_html(markup));
}

ElidedLabel::ElidedLabel(const QString& text, int side_padding, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), side_padding_(side_padding), mode_(mode)
{
    setTextFormat(Qt::PlainText);
    // The width of the text is ignored by the layout, so a long text cannot widen the window; the
    // label takes what it is given and paintEvent shortens to that.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Replaces QLabel's own painting entirely, so text() stays whole and only the drawn line is
// shortened. The tooltip is updated here because the width and font in force are known at this
// point. It also appears when the line differs only by a control character shown as its sign, and
// is set only on a change, as each setting sends the widget an event.
void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect inner = rect().adjusted(side_padding_, 0, -side_padding_, 0);
    const QString shown = elided_text(painter.fontMetrics(), text(), mode_, inner.width());
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, shown);
    // the whole text where it is shortened, told when the pointer rests on it
    const QString tip = shown == text() ? QString() : hover_text(text());
    if (toolTip() != tip)
        setToolTip(tip);
}

ElidedButton::ElidedButton(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QPushButton(literal_ampersands(text), parent), full_text_(text), mode_(mode)
{
    // narrower than its text when the room asks for it (a push button's own
    // policy keeps it as wide as its text)
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

// The text is fitted to the present width at once, and the layout is told as well because sizeHint
// depends on the full text.
void ElidedButton::set_full_text(const QString& text)
{
    full_text_ = text;
    fit_text();
    updateGeometry();
}

void ElidedButton::set_preferred_width(int width)
{
    preferred_width_ = width;
    updateGeometry();
}

QSize ElidedButton::sizeHint() const
{
    // The base hint measures the caption as it stands, which may already be shortened. The full
    // text is measured too, or a button once made narrow would not ask for its room again.
    QSize hint = QPushButton::sizeHint();
    if (preferred_width_ > 0)
        hint.setWidth(preferred_width_);
    else
        hint.setWidth(std::max(hint.width(), fontMetrics().horizontalAdvance(head(full_text_, kHoverCharacters)) +
                                                 gui::dp(16)));
    return hint;
}

QSize ElidedButton::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + gui::dp(8), QPushButton::minimumSizeHint().height()};
}

void ElidedButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    fit_text();
}

// Derives caption and tooltip from full_text_ and the current width, never from the caption shown
// before, so a widened button gets its text back. The caption is set only when it differs, since
// setText asks for a new layout and this runs from resizeEvent.
void ElidedButton::fit_text()
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = rect();
    const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    const QString shown = elided_text(fontMetrics(), full_text_, mode_, room);
    // a user's "&" is shown, never taken for a shortcut's mark
    if (literal_ampersands(shown) != text())
        setText(literal_ampersands(shown));
    setToolTip(shown == full_text_ ? QString() : hover_text(full_text_));
}

void fix_width_to_label(QPushButton* button, int width)
{
    // the style's frame and padding beside the label at that width
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, width, button->height());
    const int frame = width - button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    // For a width of 100 with 84 left for the contents the frame is 16; a label of 90 then needs
    // 106, and the button becomes 106 wide.
    const int needed = button->fontMetrics().horizontalAdvance(button->text()) + frame;
    button->setFixedWidth(std::max(width, needed));
}

FocusKeeper::FocusKeeper(QWidget* field, double interval) : field_(field), interval_(interval) {}

void FocusKeeper::schedule_step(double delay)
{
    // A step and a check share event_, so this drops whichever is pending and a single chain goes
    // on.
    event_.cancel();
    event_ = Clock::instance().schedule_once([this](double) { step(); }, delay, field_);
}

void FocusKeeper::step()
{
    // The QPointer turns null when the field is destroyed, which ends the chain here.
    if (!field_)
        return;
    field_->setFocus(Qt::OtherFocusReason);
    if (on_step_)
        on_step_();
    event_ = Clock::instance().schedule_once([this](double) { recheck(); }, interval_, field_);
}

void FocusKeeper::recheck()
{
    // Returning without scheduling is how the chain ends once the field has kept the focus.
    if (!field_ || field_->hasFocus())
        return;
    field_->setFocus(Qt::OtherFocusReason);
    if (on_refocus_)
        on_refocus_();
    // The refocus is not trusted to last: at an interval of 0.05 s a step follows after 0.05 s and
    // its own check after 0.1 s.
    schedule_step(interval_);
}

QVBoxLayout* vbox(QWidget* parent, int spacing)
{
    auto* box = new QVBoxLayout(parent);
    // A new layout takes its margins from the style, so they are cleared explicitly.
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    return box;
}

QHBoxLayout* hbox(QWidget* parent, int spacing)
{
    auto* box = new QHBoxLayout(parent);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    return box;
}

void add_space(QBoxLayout* box, int size) { box->addSpacing(size); }

void fill_background(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
    // A child widget does not paint its Window colour by itself; without this the palette colour
    // would not show.
    widget->setAutoFillBackground(true);
}

QWidget* strip(int height, const QColor& color)
{
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    fill_background(widget, color);
    return widget;
}

void scroll_into_view(QScrollArea* area, QWidget* item, int padding)
{
    QWidget* content = area->widget();
    QWidget* viewport = area->viewport();
    // as wide as the view, as high as the rows need: now, not at the next layout pass
    if (QLayout* rows = content->layout()) {
        content->resize(viewport->width(), std::max(rows->minimumSize().height(), viewport->height()));
        rows->activate();
    }
    QScrollBar* bar = area->verticalScrollBar();
    // The scroll area adjusts its bar only when it handles the resize, and setValue clamps to the
    // range. With the old range, a row added just now could not be reached.
    bar->setRange(0, std::max(0, content->height() - viewport->height()));
    const int view_top = bar->value();
    const int view_bottom = view_top + viewport->height();
    // The item's place is taken in content coordinates, so it may sit inside nested widgets, but
    // it must be a descendant of the content.
    const QRect r(item->mapTo(content, QPoint(0, 0)), item->size());
    // QRect::bottom() is the last row inside, hence the + 1. With a view 200 high at 0, an item
    // from 300 to 340 and a padding of 10, the bar goes to 150, which leaves 10 pixels below the
    // item. An item that sticks out at both ends is aligned by its bottom.
    if (r.bottom() + 1 > view_bottom)
        bar->setValue(r.bottom() + 1 - viewport->height() + padding);
    else if (r.y() < view_top)
        bar->setValue(r.y() - padding);
}

void clear_layout(QLayout* layout, int keep)
{
    while (layout->count() > keep) {
        // Taken from the front, so the last `keep` items survive, such as a stretch at the end.
        // takeAt hands over the item, which must be deleted here.
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detached at once, so the widget no longer counts among its parent's children while
            // it waits to be deleted.
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear_layout(inner);
            // A nested layout is its own layout item, so inner and item are the same object; the
            // continue keeps it from being deleted twice.
            delete inner;
            continue;
        }
        // Frees only the layout item (a widget's wrapper or a spacer), not the widget, which
        // deleteLater takes care of.
        delete item;
    }
}

QWidget* dark_row(QBoxLayout*& line)
{
    auto* row = new QWidget;
    row->setFixedHeight(dp(38));
    row->setAutoFillBackground(true);
    QPalette p = row->palette();
    p.setColor(QPalette::Window, QColor(60, 60, 60));
    row->setPalette(p);
    // The line belongs to the row and goes with it; whatever the caller's pointer held before is
    // overwritten.
    line = new QHBoxLayout(row);
    line->setContentsMargins(dp(5), dp(1), dp(5), dp(1));
    return row;
}

QLabel* fixed_label(const QString& text, int width_dp, Qt::Alignment align)
{
    auto* l = plain_label(text);
    l->setFixedWidth(dp(width_dp));
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

ParameterRow parameter_row(const QString& name, int positions)
{
    QBoxLayout* line = nullptr;
    // Braced initialisers run in order, so dark_row has set line before it is used below. The
    // order must match the members of ParameterRow.
    ParameterRow r{dark_row(line), fixed_label(name, 110, Qt::AlignLeft), new QSlider(Qt::Horizontal),
                   fixed_label("", 100, Qt::AlignRight)};
    // Both ends count, so the slider has positions + 1 places.
    r.slider->setRange(0, positions);
    r.slider->setSingleStep(1);
    r.slider->setPageStep(1);
    line->addWidget(r.label_name);
    // The slider alone stretches and takes the width that the two fixed labels leave.
    line->addWidget(r.slider, 1);
    line->addWidget(r.label_value);
    return r;
}

// Nothing is connected here: the caller attaches its handlers through the returned pair, "Default"
// first.
std::pair<QPushButton*, QPushButton*> default_close_buttons(QBoxLayout* content)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(dp(10));
    auto* button_default = new QPushButton("Default");
    auto* button_close = new QPushButton("Close");
    for (auto* b : {button_default, button_close}) {
        b->setFixedHeight(dp(40));
        buttons->addWidget(b);
    }
    content->addLayout(buttons);
    return {button_default, button_close};
}

ValueSlider::ValueSlider(double minimum, double maximum, double step, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum), step_(step)
{
    // The range is divided into a whole number of positions, so the spacing can differ from step:
    // 0 to 1 by 0.3 gives 3 positions a third apart. At least one position is kept because value()
    // divides by maximum(). step itself must not be zero.
    setRange(0, std::max(1, int(std::lround((maximum - minimum) / step))));
    connect(this, &QSlider::valueChanged, this, [this](int) { emit value_changed(value()); });
}

double ValueSlider::value() const
{
    const int position = QSlider::value();
    // The top end is returned as it was given, free of any rounding from the formula below.
    if (position == maximum())
        return maximum_;
    return minimum_ + (maximum_ - minimum_) * position / maximum();
}

int ValueSlider::position_of(double value) const
{
    // Values outside the range go to the nearer end. The bounds must be in order and differ, as
    // the next line divides by their distance.
    const double clamped = std::clamp(value, minimum_, maximum_);
    // Halfway values round up: from 0 to 10 in steps of 2 there are 5 positions, so 5 lands on
    // 2.5, goes to position 3 and reads back as 6.
    return int(std::lround((clamped - minimum_) / (maximum_ - minimum_) * maximum()));
}

void ValueSlider::set_value(double value) { setValue(position_of(value)); }

void ValueSlider::set_range(double minimum, double maximum)
{
    // Read before the bounds change, since value() computes from them.
    const double kept = value();
    minimum_ = minimum;
    maximum_ = maximum;
    // Covers the new range and the new position, so value_changed is not raised even when the
    // value moves: 8 in a range of 0 to 10 becomes 5 when the range shrinks to 0 to 5. A caller
    // that shows the value has to refresh it itself.
    const QSignalBlocker blocker(this);
    setRange(0, std::max(1, int(std::lround((maximum - minimum) / step_))));
    setValue(position_of(kept));
}

Switch::Switch(QWidget* parent) : QPushButton(QStringLiteral("OFF"), parent)
{
    setCheckable(true);
}

// setChecked: a program's change, its signals perhaps blocked
void Switch::checkStateSet()
{
    // This is a virtual hook and not a signal, so it runs even while the button's signals are
    // blocked.
    QPushButton::checkStateSet();
    show_state();
}

// a click: the state the toggled handlers leave
void Switch::nextCheckState()
{
    QPushButton::nextCheckState();
    show_state();
}

void Switch::show_state() { setText(isChecked() ? QStringLiteral("ON") : QStringLiteral("OFF")); }

std::unique_ptr<QApplication> application_if_none()
{
    // Qt allows one application object at a time. Null means that one exists and stays with its
    // owner; otherwise the caller must keep the returned pointer for as long as its windows are in
    // use.
    if (QApplication::instance())
        return nullptr;
    // QApplication keeps referring to argc and argv for its whole life, so they are static and
    // outlast this call.
    static int argc = 1;
    static char program[] = "ostrela";
    static char* argv[] = {program, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    osapi_fontname::use_program_fonts();
    return app;
}

} // namespace gui
