// The Presets page: the note without presets, saving under a name (a name in
// use only after the question), loading into the dialog with the mark,
// deleting, finding by name, and a list of ten thousand presets read and
// written off the window's thread and drawn without a widget per row.
#include "live_dialog_fixture.h"
#include "../ui/row_clicks.h"
#include "held_queue.h"

#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_presets.h"

#include <QLineEdit>
#include <QTest>


namespace {

namespace dlp = dialog_live_presets;

class PresetsPage : public LiveDialogTest {
protected:
    dlp::PanelLivePresets* page() const { return dialog()->findChild<dlp::PanelLivePresets*>(); }
    dlp::PresetNameDialog* name_popup() const
    {
        return w.front() ? dynamic_cast<dlp::PresetNameDialog*>(w.front()->content()) : nullptr;
    }
    // Runs the clock until the page's reads, writes and lookups have answered.
    void settle()
    {
        while ((page()->busy() || (name_popup() && name_popup()->looking())) && !test_deadline::passed()) {
            dlp::wait_for_store(0.1);
            tick(0.02);
        }
        ASSERT_FALSE(page()->busy());
    }
    void open_presets()
    {
        open();
        show_page("Presets");
        settle();
    }
    // The names of the listed presets, a marked one in brackets.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (const auto& p : page()->presets()) {
            const std::string name = p[sdr_presets::NAME_KEY];
            out.push_back(page()->is_loaded(name) ? "[" + name + "]" : name);
        }
        return out;
    }
    void save_as(const std::string& name)
    {
        page()->findChild<QPushButton*>("save")->click();
        settle();
        auto* popup = name_popup();
        ASSERT_TRUE(popup);
        popup->ti_name->setText(QString::fromStdString(name));
        popup->on_ok();
        settle();
        tick(0.2);
    }
    // Presets of the stored device under their names, and one of a device
    // this build lacks.
    static void store_presets(std::size_t count, const std::string& lacking = {})
    {
        sdr_presets::Presets presets;
        for (std::size_t i = 0; i < count; ++i)
            presets.push_back(sdr_presets::make_preset("Preset " + std::to_string(i), "PERSEUS",
                                                       {{"center_frequency_mhz", 1.0 + static_cast<double>(i)}}));
        if (!lacking.empty())
            presets.push_back(sdr_presets::make_preset(lacking, "NO_SUCH_RECEIVER", Settings::object()));
        sdr_presets::save_presets(presets);
    }
};

TEST_F(PresetsPage, WithoutPresetsTheNoteQuotesTheSaveButton)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    show_page("Presets");
    EXPECT_EQ(value("empty_note"), dlp::READING_NOTE);  // until the file is read
    settle();
    EXPECT_EQ(value("empty_note"),
              "  No presets are stored yet. \"Save Current Settings as Preset...\" stores the settings as they stand.");
    EXPECT_EQ(page()->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
}

TEST_F(PresetsPage, SaveLoadAndDeleteFollowTheMark)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open_presets();
    save_as("  Evening MW ");
    EXPECT_EQ(listed(), std::vector<std::string>{"[Evening MW]"});
    dialog()->set_setting("center_frequency_mhz", 5.0);
    save_as("Day SW");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Evening MW", "[Day SW]"}));

    // a name in use in another case asks first; replacing keeps its name and place
    save_as("evening mw");
    EXPECT_EQ(popup_title(), dlp::SAVE_TITLE);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Evening MW", "[Day SW]"}));
    w.front()->dismiss();
    tick(0.2);
    w.front()->dismiss();  // the name popup

    // Load of the first row, pressed where it is drawn
    EXPECT_TRUE(row_clicks::click(page()->list(), dlp::LOAD_BUTTON_TEXT));
    tick();
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), 1.0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Evening MW]", "Day SW"}));
    const auto name_part = page()->list()->row(0).at(0);
    EXPECT_TRUE(name_part.bold);
    EXPECT_FALSE(page()->list()->row(1).at(0).bold);

    page()->delete_preset("EVENING MW");
    settle();
    EXPECT_EQ(listed(), std::vector<std::string>{"Day SW"});
    EXPECT_EQ(dialog()->preset_name, "");
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), 1.0);  // deleting changes no setting
}

// Ten thousand presets: the page opens and draws its rows without a widget
// of each, finds presets by name, and every row's Load and Delete act on
// their own preset, from the pointer and from the keys.
TEST_F(PresetsPage, TenThousandPresetsHaveNoRowWidgetsAndAreFoundByName)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    store_presets(3);
    open_presets();
    const auto widgets_of_three = page()->findChildren<QWidget*>().size();
    dialog()->on_close();
    tick();

    store_presets(10'000, "Elsewhere");
    open_presets();
    EXPECT_EQ(page()->findChildren<QWidget*>().size(), widgets_of_three);
    row_list::RowList* list = page()->list();
    ASSERT_EQ(list->size(), 10'001u);
    EXPECT_LT(list->view()->drawn().size(), 30u);

    QLineEdit* filter = list->filter();
    ASSERT_TRUE(filter->isVisible());
    EXPECT_EQ(filter->placeholderText(), dlp::FILTER_HINT);
    filter->setText("preset 999");
    EXPECT_EQ(list->size(), 11u);  // 999 and 9990 to 9999
    filter->setText("PRESET 4242");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(row_clicks::texts(list).at(0), "label Preset 4242");
    EXPECT_TRUE(row_clicks::click(list, dlp::LOAD_BUTTON_TEXT));
    tick();
    EXPECT_EQ(dialog()->preset_name, "Preset 4242");
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), 4243.0);

    // Return loads the current row's preset
    filter->setText("preset 77");
    list->show_row(1);  // Preset 770
    QTest::keyClick(list->view(), Qt::Key_Return);
    tick();
    EXPECT_EQ(dialog()->preset_name, "Preset 770");

    // a preset of a device this build lacks: its Load takes no press, its Delete asks
    filter->setText("elsewhere");
    ASSERT_EQ(list->size(), 1u);
    const auto row = list->row(0);
    EXPECT_EQ(row.at(1).color, QColor::fromRgbF(1.0f, 0.6f, 0.35f, 1.0f));
    EXPECT_FALSE(row.at(5).enabled);
    list->show_row(0);
    QTest::keyClick(list->view(), Qt::Key_Return);
    tick();
    EXPECT_EQ(dialog()->preset_name, "Preset 770");
    QTest::keyClick(list->view(), Qt::Key_Delete);
    EXPECT_EQ(popup_title(), dlp::DELETE_TITLE);
    ASSERT_NE(front_button("Delete the preset"), nullptr);
    front_button("Delete the preset")->click();
    tick(0.2);
    settle();
    EXPECT_EQ(page()->presets().size(), 10'000u);
    EXPECT_EQ(list->size(), 0u);  // the filter stays
    filter->clear();
    EXPECT_EQ(list->size(), 10'000u);
}

// The save's lookup and write wait for the presets file's earlier work on a
// thread of their own: the window's thread goes on meanwhile, and the list
// shows the new preset, marked, when the write is done.
TEST_F(PresetsPage, ASaveUnderANewNameIsWrittenOffTheWindowsThread)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    store_presets(10'000);
    open_presets();
    HeldQueue held(dlp::store_work());
    page()->save_preset("A new preset");
    tick(0.5);
    EXPECT_TRUE(page()->busy());
    EXPECT_EQ(sdr_presets::find_preset("A new preset"), std::nullopt);  // not written yet
    EXPECT_EQ(page()->presets().size(), 10'000u);
    held.release();
    settle();
    EXPECT_NE(sdr_presets::find_preset("A new preset"), std::nullopt);
    ASSERT_EQ(page()->presets().size(), 10'001u);
    EXPECT_EQ(listed().back(), "[A new preset]");
}

} // namespace
