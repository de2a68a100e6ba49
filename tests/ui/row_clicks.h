// The rows of a list as a user reads and presses them: every row's texts,
// and a click on the part that reads a text, its row scrolled into sight
// first, where the view draws it.
#pragma once

#include "ui/row_list.h"

#include <QApplication>
#include <QTest>

#include <optional>
#include <utility>
#include <vector>

namespace row_clicks {

// Every part's text, row after row, the rows the filter keeps; a part that
// is no button reads "label " before its text.
inline std::vector<QString> texts(const row_list::RowList* list)
{
    std::vector<QString> out;
    for (std::size_t i = 0; i < list->size(); ++i)
        for (const auto& part : list->row(i))
            out.push_back(part.button ? part.text : "label " + part.text);
    return out;
}

// The `nth` part reading `text`: its shown row and place in the row.
inline std::optional<std::pair<std::size_t, std::size_t>> find(const row_list::RowList* list, const QString& text,
                                                                int nth = 0)
{
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto row = list->row(i);
        for (std::size_t p = 0; p < row.size(); ++p)
            if (row[p].text == text && nth-- == 0)
                return std::pair(i, p);
    }
    return std::nullopt;
}

// Where the part is drawn in the view's viewport, its row scrolled into
// sight; empty when there is none.
inline QRect place(row_list::RowList* list, const QString& text, int nth = 0)
{
    const auto at = find(list, text, nth);
    if (!at)
        return {};
    list->show_row(at->first);
    QApplication::processEvents();
    for (const auto& row : list->view()->drawn())
        if (row.shown == at->first)
            return row.rects.at(at->second);
    return {};
}

// Clicks (or double-clicks) the part in its middle; whether it was found in
// sight.
inline bool click(row_list::RowList* list, const QString& text, int nth = 0, bool twice = false)
{
    const QRect rect = place(list, text, nth);
    if (rect.isEmpty())
        return false;
    if (twice)
        QTest::mouseDClick(list->view()->viewport(), Qt::LeftButton, {}, rect.center());
    else
        QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rect.center());
    return true;
}

inline bool double_click(row_list::RowList* list, const QString& text, int nth = 0)
{
    return click(list, text, nth, true);
}

// The tooltip the part shows when the pointer rests on it: empty when none.
inline QString tooltip(row_list::RowList* list, const QString& text, int nth = 0)
{
    return list->view()->tooltip_at(place(list, text, nth).center());
}

// The same in the first list under `content` (a popup's).
inline bool click_in(QWidget* content, const QString& text, int nth = 0)
{
    auto* list = content ? content->findChild<row_list::RowList*>() : nullptr;
    return list && click(list, text, nth);
}

} // namespace row_clicks
