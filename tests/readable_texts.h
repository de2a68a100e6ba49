// Texts a user must be able to read: every shown label and button of a
// widget tree holds its whole text (a text shortened on purpose carries the
// whole of it as its tooltip), and its letters stand out from what is
// behind them.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace readable_texts {

// WCAG's relative luminance of a colour and the contrast ratio of two.
inline double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline bool rich(const QLabel* label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The text a label shows, rich text without its markup.
inline QString shown_text(const QLabel* label)
{
    if (!rich(label))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The width a label's text takes on one line, rich text as laid out.
inline double text_width(const QLabel* label)
{
    const QString text = label->text();
    if (rich(label)) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        return document.idealWidth();
    }
    double widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, double(label->fontMetrics().horizontalAdvance(line)));
    return widest;
}

// The strongest contrast between the colour most of an area shows (its
// background) and any other colour it shows.
inline double area_contrast(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

inline std::string name_of(const QWidget* w, const QString& text)
{
    const QString id = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    return (id + " \"" + text + "\"").toStdString();
}

// What is cut or faint among the shown labels and buttons under `root`
// (disabled ones are greyed on purpose: only cuts count for them).
inline std::vector<std::string> problems(QWidget* root)
{
    QApplication::processEvents();
    // what the window shows, as the user sees it
    QWidget* window = root->window();
    const QImage shown = window->grab().toImage();
    const double ratio = shown.devicePixelRatio();
    std::vector<std::string> found;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        QString text;
        double needed = 0, room = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = shown_text(label);
            if (text.isEmpty() || label->wordWrap())
                continue;
            needed = text_width(label);
            room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text().remove('&');
            if (text.isEmpty())
                continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = button->rect();
            needed = button->fontMetrics().horizontalAdvance(text);
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        } else {
            continue;
        }
        if (needed > room + 0.5 && w->toolTip() != text && w->toolTip() != text.trimmed())
            found.push_back(name_of(w, text) + " is cut: " + std::to_string(int(std::ceil(needed))) + " px in " +
                            std::to_string(int(room)));
        if (!w->isEnabled() || text.trimmed().isEmpty())
            continue;
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        const double seen = area_contrast(shown.copy(QRect(at * ratio, w->size() * ratio)));
        if (seen < 3.0)
            found.push_back(name_of(w, text) + " is faint: contrast " + std::to_string(seen));
    }
    return found;
}

} // namespace readable_texts
