/*
 * Opens the analysis selection dialog over a real window and checks its size, its buttons and what
 * it sends back. Both tests build a Host, call show_dialog with the choices, the current mode and
 * selection and a callback, then reach the popup through open_popup. They press buttons found by
 * their text while the callback records what arrives. A choice arrives once, after the popup has
 * closed; closing or cancelling sends nothing.
 */
#include "overview/dialog_analysis_selection.h"

#include <gtest/gtest.h>

#include <QPushButton>

namespace {

using analysis_modes::Choice;
using dialog_analysis_selection::AnalysisSelectionDialog;

// The popup host is built on the member window, so a Host has to stay in scope for as long as its
// popup is used.
struct Host {
    Host()
    {
        window.resize(900, 700);
        host = new gui::PopupHost(&window);
        window.show();
    }
    QWidget window;
    gui::PopupHost* host;
};

QList<QPushButton*> buttons(QWidget* content)
{
    return content->findChildren<QPushButton*>();
}

// Compares the whole text, so the current choice is found only with its suffix. Gives null when no
// button has that text.
QPushButton* button(QWidget* content, const QString& text)
{
    for (auto* b : buttons(content))
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(SelectAnalysis, OneColumnWhenEveryModeHasOneSelection)
{
    Host h;
    std::vector<std::pair<std::string, json_value::Json>> received;
    const std::vector<Choice> choices = {{"analysis_10k", "a", "MW 10kHz channel analysis"},
                                         {"analysis_spectrum", "a", "Spectrum"}};
    dialog_analysis_selection::show_dialog(
        choices, "analysis_10k", "a", [&](const std::string& c, const json_value::Json& d) {
            EXPECT_FALSE(dialog_analysis_selection::open_popup() && dialog_analysis_selection::open_popup()->is_open())
                << "the popup closes before the window hears of the choice";
            received.emplace_back(c, d);
        },
        h.host);
    gui::Popup* popup = dialog_analysis_selection::open_popup();
    ASSERT_TRUE(popup && popup->is_open());
    // Two rows of 35 and 125 around the list make a height of 195.
    EXPECT_EQ(popup->popup_size(), QSize(640, 2 * 35 + 125));
    auto* content = popup->content();
    QPushButton* current = button(content, "MW 10kHz channel analysis (currently selected)");
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->isEnabled());
    button(content, "Spectrum")->click();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "open_analysis");
    EXPECT_EQ(received[0].second, (json_value::Json{"analysis_spectrum", "a"}));
}

TEST(SelectAnalysis, SectionsPerModeAndClosingSendsNothing)
{
    Host h;
    int received = 0;
    std::vector<Choice> choices;
    for (const char* name : {"analysis_10k", "analysis_9k"})
        for (const char* sel : {"ab", "a", "b"})
            choices.push_back({name, sel, std::string(name) + sel});
    dialog_analysis_selection::show_dialog(
        choices, "analysis_9k", "b", [&](const std::string&, const json_value::Json&) { ++received; }, h.host);
    gui::Popup* popup = dialog_analysis_selection::open_popup();
    auto* content = dynamic_cast<AnalysisSelectionDialog*>(popup->content());
    ASSERT_NE(content, nullptr);
    // The list comes to 124, and the popup adds the same 125 around it as in the one-column form:
    // 249.
    EXPECT_EQ(content->list_height, 20 + 34 + 8 + 20 + 34 + 4 * 2);
    EXPECT_EQ(popup->popup_size().height(), 249);
    EXPECT_FALSE(button(content, "Channel 2 (current)")->isEnabled());
    // Two modes with three selections each make six buttons; Cancel is the seventh.
    EXPECT_EQ(buttons(content).size(), 7);
    content->ostrela_close_request();
    EXPECT_FALSE(popup && popup->is_open());

    // The mode analysis_5k is not among the choices, so no button may be marked as current and
    // disabled.
    dialog_analysis_selection::show_dialog(
        choices, "analysis_5k", "a", [&](const std::string&, const json_value::Json&) { ++received; }, h.host);
    auto* again = dialog_analysis_selection::open_popup()->content();
    for (auto* b : buttons(again))
        EXPECT_TRUE(b->isEnabled()) << "no current choice among these";
    button(again, "Cancel")->click();
    EXPECT_EQ(received, 0);
}

} // namespace
