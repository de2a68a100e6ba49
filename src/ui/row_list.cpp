/*
 * Lists rows that the caller's functions supply, and turns mouse and keyboard input on their drawn
 * parts into signals. RowList hands the Source to RowModel, which numbers the rows the filter
 * leaves; RowDelegate asks for a row as it paints it. Painting, hit testing and tooltips take
 * their rectangles from RowView::part_rects, so what is pressed is what is drawn. Two row numbers
 * are in play: the view and the delegate speak of shown rows, and RowList turns them into source
 * rows in its own signals.
 */
#include "ui/row_list.h"

#include "ui/gui_widgets.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace row_list {

Part text_part(const QString& text, double share)
{
    Part part;
    part.text = text;
    part.share = share;
    return part;
}

// The share stays 0, so the width has to be above 0: otherwise part_rects counts the button among
// the sharing parts and gives it no room.
Part button_part(const QString& text, int width, std::vector<int> keys)
{
    Part part;
    part.text = text;
    part.width = width;
    part.button = true;
    part.keys = std::move(keys);
    return part;
}

// ---- the model ------------------------------------------------------------

// The source's rows, or those of them whose search text holds the filter.
class RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The count is read once here and holds until the next source; a source without a count
    // function has no rows. The filter text stays, so select() applies it to the new rows.
    void set_source(Source source)
    {
        beginResetModel();
        source_ = std::move(source);
        count_ = source_.count ? source_.count() : 0;
        // select() asks for the search texts again only when their number differs from count_, so
        // without this a new source of the same length would be filtered by the old texts.
        keys_.clear();
        select();
        endResetModel();
    }
    void set_filter(const QString& text)
    {
        // Both sides are case folded, so the plain contains() in select() ignores case; trimmed, a
        // text of spaces alone counts as no filter. "  Ab " becomes "ab".
        const QString needle = text.trimmed().toCaseFolded();
        // A change of case or outer spaces alone leaves the same rows, and a reset would drop the
        // view's current one for nothing.
        if (needle == needle_)
            return;
        beginResetModel();
        needle_ = needle;
        select();
        endResetModel();
    }
    bool searchable() const { return bool(source_.search); }

    std::size_t size() const { return filtered() ? shown_.size() : count_; }
    std::size_t source_row(std::size_t shown) const { return filtered() ? shown_.at(shown) : shown; }
    // shown_ is ascending, so a binary search finds the place. With shown_ holding 1, 4 and 9,
    // source row 4 is shown row 1, while 5 stops at 9, which is another row, and gives none.
    std::optional<std::size_t> shown_row(std::size_t source_row) const
    {
        if (!filtered())
            return source_row < count_ ? std::optional(source_row) : std::nullopt;
        const auto at = std::lower_bound(shown_.begin(), shown_.end(), source_row);
        if (at == shown_.end() || *at != source_row)
            return std::nullopt;
        return static_cast<std::size_t>(at - shown_.begin());
    }
    Row row(std::size_t shown) const { return source_.row(source_row(shown)); }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= size())
            return {};
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        QStringList texts;
        for (const Part& part : row(static_cast<std::size_t>(index.row())))
            if (!part.text.isEmpty())
                texts << gui::one_line(part.text);
        return texts.join(u", ");
    }

private:
    // A needle without a search function filters nothing, so text left in the hidden field cannot
    // empty a list that has no search texts.
    bool filtered() const { return !needle_.isEmpty() && source_.search; }
    void select()
    {
        shown_.clear();
        if (!filtered())
            return;
        // each row's search text is asked for once, when the filter is first used
        if (keys_.size() != count_) {
            keys_.resize(count_);
            for (std::size_t i = 0; i < count_; ++i)
                keys_[i] = source_.search(i).toCaseFolded();
        }
        for (std::size_t i = 0; i < count_; ++i)
            if (keys_[i].contains(needle_))
                shown_.push_back(i);
    }

    Source source_;
    std::size_t count_ = 0;
    QString needle_;
    std::vector<QString> keys_;
    // Source rows that match, ascending as select() finds them; left empty and unread while
    // filtered() is false.
    std::vector<std::size_t> shown_;
};

// ---- the delegate ----------------------------------------------------------

namespace {

QFont part_font(const QFont& base, const Part& part)
{
    QFont font = base;
    if (!part.family.isEmpty())
        font.setFamily(part.family);
    font.setBold(part.bold);
    return font;
}

// The room of a button's text inside its frame.
QRect label_room(const QRect& button) { return button.adjusted(gui::dp(4), 0, -gui::dp(4), 0); }

QRect text_room(const QRect& rect, const Part& part)
{
    return part.button ? label_room(rect) : rect.adjusted(gui::dp(part.padding), 0, -gui::dp(part.padding), 0);
}

} // namespace

// Holds no drawing state of its own: geometry, fill and the held button are read from the view at
// each paint.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(RowView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {1, gui::dp(view_->row_height())};
    }

    // Paints from back to front: the row's fill, the mark of the current row, then each part's
    // fill, button frame and text. The row is asked from the source once per paint.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto shown = static_cast<std::size_t>(index.row());
        const Row row = view_->rows()->row(shown);
        const std::vector<QRect> rects = view_->part_rects(option.rect, row);
        painter->save();
        if (view_->row_fill_.isValid() && !row.empty()) {
            const int gap = gui::dp(view_->gap_);
            const int inset = gui::dp(view_->fill_inset_);
            // The same height as the inner band of part_rects: with a gap of 5 the fill starts 2
            // below the row's top and ends 3 above its bottom, so neighbouring fills stand 5
            // apart.
            painter->fillRect(QRect(inset, option.rect.top() + gap / 2, view_->viewport()->width() - 2 * inset,
                                    option.rect.height() - gap),
                              view_->row_fill_);
        }
        if (option.state & QStyle::State_Selected) {
            // the current row, for the keys: its texts keep their own colours
            QColor mark = option.palette.color(QPalette::Highlight);
            mark.setAlpha(90);
            painter->fillRect(option.rect, mark);
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Part& part = row[i];
            const QRect& rect = rects[i];
            if (rect.width() <= 0)
                continue;
            QPalette::ColorGroup group = part.enabled ? QPalette::Active : QPalette::Disabled;
            if (part.fill.isValid())
                painter->fillRect(rect, part.fill);
            if (part.button) {
                QStyleOptionButton button;
                // initFrom() fills in the view's own rectangle and state as well, so both are set
                // after it; otherwise the view's focus or hover would carry over to the button.
                button.initFrom(view_);
                button.rect = rect;
                button.state = part.enabled ? QStyle::State_Enabled : QStyle::State_None;
                const bool held = view_->held_ == std::pair(shown, i);
                button.state |= held || (part.checkable && part.checked) ? QStyle::State_Sunken : QStyle::State_Raised;
                if (part.checkable && part.checked)
                    button.state |= QStyle::State_On;
                view_->style()->drawControl(QStyle::CE_PushButtonBevel, &button, painter, view_);
            }
            painter->setFont(part_font(option.font, part));
            const QColor pen = part.color.isValid() ? part.color
                                                    : option.palette.color(group, part.button ? QPalette::ButtonText
                                                                                              : QPalette::WindowText);
            painter->setPen(pen);
            const QRect room = text_room(rect, part);
            const QString text = view_->shown_text(part, rect);
            painter->setClipRect(rect);
            if (part.button)
                painter->drawText(room, Qt::AlignCenter | Qt::TextSingleLine, text);
            else
                gui::draw_on_baseline(*painter, room, text);
            painter->setClipping(false);
        }
        painter->restore();
    }

private:
    RowView* view_;
};

// ---- the view ---------------------------------------------------------------

RowView::RowView(QWidget* parent) : QListView(parent)
{
    setObjectName("rows");
    // Lets Qt measure one row and take the rest as equal; this holds because sizeHint() depends on
    // row_height_ and on no row's content.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new RowDelegate(this));
    viewport()->setAutoFillBackground(false);
}

RowModel* RowView::rows() const { return static_cast<RowModel*>(model()); }

void RowView::set_geometry(int row_height, int spacing, int side_padding, int gap)
{
    row_height_ = row_height;
    spacing_ = spacing;
    side_padding_ = side_padding;
    gap_ = gap;
    scheduleDelayedItemsLayout();
}

void RowView::set_lines(std::vector<int> heights, int spacing)
{
    lines_ = std::move(heights);
    line_spacing_ = spacing;
    viewport()->update();
}

void RowView::set_row_fill(const QColor& fill, int inset)
{
    row_fill_ = fill;
    fill_inset_ = inset;
    viewport()->update();
}

// Splits the row into bands, one per line, and shares out each band's width in row order: fixed
// widths and spacing come off first, the rest is divided by share. Each part's rectangle has the
// part's own index, also when it gets no width, and callers rely on that.
std::vector<QRect> RowView::part_rects(const QRect& row_rect, const Row& row) const
{
    // the row spans the viewport: an item's own width is only its hint
    const QRect line(0, row_rect.top(), viewport()->width(), row_rect.height());
    const int gap = gui::dp(gap_);
    const QRect inner = line.adjusted(gui::dp(side_padding_), gap / 2, -gui::dp(side_padding_), -(gap - gap / 2));
    // the band of each line, top to bottom
    std::vector<QRect> bands;
    if (lines_.empty()) {
        bands.push_back(inner);
    } else {
        int total = gui::dp(line_spacing_) * static_cast<int>(lines_.size() - 1);
        for (int height : lines_)
            total += gui::dp(height);
        // The lines are centred as one block: heights 20 and 14 with 2 between them make 36, so in
        // 40 pixels they start at 2 and 24. A block higher than the inner rectangle starts above
        // it.
        int y = inner.top() + (inner.height() - total) / 2;
        for (int height : lines_) {
            bands.emplace_back(inner.left(), y, inner.width(), gui::dp(height));
            y += gui::dp(height) + gui::dp(line_spacing_);
        }
    }
    const int spacing = gui::dp(spacing_);
    std::vector<QRect> rects(row.size());
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const QRect& band = bands[b];
        const auto on_band = [&](const Part& part) {
            // A line out of range goes to the nearest band, so no part is dropped: with no lines
            // set, every part is on band 0.
            return static_cast<std::size_t>(std::clamp(part.line, 0, static_cast<int>(bands.size()) - 1)) == b;
        };
        int parts = 0;
        int fixed = 0;
        double shares = 0;
        for (const Part& part : row) {
            if (!on_band(part))
                continue;
            ++parts;
            if (part.width > 0)
                fixed += gui::dp(part.width);
            else
                shares += part.share;
        }
        if (parts > 1)
            fixed += spacing * (parts - 1);
        // Never below 0: when the fixed parts overfill the band, the sharing ones get width 0 and
        // the fixed ones run on past its right edge.
        const int free = std::max(0, band.width() - fixed);
        int x = band.left();
        double share_before = 0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Part& part = row[i];
            if (!on_band(part))
                continue;
            int width = 0;
            if (part.width > 0) {
                width = gui::dp(part.width);
            } else if (shares > 0) {
                // cumulative rounding: the shared parts end exactly at the free width
                const int from = static_cast<int>(free * share_before / shares + 0.5);
                // A free width of 100 over three shares of 1 has its edges at 0, 33, 67 and 100,
                // so the widths are 33, 34 and 33; rounding each width by itself would give 99.
                share_before += part.share;
                width = static_cast<int>(free * share_before / shares + 0.5) - from;
            }
            rects[i] = QRect(x, band.top(), width, band.height());
            x += width + spacing;
        }
    }
    return rects;
}

QString RowView::shown_text(const Part& part, const QRect& rect) const
{
    const QFontMetrics metrics(part_font(font(), part));
    return gui::elided_text(metrics, part.text, part.elide, text_room(rect, part).width());
}

// Repeats the geometry and shortening of paint() without painting, from the row under the top edge
// to the last that begins above the bottom. In a viewport 100 high, rows of 32 scrolled by 10
// start at -10, 22, 54 and 86; the next, at 118, is left out.
std::vector<DrawnRow> RowView::drawn() const
{
    std::vector<DrawnRow> out;
    if (!rows())
        return out;
    const int height = viewport()->height();
    for (QModelIndex index = indexAt(QPoint(1, 0)); index.isValid(); index = rows()->index(index.row() + 1)) {
        const QRect rect = visualRect(index);
        if (rect.top() >= height)
            break;
        DrawnRow drawn_row;
        drawn_row.shown = static_cast<std::size_t>(index.row());
        drawn_row.rect = QRect(0, rect.top(), viewport()->width(), rect.height());
        drawn_row.row = rows()->row(drawn_row.shown);
        drawn_row.rects = part_rects(rect, drawn_row.row);
        for (std::size_t i = 0; i < drawn_row.row.size(); ++i)
            drawn_row.texts.push_back(shown_text(drawn_row.row[i], drawn_row.rects[i]));
        out.push_back(std::move(drawn_row));
        if (index.row() + 1 >= rows()->rowCount({}))
            break;
    }
    return out;
}

namespace {
// The one rule for the mouse, the keys and press(), so a disabled part is refused in each.
bool takes_press(const Part& part) { return (part.button || part.clickable) && part.enabled; }
} // namespace

// Asks the source for the row again to know its parts. The spacing between parts, the side padding
// and the gap belong to no part and give none.
std::optional<std::pair<std::size_t, std::size_t>> RowView::part_at(const QPoint& at) const
{
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return std::nullopt;
    const auto shown = static_cast<std::size_t>(index.row());
    const Row row = rows()->row(shown);
    const std::vector<QRect> rects = part_rects(visualRect(index), row);
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(at))
            return std::pair(shown, i);
    return std::nullopt;
}

// A text counts as whole when what is shown equals either the text itself or its gui::one_line()
// form, so the change to one line does not by itself bring up a tooltip.
QString RowView::tooltip_at(const QPoint& at) const
{
    const auto found = part_at(at);
    if (!found)
        return {};
    const QModelIndex index = rows()->index(static_cast<int>(found->first));
    const Row row = rows()->row(found->first);
    const Part& part = row[found->second];
    const QRect rect = part_rects(visualRect(index), row)[found->second];
    // the whole text of what is shortened, nothing else
    return shown_text(part, rect) == gui::one_line(part.text) || shown_text(part, rect) == part.text
               ? QString()
               : gui::hover_text(part.text);
}

void RowView::press(std::size_t shown, std::size_t part)
{
    modifiers_ = Qt::NoModifier;
    if (!rows() || shown >= rows()->size())
        return;
    const Row row = rows()->row(shown);
    if (part < row.size() && takes_press(row[part]))
        emit pressed(shown, part);
}

// The first part of the current row that takes a press and lists the key wins; disabled parts are
// passed over, so a later one can answer to the same key. Other keys go on to QListView, for
// moving the current row or typing.
void RowView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    modifiers_ = event->modifiers();
    if (current.isValid() && rows()) {
        // The keypad's Enter is turned into Return, so parts list Qt::Key_Return and both keys
        // press them.
        const int key = event->key() == Qt::Key_Enter ? Qt::Key_Return : event->key();
        const auto shown = static_cast<std::size_t>(current.row());
        const Row row = rows()->row(shown);
        for (std::size_t i = 0; i < row.size(); ++i)
            if (takes_press(row[i]) && std::find(row[i].keys.begin(), row[i].keys.end(), key) != row[i].keys.end()) {
                event->accept();
                emit pressed(shown, i);
                return;
            }
    }
    QListView::keyPressEvent(event);
}

// A press records the part in held_, and the release presses it only over that same part, so
// moving off before letting go cancels. In a double click without press_on_down_, the first
// release sends pressed, the second press sends double_pressed, and the second release finds held_
// empty.
bool RowView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        held_.reset();
        modifiers_ = mouse->modifiers();
        if (mouse->button() == Qt::LeftButton)
            if (const auto at = part_at(mouse->position().toPoint()))
                if (takes_press(rows()->row(at->first)[at->second]))
                    held_ = at;
        viewport()->update();
        // a part that acts on the press, or a double click: answered now
        const bool on_down = press_on_down_;
        if (held_ && (on_down || event->type() == QEvent::MouseButtonDblClick)) {
            const auto at = *held_;
            held_.reset();  // its release presses nothing more
            QPointer<RowView> alive(this);
            // QListView goes first, so the current row has already moved to the pressed one when
            // the signal goes out; handlers of its own signals may delete the view, hence the
            // guard.
            const bool handled = QListView::viewportEvent(event);
            if (alive) {
                if (on_down)
                    emit pressed(at.first, at.second);
                else
                    emit double_pressed(at.first, at.second);
            }
            return handled;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Copied and cleared before anything is called, so a handler that runs events of its own
        // finds no button held. modifiers_ stays as it was at the press.
        const auto held = held_;
        held_.reset();
        viewport()->update();
        if (held && mouse->button() == Qt::LeftButton && part_at(mouse->position().toPoint()) == held) {
            // the press may close the list: nothing of it is touched after
            QPointer<RowView> alive(this);
            const bool handled = QListView::viewportEvent(event);
            if (alive)
                emit pressed(held->first, held->second);
            return handled;
        }
        break;
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tooltip_at(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Taken even without a tip, so QListView does not ask the delegate for one.
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

// ---- the list ---------------------------------------------------------------

namespace {

// Down from the filter field leads into the rows.
class IntoRows : public QObject {
public:
    IntoRows(QLineEdit* field, RowView* view) : QObject(field), view_(view) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key != Qt::Key_Down && key != Qt::Key_PageDown) || view_->model()->rowCount() == 0)
            return false;
        // A row that is current already stays so: the key only brings the focus in and does not
        // move on from it.
        if (!view_->currentIndex().isValid())
            view_->setCurrentIndex(view_->model()->index(0, 0));
        view_->setFocus(Qt::TabFocusReason);
        return true;
    }

private:
    RowView* view_;
};

} // namespace

RowList::RowList(QWidget* parent) : QWidget(parent), model_(new RowModel(this)), view_(new RowView), filter_(new QLineEdit)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(gui::dp(6));
    filter_->setObjectName("filter");
    filter_->setClearButtonEnabled(true);
    filter_->hide();
    filter_->installEventFilter(new IntoRows(filter_, view_));
    box->addWidget(filter_);
    view_->setModel(model_);
    box->addWidget(view_, 1);
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // the current row stays current while the filter keeps it
        const QModelIndex current = view_->currentIndex();
        const bool had = current.isValid();
        // Remembered as a source row, since the reset drops the index and renumbers the shown
        // rows. Source row 9, shown as row 2 among 1, 4 and 9, becomes row 1 when 4 and 9 are
        // left; filtered out, it leaves no current row.
        const std::size_t kept = had ? model_->source_row(static_cast<std::size_t>(current.row())) : 0;
        model_->set_filter(text);
        if (had)
            if (const auto shown = model_->shown_row(kept))
                show_row(*shown);
    });
    connect(view_, &RowView::typed, this, [this](const QString& text) {
        if (filter_->isHidden())
            return;
        filter_->setFocus(Qt::OtherFocusReason);
        filter_->insert(text);
    });
    // The row is translated as the press arrives, before a handler of RowList's own signal can
    // change the filter or the source.
    connect(view_, &RowView::pressed, this,
            [this](std::size_t shown, std::size_t part) { emit pressed(model_->source_row(shown), part); });
    connect(view_, &RowView::double_pressed, this,
            [this](std::size_t shown, std::size_t part) { emit double_pressed(model_->source_row(shown), part); });
}

void RowList::set_filter_hint(const QString& hint) { filter_->setPlaceholderText(hint); }

// The current row is kept by its place among the shown rows, not by what it shows: row 9 becomes
// row 4 when 5 rows are left. It is read first because the model's reset drops it.
void RowList::set_source(Source source)
{
    const QModelIndex current = view_->currentIndex();
    const int current_row = current.isValid() ? current.row() : -1;
    model_->set_source(std::move(source));
    filter_->setVisible(model_->searchable());
    if (current_row >= 0 && model_->size() > 0)
        view_->setCurrentIndex(model_->index(std::min(current_row, static_cast<int>(model_->size()) - 1)));
}

// Rows are asked for as they are drawn: drawing those in sight anew is
// enough, where a change of every row's data costs Qt a walk of them all.
void RowList::refresh() { view_->viewport()->update(); }

std::size_t RowList::size() const { return model_->size(); }

std::size_t RowList::source_row(std::size_t shown) const { return model_->source_row(shown); }

Row RowList::row(std::size_t shown) const { return model_->row(shown); }

std::optional<std::size_t> RowList::shown_row(std::size_t source_row) const { return model_->shown_row(source_row); }

void RowList::show_row(std::size_t shown)
{
    if (shown >= model_->size())
        return;
    const QModelIndex index = model_->index(static_cast<int>(shown));
    view_->setCurrentIndex(index);
    view_->scrollTo(index);
}

} // namespace row_list
