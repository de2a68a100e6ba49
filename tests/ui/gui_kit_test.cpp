/*
 * Checks the popup layer and the text widgets of the gui kit against a real Qt window. The popup
 * tests open popups over a host, send clicks and keys, and look at geometry, focus, handler calls
 * and lifetime. The text tests pass strings through the markup, shortening and ampersand
 * functions, then compare the result with fixed text, with Qt's own answer, or with what a label
 * or document really shows. A small memory-mapping helper places a string directly before an
 * unreadable page, so that reading too far stops the run.
 */
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "base/user_text.h"
#include "drawn_lines.h"
#include "one_line_texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// ---- popups --------------------------------------------------------------

namespace {

// Popup content that implements both optional interfaces. It counts close requests without closing
// anything, so a test can tell a request apart from a dismissal, and its line edit gives key
// events a target inside the popup.
class Content : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
public:
    explicit Content(std::string help) : help_(std::move(help))
    {
        auto* box = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        box->addWidget(edit);
    }
    void ostrela_close_request() override { ++close_requests; }
    std::string get_ostrela_help() override { return help_; }
    int close_requests = 0;
    QLineEdit* edit;

private:
    std::string help_;
};

// An 800 x 600 window holding a line edit outside any popup, plus a host for the popups. The host
// is not made the default here, so tests pass it to open() themselves.
struct HostWindow {
    HostWindow()
    {
        window.resize(800, 600);
        behind = new QLineEdit(&window);
        behind->setGeometry(10, 10, 200, 30);
        host = new gui::PopupHost(&window);
        window.show();
        window.activateWindow();
        // Activation depends on the window system and can time out. The result is kept instead of
        // asserted, as most of the tests work without it; the one that moves the focus asserts it
        // first.
        active = QTest::qWaitForWindowActive(&window);
    }
    bool active = false;
    QWidget window;
    QLineEdit* behind;
    gui::PopupHost* host;
};

} // namespace

TEST(Popup, OpensCentredOverAScrimAndFollowsTheWindowSize)
{
    HostWindow w;
    auto* popup = new gui::Popup("Title", new QWidget, QSize(400, 300));
    // Closing deletes this popup, so the test creates it with new and must not delete it or use it
    // after dismiss().
    popup->setAttribute(Qt::WA_DeleteOnClose);
    int opened = 0;
    popup->set_on_open([&] { ++opened; });
    popup->open(w.host);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(w.host->frontmost(), popup);
    EXPECT_EQ(popup->geometry(), w.window.rect());
    // Centring gives x = (800 - 400) / 2 = 200 and y = (600 - 300) / 2 = 150.
    EXPECT_EQ(popup->panel()->geometry(), QRect(200, 150, 400, 300));
    w.window.resize(300, 200);
    QApplication::processEvents();
    // The window is now smaller than the 400 x 300 panel in both directions, so the panel shrinks
    // to the window instead of keeping its size and getting a negative position.
    EXPECT_EQ(popup->panel()->geometry(), QRect(0, 0, 300, 200));
    w.window.grab().save("popup_open.png");
    // The guard becomes null when the popup is destroyed. Deletion on close is deferred, so the
    // check further down keeps processing events until that has happened.
    QPointer<gui::Popup> guard(popup);
    EXPECT_TRUE(popup->dismiss());
    EXPECT_EQ(w.host->frontmost(), nullptr);
    QTRY_VERIFY(guard.isNull()); // deleted on close
}

TEST(Popup, DismissHandlerMayRefuse)
{
    HostWindow w;
    gui::Popup popup("T", new QWidget, QSize(100, 100));
    bool refuse = true;
    int asked = 0;
    // Returning true from the handler refuses the dismissal; returning false lets it go on. The
    // answer is read at call time, so changing refuse between calls changes the outcome.
    popup.set_on_dismiss([&] {
        ++asked;
        return refuse;
    });
    popup.open(w.host);
    EXPECT_FALSE(popup.dismiss());
    EXPECT_TRUE(popup.is_open());
    refuse = false;
    EXPECT_TRUE(popup.dismiss());
    EXPECT_FALSE(popup.is_open());
    EXPECT_FALSE(popup.dismiss()); // not open: the handler is not asked
    EXPECT_EQ(asked, 2);
}

TEST(Popup, PressOnScrimDismissesOnlyWithAutoDismiss)
{
    HostWindow w;
    gui::Popup popup("T", new QWidget, QSize(200, 200));
    popup.set_auto_dismiss(false);
    popup.open(w.host);
    // The 200 x 200 panel is centred in 800 x 600 and so covers x from 300 to 499 and y from 200
    // to 399. The point (5, 5) is on the scrim, and (400, 300) is on the panel.
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(popup.is_open());
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(400, 300)); // on the panel
    EXPECT_TRUE(popup.is_open());
    popup.set_auto_dismiss(true);
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(popup.is_open());
}

TEST(Popup, EscapeAsksOnlyTheFrontmostContentAndF1NamesItsPage)
{
    HostWindow w;
    std::vector<std::string> pages;
    w.host->set_help_handler([&](const std::string& page) { pages.push_back(page); });
    // With no popup open, F1 still reaches the handler, with an empty page name. That is the first
    // entry in the list compared below.
    QTest::keyClick(w.behind, Qt::Key_F1);
    auto* back_content = new Content("back.html");
    auto* front_content = new Content("front.html");
    gui::Popup back("back", back_content, QSize(300, 300));
    gui::Popup front("front", front_content, QSize(200, 200));
    back.open(w.host);
    front.open(w.host);
    // The content just counts the request, so the front popup stays open after Escape. The F1
    // press that follows relies on this to report front.html.
    QTest::keyClick(front_content->edit, Qt::Key_Escape);
    EXPECT_EQ(front_content->close_requests, 1);
    EXPECT_EQ(back_content->close_requests, 0);
    QTest::keyClick(front_content->edit, Qt::Key_F1);
    // Once the front popup is gone, the one below becomes frontmost again, and the next F1 names
    // its page.
    front.dismiss();
    QTest::keyClick(back_content->edit, Qt::Key_F1);
    EXPECT_EQ(pages, (std::vector<std::string>{"", "front.html", "back.html"}));
    // content without the interfaces: Escape leaves the popup open
    gui::Popup plain("plain", new QWidget, QSize(100, 100));
    // This popup lies over the back one, which is still open. Escape must neither close it nor
    // fall through to the content underneath, whose count stays 0.
    plain.open(w.host);
    QTest::keyClick(&plain, Qt::Key_Escape);
    EXPECT_TRUE(plain.is_open());
    EXPECT_EQ(back_content->close_requests, 0);
}

TEST(Popup, WidgetsBehindGetNoKeysWhileAPopupIsOpen)
{
    HostWindow w;
    auto* content = new Content("x.html");
    gui::Popup popup("T", content, QSize(300, 200));
    popup.open(w.host);
    // The keys are sent to the covered field itself, so this checks that the host holds them back
    // even when a widget behind is addressed directly.
    QTest::keyClicks(w.behind, "abc");
    QTest::keyClicks(content->edit, "xyz");
    EXPECT_EQ(w.behind->text(), "");
    EXPECT_EQ(content->edit->text(), "xyz");
    // Focus can move between widgets only in an active window. Without this the focus check below
    // would fail for a reason that has nothing to do with the popup.
    ASSERT_TRUE(w.active);
    w.behind->setFocus(); // as Tab out of the popup would
    EXPECT_TRUE(popup.isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == &popup);
    popup.dismiss();
    QTest::keyClicks(w.behind, "abc");
    EXPECT_EQ(w.behind->text(), "abc");
}

TEST(Popup, OpenWithoutAnyHostIsAnError)
{
    // The default host is shared by the whole process and may have been set elsewhere. It is
    // cleared so that open() without an argument has nothing to fall back on.
    gui::PopupHost::set_default_host(nullptr);
    gui::Popup popup("T", new QWidget, QSize(100, 100));
    EXPECT_THROW(popup.open(), std::logic_error);
}

// ---- markup --------------------------------------------------------------

TEST(Markup, TagsBecomeRichText)
{
    // The html column leaves out the outer pre-wrap span, which the loop adds. Worked values: in
    // 00ff0080 the last byte is the alpha, 0x80 = 128, and 128 / 255 = 0.502; f00 doubles its
    // digits to ff0000. A bare size and one in sp become px, while pt is kept. Open tags are
    // closed at the end of the text or when an outer tag closes, and tags that are not understood
    // stay as text.
    struct Case {
        const char* markup;
        const char* html;
    } cases[] = {
        {"plain <text> & more", "plain &lt;text&gt; &amp; more"},
        {"[b]bold[/b] [i]it[/i]", "<b>bold</b> <i>it</i>"},
        {"[color=#ff0000]red[/color]", "<span style=\"color:#ff0000\">red</span>"},
        {"[color=00ff0080]half[/color]", "<span style=\"color:rgba(0,255,0,0.502)\">half</span>"},
        {"[color=f00]r[/color]", "<span style=\"color:#ff0000\">r</span>"},
        {"[size=20]big[/size][size=12pt]pt[/size][size=18sp]s[/size]",
         "<span style=\"font-size:20px\">big</span><span style=\"font-size:12pt\">pt</span>"
         "<span style=\"font-size:18px\">s</span>"},
        {"[b]unclosed", "<b>unclosed</b>"},
        {"[b][i]x[/b]y", "<b><i>x</i></b>y"},
        {"[u]kept[/u] [color=nonsense]x[/color]", "[u]kept[/u] [color=nonsense]x[/color]"},
        {"&bl;b&br; a&amp;b", "[b] a&amp;b"},
        {"two\nlines", "two<br>lines"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::markup_to_html(QString::fromUtf8(c.markup)).toStdString(),
                  std::string("<span style=\"white-space:pre-wrap\">") + c.html + "</span>")
            << c.markup;
}

TEST(Markup, SpacesAndLineStartsShowAsTyped)
{
    // HTML normally folds runs of blanks and drops those at a line start. Reading the label's text
    // back through a document shows that the double, triple and leading blanks survive.
    gui::MarkupLabel label("a  [b]b[/b]   c\n  d");
    QTextDocument shown;
    shown.setHtml(label.text());
    EXPECT_EQ(shown.toPlainText().toStdString(), "a  b   c\n  d");
}

// An escaped text comes back from the markup as it was, whatever tags and
// entities it holds.
TEST(Markup, EscapedTextShowsAsItIs)
{
    // The third text already contains entities, so the ampersand itself has to be escaped: a typed
    // &bl; would otherwise come back as a bracket. The empty text must come back empty.
    for (const char* text : {"", "[b]not bold[/b]", "&bl; & &amp; ]x[", "[color=#ff0000]<red>", "caf\u00e9 [size=9]"}) {
        QTextDocument shown;
        shown.setHtml(gui::markup_to_html(gui::markup_escaped(text)));
        EXPECT_EQ(shown.toPlainText().toStdString(), text) << text;
    }
    EXPECT_EQ(gui::markup_escaped("a[&]b").toStdString(), "a&bl;&amp;&br;b");
}

TEST(Markup, LabelKeepsMarkupAndShowsRichText)
{
    gui::MarkupLabel label("[b]x[/b]");
    // The label keeps its source next to the converted text: markup() returns what was passed in,
    // text() the HTML given to Qt.
    EXPECT_EQ(label.markup(), "[b]x[/b]");
    EXPECT_EQ(label.text(), "<span style=\"white-space:pre-wrap\"><b>x</b></span>");
    EXPECT_EQ(label.textFormat(), Qt::RichText);
}

// ---- sort buttons --------------------------------------------------------

TEST(SortButtons, TheSameColumnTurnsTheDirectionAnotherStartsNormal)
{
    // Both strings are changed in place by choose_sort, so the clicks form one sequence starting
    // from date/normal. The last click returns to date after itu and gives normal, although date
    // was last left at reverse: no direction is remembered per column.
    std::string item = "date";
    std::string dir = "normal";
    const struct {
        const char* clicked;
        const char* dir;
    } clicks[] = {{"date", "reverse"}, {"date", "normal"}, {"date", "reverse"},
                  {"itu", "normal"},   {"itu", "reverse"},  {"date", "normal"}};
    for (const auto& click : clicks) {
        gui::choose_sort(item, dir, click.clicked);
        EXPECT_EQ(item, click.clicked);
        EXPECT_EQ(dir, click.dir) << click.clicked;
    }
}

// ---- shortened texts -----------------------------------------------------

// A text far longer than its room is shortened as Qt shortens it, though
// only what can stay of it is measured.
TEST(Elision, AsQtShortensItWhateverTheLength)
{
    const QFontMetrics metrics(QApplication::font());
    QString words;
    for (int i = 0; words.size() < 10'000; ++i)
        words += QString("word%1 ").arg(i);
    // Without a blank anywhere there is no word boundary to cut at, unlike in the numbered words
    // above.
    const QString unbroken(10'000, QLatin1Char('m'));
    for (const QString& text : {QStringLiteral("short"), words, unbroken})
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle, Qt::ElideNone})
            for (const int width : {0, 40, 300})
                EXPECT_EQ(gui::elided_text(metrics, text, mode, width), metrics.elidedText(text, mode, width))
                    << text.left(20).toStdString() << " mode " << mode << " width " << width;
}

// A shortened text is shown on one line: a control as its sign, few marks
// on a letter, short or long; a label draws it so.
TEST(Elision, AControlShowsAsItsSign)
{
    const QFontMetrics metrics(QApplication::font());
    // One letter carrying 5000 combining accents. They add almost no width, so shortening by width
    // alone would let them through; the limit on marks has to hold even with ElideNone.
    const QString marks = "e" + QString(5000, QChar(0x0301));
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle, Qt::ElideNone}) {
        EXPECT_EQ(gui::elided_text(metrics, "a\nb\tc", mode, 300), QString::fromUtf8("a\u240Ab\u2409c")) << mode;
        // The break sits in the middle, far from both ends, so the result must be free of it
        // whichever end a mode keeps.
        const QString long_break = QString(3000, QLatin1Char('m')) + "\n" + QString(3000, QLatin1Char('m'));
        EXPECT_FALSE(gui::elided_text(metrics, long_break, mode, 40).contains('\n')) << mode;
        EXPECT_LE(one_line_texts::longest_mark_run(gui::elided_text(metrics, marks, mode, 300).toStdString()),
                  user_text::kMostMarks)
            << mode;
    }
    gui::ElidedLabel label("night\nwatch");
    label.resize(300, 60);
    EXPECT_TRUE(drawn_lines::one_line(&label));
}

TEST(Elision, AHoverTextHoldsAThousandCharactersAtMost)
{
    const QString path = "/home/user/" + QString(40, QLatin1Char('d')) + "/file.wav";
    EXPECT_EQ(gui::hover_text(path), path);
    const QString huge = "begin" + QString(1'000'000, QLatin1Char('x')) + "end";
    const QString hover = gui::hover_text(huge);
    // The kept characters plus the one ellipsis. The ellipsis stands at index kHoverCharacters /
    // 2, so about half the room goes to the start of the text and half to its end.
    EXPECT_EQ(hover.size(), gui::kHoverCharacters + 1);
    EXPECT_TRUE(hover.startsWith("begin"));
    EXPECT_TRUE(hover.endsWith("end"));
    EXPECT_EQ(hover[gui::kHoverCharacters / 2], QChar(0x2026));
}

namespace {

// A text that ends where the readable memory ends: a read past its end
// faults every time.
class TextAtMemoryEnd {
public:
    // Maps enough readable pages for the text plus one more page, which is then made inaccessible,
    // and copies the text so that its last character touches that page. Throws when the system
    // refuses either step.
    explicit TextAtMemoryEnd(const QString& text) : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)))
    {
        // Rounds up to whole pages and gives at least one, even for an empty text. With pages of
        // 4096 bytes, 1000 characters take 2000 bytes and get one page; 2048 characters fill 4096
        // bytes exactly and get two, which is harmless since the text is placed from the end.
        const std::size_t bytes = (static_cast<std::size_t>(text.size()) * sizeof(QChar) / page_ + 1) * page_;
        size_ = bytes + page_;
        void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(mapped);
        if (::mprotect(base_ + bytes, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        // Counted back from the guard page, so the slack from rounding lies before the text and
        // reading a single character past it faults.
        auto* begin = reinterpret_cast<QChar*>(base_ + bytes) - text.size();
        std::copy(text.begin(), text.end(), begin);
        // fromRawData refers to the mapped memory instead of copying it, which is what keeps the
        // text next to the guard page. Strings sharing this data must not be used after the object
        // is gone.
        text_ = QString::fromRawData(begin, text.size());
    }
    ~TextAtMemoryEnd() { ::munmap(base_, size_); }
    // A copy would unmap the same region a second time.
    TextAtMemoryEnd(const TextAtMemoryEnd&) = delete;
    TextAtMemoryEnd& operator=(const TextAtMemoryEnd&) = delete;
    const QString& text() const { return text_; }

private:
    std::size_t page_;
    std::size_t size_ = 0;
    char* base_ = nullptr;
    QString text_;
};

} // namespace

// A button measures its whole text when it is shorter than a tooltip's
// most characters, and at most that many (a surrogate pair kept whole);
// it reads none past the text's end.
TEST(Elision, AButtonIsAsWideAsItsTextAndItsPadding)
{
    // One character to the reader but two QChars, a surrogate pair, so a cut by count can fall
    // between its halves.
    const QString emoji = QString::fromUtf8("\U0001F600");
    const QString most(gui::kHoverCharacters, QLatin1Char('m'));
    // The last two cases test the cut at the limit. With kHoverCharacters - 1 letters the pair
    // would straddle it, so the pair is left out whole; with kHoverCharacters - 2 letters it ends
    // exactly at the limit and is measured.
    const struct {
        QString text, measured;
    } cases[] = {
        {"Home", "Home"},
        {"", ""},
        {emoji, emoji},
        {most, most},
        {most + "tail", most},
        {most.left(gui::kHoverCharacters - 1) + emoji, most.left(gui::kHoverCharacters - 1)},
        {most.left(gui::kHoverCharacters - 2) + emoji, most.left(gui::kHoverCharacters - 2) + emoji},
    };
    for (const auto& c : cases) {
        // Declared before the button so that it is destroyed after it, as the button may still
        // refer to the mapped characters.
        const TextAtMemoryEnd text(c.text);
        gui::ElidedButton button(text.text(), Qt::ElideRight);
        button.show();
        QApplication::processEvents();
        QPushButton plain(button.text());
        // The button is never narrower than a plain Qt button with the same text; beyond that, its
        // width is the measured text plus 16 dp of padding.
        const int expected = std::max(plain.sizeHint().width(),
                                      button.fontMetrics().horizontalAdvance(c.measured) + gui::dp(16));
        EXPECT_EQ(button.sizeHint().width(), expected) << c.text.left(8).toStdString() << " " << c.text.size();
    }
}

namespace {

// What a tooltip shows of its text: Qt reads one that looks like markup as
// rich text.
QString tooltip_shows(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

// A user's text in a tooltip or a label shows as typed, never read as
// markup; a text that is no markup is left as it is.
TEST(PlainText, AUsersTextInATooltipOrALabelShowsItsTagsAsText)
{
    const QString texts[] = {
        "<b>x</b>",
        "<img src=\"/tmp/shown.png\">",
        "  <i>two</i>  blanks\n<b>second</b> line",
        "a &lt; b",
        "Radio X",
        "Trinidad & Tobago",
        "<b>" + QString(3 * gui::kHoverCharacters, QLatin1Char('w')) + "</b>",
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString tip = gui::hover_text(text);
        // Text that Qt will treat as plain must come back unchanged. Escaping it would make the
        // tooltip show the entities themselves.
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);
        }
        if (text.size() <= gui::kHoverCharacters) {
            EXPECT_EQ(tooltip_shows(tip), text);
        } else {
            // The limit applies to the characters shown, not to the longer escaped form, and both
            // of the typed tags survive at the ends around the ellipsis.
            const QString shown = tooltip_shows(tip);
            EXPECT_TRUE(shown.startsWith("<b>www"));
            EXPECT_TRUE(shown.endsWith("www</b>"));
            EXPECT_EQ(shown.size(), gui::kHoverCharacters + 1);
        }
        std::unique_ptr<QLabel> label(gui::plain_label(text));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        gui::ElidedLabel elided(text);
        EXPECT_EQ(elided.textFormat(), Qt::PlainText);
        // shortened on a narrow button: the whole text in its tooltip
        gui::ElidedButton button(text + " and more", Qt::ElideRight);
        // Too narrow for any of these texts, so the button must shorten and offer the whole text
        // as its tooltip. Showing it and processing events lets that happen before the tooltip is
        // read.
        button.resize(gui::dp(40), gui::dp(30));
        button.show();
        QApplication::processEvents();
        if (text.size() <= gui::kHoverCharacters) {
            EXPECT_EQ(tooltip_shows(button.toolTip()), text + " and more");
        }
    }
}

// A user's text that looks like markup draws as its characters on the
// labels the program shows such texts on, and is measured so: its ink as
// wide as the text's characters (markup read would draw "x", "a < b" or a
// picture), its label's width hint no narrower.
TEST(PlainText, ALabelDrawsAUsersTagsAsCharacters)
{
    const QString texts[] = {"<b>x</b>", "a &lt; b", "<i>i</i> <u>u</u>"};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::unique_ptr<QLabel> labels[] = {
            std::unique_ptr<QLabel>(gui::plain_label(text)),
            std::unique_ptr<QLabel>(gui::fixed_label(text, 300, Qt::AlignLeft)),
        };
        for (const auto& label : labels) {
            // Enlarged to the size hint where needed, so that clipping cannot make the ink
            // narrower than the text.
            label->resize(std::max(label->width(), label->sizeHint().width()), label->sizeHint().height());
            const QFontMetrics metrics(label->font());
            const int characters = metrics.horizontalAdvance(text);
            const int ink = drawn_lines::ink_rect(label.get()).width();
            // Ink is usually a little narrower than the advance width because of the space at the
            // sides of the outer letters, so one average character is allowed for. Markup taken as
            // such would lose whole tags and fall far below this.
            EXPECT_GT(ink, characters - metrics.averageCharWidth()) << ink << " of " << characters;
            EXPECT_LE(ink, characters + 1);
            EXPECT_GE(label->sizeHint().width(), characters);
        }
    }
}

// A popup's title longer than its room is shortened with "…" within the
// panel, whole in its tooltip; one that fits has none.
TEST(Popup, ALongTitleIsShortenedWholeInItsTooltip)
{
    HostWindow w;
    const QString path = "Configure Import of /home/user/" + QString(300, QLatin1Char('d')) + "/file.wav";
    for (const QString& title : {QStringLiteral("Title"), path}) {
        auto* popup = new gui::Popup(title, new QWidget, QSize(400, 300));
        popup->open(w.host);
        auto* label = popup->findChild<QLabel*>("popupTitle");
        ASSERT_NE(label, nullptr);
        label->grab();  // drawn, so shortened
        EXPECT_EQ(popup->title(), title);
        EXPECT_LE(label->geometry().right(), popup->panel()->width());
        // The tooltip appears only for the shortened title; the short one leaves it empty.
        EXPECT_EQ(label->toolTip(), title == path ? path : QString());
        popup->dismiss();
        // This popup has no WA_DeleteOnClose, so it still exists after being dismissed and is
        // deleted here.
        delete popup;
    }
}

// A text shown on a button keeps its "&": doubled for Qt, shown single.
TEST(Ampersands, AUsersAmpersandShowsOnAButton)
{
    const struct {
        QString text, literal;
    } cases[] = {
        {"Select & Close", "Select && Close"},
        {"A&&B", "A&&&&B"},
        {"&", "&&"},
        {"plain", "plain"},
    };
    // The two functions undo each other: A&&B is doubled to four ampersands, and reading pairs as
    // one gives two again.
    for (const auto& c : cases) {
        EXPECT_EQ(gui::literal_ampersands(c.text), c.literal);
        EXPECT_EQ(gui::shown_ampersands(c.literal), c.text);
    }
    // a shortcut's mark shows nothing
    EXPECT_EQ(gui::shown_ampersands("&File"), "File");
    // A single ampersand at the very end has no letter to mark and is dropped too.
    EXPECT_EQ(gui::shown_ampersands("end&"), "end");
    gui::ElidedButton button("Trinidad & Tobago", Qt::ElideRight);
    EXPECT_EQ(button.text(), "Trinidad && Tobago");
    EXPECT_EQ(button.full_text(), "Trinidad & Tobago");
    button.resize(gui::dp(40), gui::dp(30));
    button.show();
    QApplication::processEvents();
    // The button's own text may contain doubled ampersands, so it is turned back into what the
    // user sees before its end is checked.
    EXPECT_TRUE(gui::shown_ampersands(button.text()).endsWith(QChar(0x2026)));
    EXPECT_EQ(button.toolTip(), "Trinidad & Tobago");
}
