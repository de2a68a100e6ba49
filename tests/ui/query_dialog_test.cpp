/*
 * Checks where a message to the user goes, and how message boxes are sized, broken into lines,
 * queued and answered. While an addressed_to object lives, tell hands messages to its recipient;
 * the entry points such as dialog_ok ask there first and open a box on the PC only if nobody took
 * the message. QueryDialog shows one box at a time on the popup host of its parent window and
 * keeps later ones waiting. A press closes the box at once, but its callback and the next waiting
 * box come 0.15 s later, so the tests advance a ManualClock between a press and its effects.
 */
#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "base/message_routing.h"
#include "os/osapi_fontname.h"
#include "ui/query_dialog.h"
#include "base/user_text.h"

#include "artefacts.h"

#include "readable_texts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// ---- message routing -----------------------------------------------------

namespace {
// Plays a remote recipient: a call logs the message under its name and answers whether it was
// taken.
struct Tablet {
    std::string name;
    // False plays a recipient that has gone: it logs nothing and answers false.
    bool present = true;
    // Not owned. The log must outlive every copy of the recipient, including one kept by a carried
    // function.
    std::vector<std::string>* log;
    bool operator()(const std::string& title, const std::string& text) const
    {
        if (present)
            log->push_back(name + ":" + title + "/" + text);
        return present;
    }
};
} // namespace

TEST(MessageRouting, TellGoesToTheInnermostScopeAndFallsBackToThePc)
{
    std::vector<std::string> log;
    // With no scope open there is nobody to tell, and false leaves the message to the PC.
    EXPECT_FALSE(message_routing::tell("t", "nobody"));
    {
        message_routing::addressed_to a(Tablet{"A", true, &log});
        EXPECT_TRUE(message_routing::tell("t", "1"));
        {
            message_routing::addressed_to b(Tablet{"B", true, &log});
            EXPECT_TRUE(message_routing::tell("t", "2"));
            {
                // An empty recipient makes a scope too: it hides B, so the message is left to the
                // PC and does not go on to an outer scope.
                message_routing::addressed_to pc(nullptr);
                EXPECT_FALSE(message_routing::tell("t", "pc"));
            }
        }
        EXPECT_TRUE(message_routing::tell("t", "3"));
        // C answers false, and the message is not offered to A, the next scope out: the log has no
        // entry for it.
        message_routing::addressed_to gone(Tablet{"C", false, &log});
        EXPECT_FALSE(message_routing::tell("t", "gone"));
    }
    EXPECT_FALSE(message_routing::current());
    EXPECT_EQ(log, (std::vector<std::string>{"A:t/1", "B:t/2", "A:t/3"}));
}

TEST(MessageRouting, ExceptionLeavingAScopeRestoresThePreviousRecipient)
{
    std::vector<std::string> log;
    message_routing::addressed_to outer(Tablet{"A", true, &log});
    try {
        // Leaving the try block destroys inner before the handler runs, so A is the recipient
        // again by the time of the next tell.
        message_routing::addressed_to inner(Tablet{"B", true, &log});
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    message_routing::tell("t", "after");
    EXPECT_EQ(log, (std::vector<std::string>{"A:t/after"}));
}

TEST(MessageRouting, CarriedFunctionRunsWithTheRecipientOfItsMaking)
{
    std::vector<std::string> log;
    // Made with no scope open, so it runs without a recipient even inside A's scope: tell answers
    // false and the text ends in "pc". Arguments and result pass through, 4 and "-" giving "4-pc".
    auto on_pc = message_routing::carried([](int a, const std::string& b) {
        return std::to_string(a) + b + (message_routing::tell("t", "x") ? "tablet" : "pc");
    });
    std::function<bool()> later;
    {
        message_routing::addressed_to tablet(Tablet{"A", true, &log});
        EXPECT_EQ(on_pc(4, "-"), "4-pc"); // made on the PC, called during a command
        auto to_tablet = message_routing::carried([] { return message_routing::tell("t", "late"); });
        // The copy in later outlives the scope and keeps A as its recipient.
        later = to_tablet;
    }
    EXPECT_TRUE(later()); // the command has ended; the report still reaches A
    // The call has put the former state back: with no scope open there is no recipient after it
    // either.
    EXPECT_FALSE(message_routing::current());
    EXPECT_EQ(log, (std::vector<std::string>{"A:t/late"}));
}

// ---- message boxes -------------------------------------------------------

namespace {

// A window of 1600 by 900 with a popup host and a builder of its own, so that each test starts
// with an empty queue.
struct BoxWindow {
    BoxWindow()
    {
        window.resize(1600, 900);
        window.setMinimumWidth(800);
        // Belongs to window through the parent link. The builder is given only the window, and its
        // boxes appear on this host.
        host = new gui::PopupHost(&window);
        window.show();
        builder.set_parent(&window);
    }
    // Null when no box is open. The helpers below go through it unchecked, so they need an open
    // box.
    gui::Popup* front() const { return host->frontmost(); }
    std::vector<QPushButton*> buttons() const
    {
        auto list = front()->content()->findChildren<QPushButton*>();
        return {list.begin(), list.end()}; // top to bottom
    }
    QString text() const { return front()->content()->findChild<QLabel*>()->text(); }
    // Index 0 is the top button. at() throws on a wrong index, so a missing button cannot pass for
    // a press.
    void press(size_t index_from_top) const { QTest::mouseClick(buttons().at(index_from_top), Qt::LeftButton); }

    // Declared first and so destroyed last: the builder goes first, then the window with its
    // popups, and the clock is there for both.
    ManualClock clock;
    QWidget window;
    gui::PopupHost* host;
    query_dialog::QueryDialog builder;
};

} // namespace

TEST(MessageBox, SizesFollowLinesButtonsAndParent)
{
    // A label takes 25 a line and 20 on top: 25 + 20 = 45, and 3 * 25 + 20 = 95 for three lines.
    EXPECT_EQ(query_dialog::label_height("one line"), 45);
    // A box takes 120, 25 a line and 40 a button: 120 + 25 + 40 = 185. Three lines and two buttons
    // make 120 + 75 + 80 = 275.
    EXPECT_EQ(query_dialog::popup_height("one line", 1), 185);
    EXPECT_EQ(query_dialog::label_height("a\nb\nc"), 95);
    EXPECT_EQ(query_dialog::popup_height("a\nb\nc", 2), 275);
    EXPECT_EQ(query_dialog::popup_height("a\nb\n", 1), 235); // a trailing break counts a line
    EXPECT_EQ(query_dialog::popup_width(1600, 1, 800), 800);
    EXPECT_EQ(query_dialog::popup_width(3200, 2, 1600), 1440);
    // Half of an odd width, with the fraction dropped.
    EXPECT_EQ(query_dialog::popup_width(1001, 1, 0), 500);
}

TEST(MessageBox, ShowsTitleTextAndButtonsTopToBottom)
{
    BoxWindow w;
    // The buttons are passed from the bottom up, while buttons() lists them from the top down,
    // hence the reversed order below. An empty callback is allowed.
    w.builder.message_box("Title", "line 1\nline 2", "Cancel", {}, std::string("Agree"), {}, std::string("Third"));
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.front()->title(), "Title");
    EXPECT_EQ(w.text(), "line 1\nline 2");
    auto b = w.buttons();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]->text(), "Third");
    EXPECT_EQ(b[1]->text(), "Agree");
    EXPECT_EQ(b[2]->text(), "Cancel");
    EXPECT_EQ(w.front()->popup_size(), QSize(800, 120 + 50 + 120));
    EXPECT_FALSE(w.front()->auto_dismiss());
    QApplication::processEvents();
    w.window.grab().save(artefact_path("message_box.png"));
}

TEST(MessageBox, EscapeAnswersWithTheBottomButtonAndTheNextBoxShows)
{
    BoxWindow w;
    std::vector<std::string> log;
    w.builder.message_box("1", "first", "No", [&] { log.push_back("no"); }, std::string("Yes"),
                          [&] { log.push_back("yes"); });
    w.builder.message_box("2", "second", "OK");
    // The key is sent to the top button, "Yes", and still the answer is "No": Escape does not
    // depend on which button gets it.
    QTest::keyClick(w.buttons().at(0), Qt::Key_Escape);
    // The first box has gone at once, but the second is not shown until the delay is over.
    EXPECT_EQ(w.front(), nullptr);
    w.clock.advance(0.15);
    EXPECT_EQ(log, (std::vector<std::string>{"no"}));
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.text(), "second");
}

TEST(MessageBox, AnyOtherCloseReleasesTheWaitingBoxes)
{
    BoxWindow w;
    int cancel = 0;
    w.builder.message_box("1", "first", "Cancel", [&] { ++cancel; });
    w.builder.message_box("2", "second", "OK");
    // Closing without a press counts as the bottom button: its callback runs, and the queue moves
    // on after the same delay.
    w.front()->dismiss(); // e.g. a tablet's back action
    EXPECT_FALSE(w.builder.message_box_open());
    w.clock.advance(0.15);
    EXPECT_EQ(cancel, 1);
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.text(), "second");
    // Even a box that is deleted outright must free the queue; otherwise the builder would take it
    // for open and the third box would wait without end.
    delete w.front(); // its window taking it away
    w.clock.advance(0.15);
    EXPECT_FALSE(w.builder.message_box_open());
    w.builder.message_box("3", "third", "OK");
    // Shown without any advance of the clock, since no box was open when it was asked for.
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.text(), "third");
}

TEST(MessageBox, NeverWiderThanItsWindow)
{
    BoxWindow w;
    // The minimum of 3000 is more than the window's 1600, so the window's width has to win.
    w.window.setProperty("minimum_width", 3000); // a dense display's minimum in device pixels
    w.builder.message_box("t", "x", "OK");
    EXPECT_EQ(w.front()->popup_size().width(), w.window.width());
    EXPECT_LE(w.front()->panel()->width(), w.window.width());
}

// A line longer than the box (words, a path without spaces) is broken where
// it has to be, never cut: every line fits, nothing is lost, and the box
// grows by the lines made.
TEST(MessageBox, LongLinesAndPathsAreBrokenToTheBoxesWidth)
{
    BoxWindow w;
    const std::string path = "/home/user/recordings/" + std::string(40, 'a') + "/perseus_" + std::string(80, 'b') +
                             "_1000000Hz_20240315_180000.wav";
    const std::string text = "Playback stopped: the recording\n" + path +
                             "\ncould not be read: it ends before the part being played; it may have been cut short "
                             "or still be being written, and this sentence goes on for a while longer than the box.";
    w.builder.message_box("Playback Error", text, "OK");
    ASSERT_NE(w.front(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(readable_texts::problems(w.front()), std::vector<std::string>{});
    EXPECT_EQ(w.text().toStdString(), text) << "the text as given";
    const auto* label = w.front()->content()->findChild<query_dialog::MessageText*>();
    ASSERT_NE(label, nullptr);
    // text() stays the message as given; shown_text() is the same message with the added line
    // breaks.
    const QString shown = label->shown_text();
    for (const QString& line : shown.split('\n'))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << line.toStdString();
    // Breaking at a space drops that space, so both are removed on each side. What is left must
    // agree letter by letter.
    const auto letters = [](QString t) { return t.remove('\n').remove(' ').toStdString(); };
    EXPECT_EQ(letters(shown), letters(QString::fromStdString(text))) << "only breaks and the spaces they take";
    const int lines = static_cast<int>(shown.count('\n')) + 1;
    // The text has three lines of its own, so more than four means that long ones were broken.
    EXPECT_GT(lines, 4);
    // The height has to count the lines as broken. The text's own three would give only 120 + 75 +
    // 40 = 235, too little for what is drawn.
    EXPECT_EQ(w.front()->popup_size().height(), 120 + lines * 25 + 40);
    // A line that fits is left whole.
    EXPECT_TRUE(shown.split('\n').contains("Playback stopped: the recording"));
}

namespace {

// The program's fixed-width font: every character one cell wide.
QFontMetrics mono_metrics()
{
    QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name())));
    font.setPixelSize(13);
    // Without kerning a line is as wide as its number of cells, on which the breaks after ten
    // characters rest.
    font.setKerning(false);
    return QFontMetrics(font);
}

} // namespace

// Lines of ten cells: at spaces, the space dropped; a word longer than a
// line after a separator in its second half, else where it has to; breaks
// of the text kept.
TEST(MessageText, WrapsAtSpacesThenSeparatorsThenAnywhere)
{
    const QFontMetrics metrics = mono_metrics();
    // Exactly ten cells, a width that a line may fill: "three four" has ten characters and stays
    // on one line. The check after this makes sure that an eleventh no longer fits.
    const int width = metrics.horizontalAdvance(QString(10, QLatin1Char('X')));
    ASSERT_GT(metrics.horizontalAdvance(QString(11, QLatin1Char('X'))), width);
    const struct {
        const char* text;
        const char* lines;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {"one two three four", "one two\nthree four"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaa\naaaaaaaaaa\naaaaa"},
        {"/home/user/recordings/file.wav", "/home/\nuser/recor\ndings/\nfile.wav"},
        {"to /very/long/path", "to\n/very/\nlong/path"},
        {"a  b\n\nc", "a  b\n\nc"},
        {"ends in a break\n", "ends in a\nbreak\n"},
    };
    // Traced for "/home/user/recordings/file.wav": the first ten characters are "/home/user",
    // whose last slash is the sixth, in the second half, so the line ends after "/home/". In
    // "user/recor" the slash is the fifth, too early, so all ten are taken. In "dings/file" it is
    // the sixth again, which leaves "file.wav" for the last line.
    for (const auto& c : cases)
        EXPECT_EQ(query_dialog::MessageText::wrapped(QString::fromUtf8(c.text), metrics, width).toStdString(),
                  c.lines)
            << c.text;
    // Nothing fits a width of 0, yet each line must take one character, or the wrapping would
    // never reach the end of the text.
    EXPECT_EQ(query_dialog::MessageText::wrapped("abc", metrics, 0).toStdString(), "a\nb\nc") << "one character a line";
    // Each of these takes two units in a QString; a break between the two would leave halves that
    // are no characters.
    EXPECT_EQ(query_dialog::MessageText::wrapped(QString::fromUtf8("😀😀😀"), metrics, 0).toStdString(), "😀\n😀\n😀")
        << "a surrogate pair is one character";
}

// A text far longer than a box has room for, with or without blanks, the
// user's part in quotes as the log editor words it: the box shows the
// message's beginning and its end with "…" between, every line within the
// width, the whole text still the label's text.
TEST(MessageText, AHugeTextShowsItsBeginningAndItsEnd)
{
    const int width = 40 * QFontMetrics(QApplication::font()).averageCharWidth();
    const auto without_breaks = [](QString t) { return t.remove('\n').remove(' '); };
    for (const qsizetype length : {qsizetype(10'000), qsizetype(1'000'000)})
        for (const bool blanks : {false, true}) {
            QString code(length, QLatin1Char('x'));
            // Blanks at 5, 11, 17 and so on make words of five letters. Without them the code is a
            // single word that has to be broken inside.
            if (blanks)
                for (qsizetype i = 5; i < length; i += 6)
                    code[i] = QLatin1Char(' ');
            // The first and last characters differ from the rest, so the checks can tell that both
            // ends are shown. They are set after the blanks, which therefore cannot overwrite
            // them.
            code[0] = QLatin1Char('A');
            code[length - 1] = QLatin1Char('Z');
            const QString text = "Unknown ISO 639-2 alpha-3t language code \"" + code + "\"";
            query_dialog::MessageText label(text, width, 12);
            const QStringList lines = label.shown_text().split('\n');
            SCOPED_TRACE(std::to_string(length) + (blanks ? " with blanks" : ""));
            // Five lines of the beginning, the "…" on a line of its own and six lines of the end:
            // 5 + 1 + 6 = 12. Stops on another count, as lines[5] is read next.
            ASSERT_EQ(lines.size(), 12);
            EXPECT_EQ(lines[5], QStringLiteral("\u2026"));
            EXPECT_TRUE(without_breaks(lines.mid(0, 5).join('\n')).startsWith("UnknownISO639-2alpha-3tlanguagecode\"A"));
            // The lines after the "…" must be the true tail of the text, not just some piece of
            // it.
            EXPECT_TRUE(without_breaks(text).endsWith(without_breaks(lines.mid(6).join('\n'))));
            EXPECT_TRUE(lines.last().endsWith("Z\""));
            for (const QString& line : lines)
                EXPECT_LE(label.fontMetrics().horizontalAdvance(line), width) << line.toStdString();
            // Only what is drawn is shortened; the label still holds the full length.
            EXPECT_EQ(label.text().size(), text.size());
        }
}

namespace {

// The program's own label font: marks stack in it as the issue saw them.
QFont label_font()
{
    QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_label_font_name())));
    font.setPixelSize(15);
    return font;
}

// Where a line of text draws each of its characters (the left edge of each
// cursor position).
std::vector<qreal> cursor_xs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    // Qt allows createLine only between beginLayout and endLayout. One line is made, so the text
    // should be a single line.
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    std::vector<qreal> xs;
    // Runs up to and including size(), as there is one cursor position more than characters: the
    // last lies behind the final one.
    for (qsizetype i = 0; i <= text.size(); ++i)
        xs.push_back(line.cursorToX(static_cast<int>(i)));
    return xs;
}

} // namespace

// A name with a right-to-left override, quoted into a question: it stays in
// its logical order inside an isolate, and the quotes and the question mark
// are drawn around it as written; quoted plainly, the closing quote and the
// question mark would be drawn inside the reversed run.
TEST(MessageText, AQuotedRightToLeftOverrideStaysWithinItsQuotes)
{
    const std::string name = "\u202e" "evil";
    const QString isolated = QString::fromStdString("Really delete item " + user_text::quoted(name) + "?");
    // Inside the quotes the name stands between U+2068, which opens an isolate, and U+2069, which
    // closes it and with it the override begun inside.
    EXPECT_EQ(isolated.toStdString(), "Really delete item \"\u2068\u202e" "evil\u2069\"?");
    // Returns the largest x of a character between the quotes, and the x of the closing quote. In
    // a reversed run the first character is drawn furthest right, so every position is looked at,
    // not just the last.
    const auto drawn = [](const QString& text) {
        const std::vector<qreal> xs = cursor_xs(text, label_font());
        const auto open = static_cast<std::size_t>(text.indexOf('"'));
        const auto close = static_cast<std::size_t>(text.lastIndexOf('"'));
        qreal rightmost = 0;
        for (std::size_t i = open + 1; i < close; ++i)
            rightmost = std::max(rightmost, xs[i]);
        return std::pair{rightmost, xs[close]};
    };
    const auto [text_right, quote_x] = drawn(isolated);
    EXPECT_GE(quote_x, text_right) << "the closing quote after the name";
    // The same measure on the plainly quoted name has to come out the other way round, which
    // proves that the check above can tell the two apart.
    const auto [plain_right, plain_quote] = drawn(QString::fromStdString("Really delete item \"" + name + "\"?"));
    EXPECT_LT(plain_quote, plain_right) << "without the isolate the quote moves into the name";

    BoxWindow w;
    w.builder.message_box("Delete Item?", isolated.toStdString(), "Keep item");
    EXPECT_EQ(w.text(), isolated) << "the box shows the message as made";
}

// Marks stacked on one letter draw within their own line of a box, never
// over the lines above and below; a user's text of 5 000 marks quoted into a
// refusal keeps four of them, within its line too.
TEST(MessageText, StackedMarksStayWithinTheirLine)
{
    const auto marks = [](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QChar(i % 2 ? 0x0323 : 0x0301);  // below and above
        return text;
    };
    // the pixels of a box of three lines that differ outside and inside its
    // middle line from the box whose middle line is `plain`
    const auto differing = [](const QString& plain, const QString& middle) {
        const auto image = [](const QString& line) {
            // Both images share the font, the size and the outer lines, so a differing pixel can
            // only come from the middle line.
            query_dialog::MessageText label("Above\n" + line + "\nBelow", 400, 10);
            label.setFont(label_font());
            label.setFixedSize(400, 200);
            EXPECT_EQ(label.shown_text().count('\n'), 2) << "one line for the marks";
            return label.grab().toImage();
        };
        const QImage a = image(plain), b = image(middle);
        const int step = QFontMetrics(label_font()).lineSpacing();
        // The three lines are taken as centred in the height of 200. With a step of 20 the block
        // starts at (200 - 60) / 2 = 70 and the middle line at 90, so rows 90 to 109 count as
        // inside.
        const int middle_top = (200 - 3 * step) / 2 + step;
        // First the pixels outside the middle line, then those inside it, in the order the callers
        // unpack them.
        std::pair<int, int> counts{0, 0};
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    ++(y >= middle_top && y < middle_top + step ? counts.second : counts.first);
        return counts;
    };
    const auto [outside, inside] = differing("e", "e" + marks(300));
    // Without this a label that draws no marks at all would pass the next check.
    EXPECT_GT(inside, 0) << "the marks are drawn";
    EXPECT_EQ(outside, 0) << "the lines above and below are drawn as without the marks";

    const std::string refusal = "Unknown ITU country code " + user_text::quoted("E" + marks(5000).toStdString());
    const QString shown = QString::fromStdString(refusal);
    // Four of the 5,000 marks are left, two above and two below, as marks() alternates them.
    // Quoting adds no isolate characters to this text.
    EXPECT_EQ(shown, "Unknown ITU country code \"E" + marks(4) + "\"");
    const auto [quoted_outside, quoted_inside] = differing("Unknown ITU country code \"E\"", shown);
    EXPECT_GT(quoted_inside, 0);
    EXPECT_EQ(quoted_outside, 0);
}

// Whatever its text, a box fits its window, buttons included.
TEST(MessageBox, AHugeTextKeepsTheBoxWithinItsWindow)
{
    BoxWindow w;
    const std::string text = "Recording " + std::string(1'000'000, 'r') + ".wav does not exist";
    w.builder.message_box("Error", text, "OK");
    ASSERT_NE(w.front(), nullptr);
    // Shown in full, even at 1,000 characters a line, the text would take 1,000 lines of 25, far
    // more than the window's height of 900.
    EXPECT_LE(w.front()->popup_size().height(), w.window.height());
    const auto* label = w.front()->content()->findChild<query_dialog::MessageText*>();
    // The "…" line shows that the middle was left out, while the label's own text stays whole.
    EXPECT_TRUE(label->shown_text().split('\n').contains(QStringLiteral("\u2026")));
    EXPECT_EQ(w.text().toStdString(), text);
}

// A fresh box has its bottom button (the answer Escape gives) in focus, so
// Return answers with it at once.
TEST(MessageBox, ReturnOnAFreshBoxAnswersWithTheBottomButton)
{
    for (const int buttons : {1, 2, 3}) {
        SCOPED_TRACE(buttons);
        BoxWindow w;
        // Qt has a focus widget only in an active window; without this the focus check below could
        // meet null.
        QApplication::setActiveWindow(&w.window);
        std::vector<std::string> log;
        // The inner function runs after note has returned, so it keeps the name by value and
        // refers to the test's log.
        const auto note = [&log](const char* name) { return [&log, name] { log.push_back(name); }; };
        // An absent button is passed as nullopt. Its callback is given all the same and must not
        // run.
        w.builder.message_box("Error", "Bad input", "Bottom", note("bottom"),
                              buttons > 1 ? std::optional<std::string>("Middle") : std::nullopt, note("middle"),
                              buttons > 2 ? std::optional<std::string>("Top") : std::nullopt, note("top"));
        ASSERT_EQ(QApplication::focusWidget(), w.buttons().back());
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return); // to the focus widget
        EXPECT_EQ(w.front(), nullptr);
        w.clock.advance(0.15);
        EXPECT_EQ(log, (std::vector<std::string>{"bottom"}));
    }
}

TEST(MessageBox, WaitingBoxesShowInOrderAfterTheCallbackOfThePress)
{
    BoxWindow w;
    std::vector<std::string> log;
    w.builder.message_box("1", "first", "OK", [&] { log.push_back("cb1"); });
    w.builder.message_box("2", "second", "OK", [&] { log.push_back("cb2"); });
    w.builder.message_box("3", "third", "OK");
    // The box on show is not counted: three asked for, one open, two waiting.
    EXPECT_EQ(w.builder.waiting(), 2u);
    w.press(0);
    EXPECT_EQ(w.front(), nullptr);
    EXPECT_FALSE(w.builder.message_box_open());
    // 0.149 is just short of the delay and 0.001 completes it. The callback and the next box then
    // come within the same advance, the callback first.
    w.clock.advance(0.149);
    EXPECT_TRUE(log.empty());
    w.clock.advance(0.001);
    EXPECT_EQ(log, (std::vector<std::string>{"cb1"}));
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.text(), "second");
    w.press(0);
    w.clock.advance(0.15);
    EXPECT_EQ(w.text(), "third");
    EXPECT_EQ(w.builder.waiting(), 0u);
    w.press(0);
    w.clock.advance(0.15);
    EXPECT_EQ(w.front(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"cb1", "cb2"}));
}

TEST(MessageBox, BoxRequestedByACallbackShowsFirstAndTheOldestWaitingGoesToTheBack)
{
    BoxWindow w;
    // No box is open while the callback runs, so the one it asks for is shown at once. "second",
    // whose turn it was, then goes behind "third", which turns the waiting order round.
    w.builder.message_box("1", "first", "OK", [&] { w.builder.message_box("x", "from callback", "OK"); });
    w.builder.message_box("2", "second", "OK");
    w.builder.message_box("3", "third", "OK");
    w.press(0);
    w.clock.advance(0.15);
    EXPECT_EQ(w.text(), "from callback");
    std::vector<std::string> order;
    for (int i = 0; i < 2; ++i) {
        w.press(0);
        w.clock.advance(0.15);
        order.push_back(w.text().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"third", "second"}));
}

TEST(MessageBox, SecondPressOnAClosingBoxIsIgnored)
{
    BoxWindow w;
    int cancel = 0, agree = 0;
    w.builder.message_box("q", "?", "No", [&] { ++cancel; }, std::string("Yes"), [&] { ++agree; });
    // Fetched before the first click, since front() gives null once the box is closing. The
    // buttons themselves must outlast that click.
    auto b = w.buttons();
    b[0]->click();
    // The first press has settled the answer: "Yes" counts once, and "No" must not count as well.
    b[1]->click(); // same box, before it is gone
    w.clock.advance(1);
    EXPECT_EQ(agree, 1);
    EXPECT_EQ(cancel, 0);
}

TEST(MessageBox, KeepOpenTopButtonRunsAtOnceUntilAnotherButtonCloses)
{
    BoxWindow w;
    int top = 0, cancel = 0;
    // The false at the end keeps the box open on its top button. That callback runs within the
    // click, so the count reaches 2 with the clock standing still.
    w.builder.message_box("q", "?", "Cancel", [&] { ++cancel; }, std::string("Middle"), {}, std::string("Top"),
                          [&] { ++top; }, false);
    auto b = w.buttons();
    b[0]->click();
    b[0]->click();
    EXPECT_EQ(top, 2);
    EXPECT_TRUE(w.builder.message_box_open());
    // The bottom button closes the box as usual, its callback still coming 0.15 s later.
    b[2]->click();
    b[0]->click(); // box closing: nothing
    w.clock.advance(0.15);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(cancel, 1);
}

TEST(MessageBox, EntryPointsToldToATabletOpenNothingAndCancelOnTheNextFrame)
{
    BoxWindow w;
    // The free functions work with a shared builder, not with w.builder, so it has to be given
    // this window first.
    query_dialog::set_parent(&w.window);
    std::vector<std::string> log;
    int ok = 0, cancel = 0, agree = 0;
    {
        message_routing::addressed_to tablet(Tablet{"A", true, &log});
        query_dialog::dialog_ok("Error", "bad", [&] { ++ok; });
        query_dialog::dialog_choice2("Q", "sure?", {"No", [&] { ++cancel; }}, {"Yes", [&] { ++agree; }});
        query_dialog::dialog_choice3("Q3", "which?", {"Cancel", {}}, {"A", [&] { ++agree; }}, {"B", [&] { ++agree; }});
        query_dialog::dialog_cancel("C", "note");
        EXPECT_EQ(cancel, 0); // not within the caller
    }
    EXPECT_EQ(w.front(), nullptr);
    // No time passes, but a frame runs, and that is enough for the cancel answer: unlike a press
    // it does not wait 0.15 s.
    w.clock.advance(0);
    EXPECT_EQ(cancel, 1);
    // A message taken by the tablet never counts as agreed, and the callback of dialog_ok does not
    // run either.
    EXPECT_EQ(ok + agree, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"A:Error/bad", "A:Q/sure?", "A:Q3/which?", "A:C/note"}));

    // a tablet that has gone: the box opens on the PC
    message_routing::addressed_to gone(Tablet{"B", false, &log});
    // The first choice is the cancelling one and becomes the bottom button, so "Yes" is at index
    // 0.
    query_dialog::dialog_choice2("Q", "sure?", {"No", [&] { ++cancel; }}, {"Yes", [&] { ++agree; }});
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.buttons().at(0)->text(), "Yes");
    w.press(0);
    w.clock.advance(0.15);
    EXPECT_EQ(agree, 1);
    query_dialog::dialog_ok("Done", "fine");
    EXPECT_EQ(w.buttons().at(0)->text(), "OK");
    w.press(0);
    // The clock has not moved since the press on "Done", yet this box opens at once: a closing box
    // no longer counts as open.
    query_dialog::dialog_cancel("Note", "x");
    EXPECT_EQ(w.buttons().at(0)->text(), "Cancel");
    w.press(0);
    w.clock.advance(0.15);
    EXPECT_FALSE(query_dialog::pc_builder().message_box_open());
}

TEST(MessageBox, ABoxOutlivingItsBuilderIsInert)
{
    ManualClock clock;
    QWidget window;
    window.resize(800, 600);
    auto* host = new gui::PopupHost(&window);
    window.show();
    int answered = 0;
    auto builder = std::make_unique<query_dialog::QueryDialog>();
    builder->set_parent(&window);
    builder->message_box("t", "x", "OK", [&] { ++answered; });
    gui::Popup* box = host->frontmost();
    ASSERT_NE(box, nullptr);
    // The builder goes while its box is still on the host. From here on neither a key nor a press
    // on that box may reach it.
    builder.reset();
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::mouseClick(box->content()->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_TRUE(box->dismiss());
    // Well past the 0.15 s after which an answer would have run.
    clock.advance(1);
    EXPECT_EQ(answered, 0);
}
