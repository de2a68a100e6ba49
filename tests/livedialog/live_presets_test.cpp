// The Presets page: the note without presets, saving under a name (a name in
// use only after the question), loading into the dialog with the mark, and
// deleting.
#include "live_dialog_fixture.h"

#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_presets.h"

#include <QLineEdit>

namespace {

namespace dlp = dialog_live_presets;

class PresetsPage : public LiveDialogTest {
protected:
    dlp::PanelLivePresets* page() const { return dialog()->findChild<dlp::PanelLivePresets*>(); }
    // The names of the listed presets, a marked one in brackets.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (const auto& p : page()->presets) {
            const std::string name = p[sdr_presets::NAME_KEY];
            out.push_back(page()->is_loaded(name) ? "[" + name + "]" : name);
        }
        return out;
    }
    void save_as(const std::string& name)
    {
        page()->findChild<QPushButton*>("save")->click();
        tick(0.1);
        auto* popup = dynamic_cast<dlp::PresetNameDialog*>(w.front()->content());
        ASSERT_TRUE(popup);
        popup->ti_name->setText(QString::fromStdString(name));
        popup->on_ok();
        tick(0.2);
    }
};

TEST_F(PresetsPage, WithoutPresetsTheNoteQuotesTheSaveButton)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    show_page("Presets");
    EXPECT_EQ(value("empty_note"),
              "  No presets are stored yet. \"Save Current Settings as Preset...\" stores the settings as they stand.");
    EXPECT_EQ(page()->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
}

TEST_F(PresetsPage, SaveLoadAndDeleteFollowTheMark)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    show_page("Presets");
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

    page()->on_load(page()->presets.front());
    tick();
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), 1.0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Evening MW]", "Day SW"}));

    page()->delete_preset("EVENING MW");
    EXPECT_EQ(listed(), std::vector<std::string>{"Day SW"});
    EXPECT_EQ(dialog()->preset_name, "");
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), 1.0);  // deleting changes no setting
}

}  // namespace
