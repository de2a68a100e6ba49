// The "Diversity" page of Setup: what it shows of the stored settings, and
// what each control stores and announces.
#include "player/dialog_setup_diversity.h"

#include "analysis/diversity.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_widgets.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace {

using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;
using dialog_setup_diversity::detail::DialogSetupDiversity;

// A Setup dialog whose one panel is the page under test, so creating it already opens that page
// and page() works without a selection.
struct TestDialog : PanelDialog {
    static dialog_panel_base::DialogKind& kind()
    {
        // The kind is built on the first call and shared by the dialogs of later tests.
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.panel_clients = {{"Diversity", dialog_setup_diversity::instantiate}};
            return made;
        }();
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

class DiversityPage : public testing::Test {
protected:
    void SetUp() override
    {
        // The store outlives a single test, so it is dropped before the dialog exists; the page
        // reads its settings while it is built.
        preferences::detail::drop_store();
        dialog = PanelDialog::create<TestDialog>(
            [this](const std::string& command, const std::optional<Value>& value) -> Value {
                // Logs the command followed by its value as JSON, such as
                // "on_diversity_balance_max_changed 12", or the bare command when it carries no
                // value.
                commands.push_back(value ? command + " " + json_writer::dumps(*value) : command);
                return Value(nullptr);
            },
            [] {});
    }
    void TearDown() override
    {
        // The dialog goes first, while the store its controls write to is still the one it was
        // built on.
        delete dialog;
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives null if the current panel is of another type, which is why the first test asserts the
    // pointer after reopening.
    DialogSetupDiversity* page() const { return dynamic_cast<DialogSetupDiversity*>(dialog->current_panel()); }
    // The page built anew on what is stored now.
    DialogSetupDiversity* reopen()
    {
        dialog->select_client("Diversity");
        return page();
    }
    // The three seconds labels in page order.
    std::vector<std::string> seconds_shown() const
    {
        std::vector<std::string> texts;
        // Relies on the controls being kept in page order: max map, carrier, passband.
        for (const auto& [key, control] : page()->diversity_seconds_controls)
            texts.push_back(control.second->text().toStdString());
        return texts;
    }
    static Value stored(const char* key) { return preferences::get_pref("player", key); }

    TempDir home_dir;
    // Must stay below home_dir, whose path it reads when it is built.
    ScopedEnv home{"HOME", home_dir.path().string()};
    PanelDialog* dialog = nullptr;
    std::vector<std::string> commands;
};

} // namespace

// Each case writes raw values into the store, rebuilds the page and compares both sides: what the
// controls show, and that the store still holds exactly what was written. Showing a clamped or
// default value must not write it back.
TEST_F(DiversityPage, ShowsTheStoredSettingsAndOpeningStoresNothing)
{
    const struct Case {
        const char* what;
        // Value lets a case store the wrong type on purpose, such as text for a number or true for
        // a length. The 60.0 shows that a whole floating point number is accepted as a length.
        Value balance, optimization, max_map, nc_carrier, nc_passband;
        const char* balance_shown;
        bool max_down;
        std::vector<std::string> seconds;
    } cases[] = {
        {"defaults", 10, "nc", 20, 40, 20, "1:10", false, {"20 s", "40 s", "20 s"}},
        {"chosen", 12, "max", 30, 50, 10, "1:12", true, {"30 s", "50 s", "10 s"}},
        // lengths outside 10..60 shown clamped, and left stored as they are
        {"outside", 25, "nc", 75, 5, 60.0, "1:25", false, {"60 s", "10 s", "60 s"}},
        // what no control could have stored: the built-in settings
        {"unusable", "x", "opt", "abc", nullptr, true, "1:10", false, {"20 s", "40 s", "20 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        preferences::set_pref("player", "diversity_balance_max", c.balance);
        preferences::set_pref("player", "diversity_map_optimization", c.optimization);
        preferences::set_pref("player", "diversity_seconds_max_map", c.max_map);
        preferences::set_pref("player", "diversity_seconds_nc_carrier", c.nc_carrier);
        preferences::set_pref("player", "diversity_seconds_nc_passband", c.nc_passband);
        auto* p = reopen();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ids.label_diversity_balance_max->text().toStdString(), c.balance_shown);
        // Skips the "1:" in front, so "1:25" is compared as 25.
        EXPECT_EQ(p->ids.slider_diversity_balance_max->value(), std::stod(c.balance_shown + 2));
        EXPECT_EQ(p->ids.button_map_optimization_max->isChecked(), c.max_down);
        EXPECT_EQ(p->ids.button_map_optimization_nc->isChecked(), !c.max_down);
        EXPECT_EQ(seconds_shown(), c.seconds);
        // std::stod stops at the first character that is no part of the number, so "20 s" gives
        // 20. Slider and label have to agree, clamped values included.
        for (const auto& [key, control] : p->diversity_seconds_controls)
            EXPECT_EQ(control.first->value(), std::stod(control.second->text().toStdString())) << key;
        EXPECT_EQ(stored("diversity_balance_max"), c.balance);
        EXPECT_EQ(stored("diversity_map_optimization"), c.optimization);
        EXPECT_EQ(stored("diversity_seconds_max_map"), c.max_map);
        EXPECT_EQ(stored("diversity_seconds_nc_carrier"), c.nc_carrier);
        EXPECT_EQ(stored("diversity_seconds_nc_passband"), c.nc_passband);
    }
    // The log is not emptied between cases, so this one check covers every rebuild above and the
    // first opening in SetUp.
    EXPECT_TRUE(commands.empty());
}

// Each balance value is announced with the number itself, and the log proves one command per step
// in the order of the moves.
TEST_F(DiversityPage, EveryStepOfTheBalanceSliderIsStoredAndAnnounced)
{
    auto* slider = page()->ids.slider_diversity_balance_max;
    EXPECT_EQ(slider->minimum_value(), 2);
    EXPECT_EQ(slider->maximum_value(), 25);
    // The first value differs from the default of 10 and each later one from its predecessor, so
    // every call is a real change. Both ends of the range are among them.
    for (int reach : {12, 13, 2, 25}) {
        slider->set_value(reach);
        EXPECT_EQ(stored("diversity_balance_max"), reach);
        EXPECT_EQ(page()->ids.label_diversity_balance_max->text().toStdString(), "1:" + std::to_string(reach));
    }
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "on_diversity_balance_max_changed 12", "on_diversity_balance_max_changed 13",
                            "on_diversity_balance_max_changed 2", "on_diversity_balance_max_changed 25"}));
}

// Lengths are stored under their own keys without a command; a measurement picks them up by asking
// measurement_seconds, which is why the test reads them back through it.
TEST_F(DiversityPage, SecondsSlidersMoveInStepsOfTenAndStoreWithoutAnnouncing)
{
    const std::pair<const char*, std::string_view> measurements[] = {
        {"diversity_seconds_max_map", "max"},
        {"diversity_seconds_nc_carrier", "carrier"},
        {"diversity_seconds_nc_passband", "passband"}};
    for (const auto& [key, measurement] : measurements) {
        SCOPED_TRACE(key);
        gui::ValueSlider* slider = nullptr;
        QLabel* label = nullptr;
        // Looked up by key rather than by position, so the test does not depend on the order of
        // the controls.
        for (const auto& [control_key, control] : page()->diversity_seconds_controls)
            if (control_key == key)
                std::tie(slider, label) = control;
        // Stops here if the key has no control, as the pointers below would be null.
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->minimum_value(), 10);
        EXPECT_EQ(slider->maximum_value(), 60);
        // the slider has six places: 10, 20, ... 60
        EXPECT_EQ(slider->maximum() - slider->minimum(), 5);
        // setValue takes the slider's raw place, not seconds. The fourth place after the first
        // stands for 10 + 4 * 10 = 50 seconds.
        slider->setValue(slider->minimum() + 4);
        EXPECT_EQ(stored(key), 50);
        EXPECT_EQ(label->text(), "50 s");
        // what a measurement of that kind reads
        EXPECT_EQ(diversity::measurement_seconds(measurement), 50);
    }
    EXPECT_TRUE(commands.empty());
}

// The two buttons act as one choice. The presses begin with "nc", which is down by default, and
// repeat "max", so pressing a button that is already down must leave it down and store the same
// value again.
TEST_F(DiversityPage, TheMapOptimizationButtonsKeepOneDown)
{
    auto* max = page()->ids.button_map_optimization_max;
    auto* opt = page()->ids.button_map_optimization_nc;
    const struct {
        QPushButton* pressed;
        const char* stored;
    } presses[] = {{opt, "nc"}, {max, "max"}, {max, "max"}, {opt, "nc"}};
    for (const auto& press : presses) {
        press.pressed->click();
        EXPECT_EQ(stored("diversity_map_optimization"), press.stored);
        // The analysis reads the choice through this function, so the stored text has to be one it
        // accepts.
        EXPECT_EQ(diversity::map_optimization(), press.stored);
        EXPECT_EQ(max->isChecked(), press.pressed == max);
        EXPECT_EQ(opt->isChecked(), press.pressed == opt);
    }
    EXPECT_TRUE(commands.empty());
}
