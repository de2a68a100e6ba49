// The Calibration Preset Manager: the editor over the presets file, and what
// a caller gets back by name.
#include "ui/dialog_calibration_presets.h"

#include "base/preferences.h"
#include "ui/query_dialog.h"
#include "host_window.h"
#include "row_clicks.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

namespace dcp = dialog_calibration_presets;
namespace cp = calibration_presets;

// The fixture opens the real manager over a host window and gives each test its own home folder.
// Members are built in declaration order: the temporary folder first, then HOME pointing at it,
// then the window, so HOME is already redirected when the window comes up. Keep that order when
// adding members.
class PresetManager : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Popups can be stacked, so they are dismissed front to back until none is left, with the
        // clock moved on after each one before the next front popup is looked up.
        while (auto* box = host.front()) {
            box->dismiss();
            host.clock.advance(1);
        }
        // Widgets given up with deleteLater are destroyed here, while the host window still
        // exists; a null receiver means those of all objects.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string file_text() const
    {
        // A file that does not exist reads as an empty string.
        std::ifstream in(cp::get_calibration_preset_path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The manager's button of that text.
    QPushButton* button(const QString& text) const
    {
        // The first match in popup order is returned, or null when no open popup has such a
        // button.
        for (auto* popup : host.host->popups())
            for (auto* b : popup->content()->findChildren<QPushButton*>())
                if (b->text() == text)
                    return b;
        return nullptr;
    }
    dcp::CalibrationPresetEditor* editor() const
    {
        auto* front = host.front();
        if (!front)
            return nullptr;
        // The editor may be the popup's content itself or sit somewhere inside it. Null means the
        // front popup is something else, which the tests use to see that the editor has closed.
        if (auto* e = qobject_cast<dcp::CalibrationPresetEditor*>(front->content()))
            return e;
        return front->content()->findChild<dcp::CalibrationPresetEditor*>();
    }
    std::string message() const
    {
        // Only the front popup is looked at and its first label read; the result has the form
        // "title: text", or is empty without a popup or label.
        auto* box = host.front();
        auto* label = box ? box->content()->findChild<QLabel*>() : nullptr;
        return label ? (box->title() + ": " + label->text()).toStdString() : "";
    }
    // Clicks the manager's row part reading `text`.
    void press_row(const QString& text) const
    {
        // The manager is taken from the bottom of the stack, not the front. A failed ASSERT leaves
        // only this helper, and the test goes on.
        auto* list = dynamic_cast<dialog_generic_selector::DialogGenericSelector*>(host.host->popups().at(0)->content());
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(row_clicks::click(list->rows(), text)) << text.toStdString();
    }
    void open_editor_for(const QString& add_or_edit)
    {
        button(add_or_edit)->click();
        host.clock.advance(1);
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
    std::vector<std::string> picked;
};

TEST_F(PresetManager, AddEditSelect)
{
    dcp::show_dialog([this](const std::string& name) { picked.push_back(name); });
    EXPECT_EQ(host.front()->title(), "Calibration Preset Manager");
    open_editor_for("Add new item");
    auto* e = editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_title(), "Add Calibration Preset");
    EXPECT_EQ(e->btn_close->text(), "Abort");
    EXPECT_EQ(e->btn_save->text(), "Save New Item");
    EXPECT_EQ(e->ti_name->text(), "New Preset");
    EXPECT_TRUE(e->btn_ref_1->isChecked());
    EXPECT_EQ(e->ti_deviation->text(), "1");
    EXPECT_FALSE(e->ti_ref2->isEnabled());

    e->btn_ref_2->click();  // two references: reference 2 shown, the deviation emptied
    EXPECT_EQ(e->ti_ref2->text(), "0");
    EXPECT_TRUE(e->ti_ref2->isEnabled());
    EXPECT_EQ(e->ti_deviation->text(), "");
    EXPECT_FALSE(e->ti_deviation->isEnabled());
    // This text is typed in order to be lost: switching back to one reference reloads the stored 0
    // instead of keeping 123.
    e->ti_ref1->setText("123");
    e->btn_ref_1->click();  // the stored values come back
    EXPECT_EQ(e->ti_ref1->text(), "0");
    EXPECT_EQ(e->ti_deviation->text(), "1");

    // The name is stored without its outer spaces, and "070" is read as decimal 70 rather than as
    // octal.
    e->ti_name->setText("  Home  ");
    e->ti_ref1->setText("070");
    e->btn_save->click();
    // The whole text is compared, so key order, spacing and the deviation written as 1.0 are all
    // part of the check.
    EXPECT_EQ(file_text(), "[{\"name\": \"Home\", \"calibration_method\": \"Known_1\", "
                           "\"calibration_reference1_hz\": 70, \"calibration_reference2_hz\": 0, "
                           "\"calibration_sdr_clock_deviation\": 1.0}]");
    host.clock.advance(1);

    // a case variant of a stored name is refused on add; the editor stays and nothing is written
    open_editor_for("Add new item");
    editor()->ti_name->setText("HOME");
    editor()->btn_save->click();
    EXPECT_EQ(message(), "Add Calibration Preset: Name is already in use");
    // The message lies over the editor, and editor() sees only the front popup, so the message has
    // to go first.
    host.front()->dismiss();
    host.clock.advance(1);
    ASSERT_NE(editor(), nullptr);
    editor()->btn_close->click();  // Abort writes nothing
    host.clock.advance(1);
    EXPECT_EQ(cp::get_presets().size(), 1u);

    press_row("Home");
    host.clock.advance(1);
    EXPECT_EQ(picked, std::vector<std::string>{"Home"});
    ASSERT_TRUE(dcp::get_data("Home"));
    EXPECT_EQ((*dcp::get_data("Home"))["calibration_reference1_hz"], 70);
}

TEST_F(PresetManager, CancelAndEscapeNeverWriteADamagedFile)
{
    std::filesystem::create_directories(cp::get_calibration_preset_path().parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // manager opens.
    std::ofstream(cp::get_calibration_preset_path()) << "{broken";
    dcp::show_dialog({});
    open_editor_for("Add new item");
    editor()->btn_close->click();
    host.clock.advance(1);
    open_editor_for("Add new item");
    // The key goes to the window, not to the editor, so the window has to pass it on to the popup
    // in front.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &key);
    host.clock.advance(1);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(file_text(), "{broken");

    open_editor_for("Add new item");
    editor()->btn_save->click();  // the first write moves the damaged file aside
    host.clock.advance(1);
    std::ifstream aside(cp::get_calibration_preset_path().parent_path() / "calibration_presets_corrupted1.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "{broken");
    // Only the preset just saved is there; nothing is recovered from the damaged text.
    EXPECT_EQ(cp::get_presets().size(), 1u);
}

TEST_F(PresetManager, EditingMovesThePresetToTheEnd)
{
    cp::Preset a = cp::create_item(), b = cp::create_item();
    a["name"] = "A";
    a["calibration_method"] = "Odd";
    b["name"] = "B";
    cp::save({a, b});
    dcp::show_dialog({});
    // Each row has its own "Edit"; A was saved first, so the first match belongs to A.
    press_row("Edit");  // the first row's
    host.clock.advance(1);
    auto* e = editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_title(), "Edit Calibration Preset");
    EXPECT_EQ(e->btn_save->text(), "Save Changes");
    EXPECT_TRUE(e->btn_ref_2->isChecked());  // a method of none of the three reads as two references
    e->ti_ref1->setText("x");
    e->btn_save->click();  // not Known_2 exactly: only the name is validated
    host.clock.advance(1);
    const auto list = cp::get_presets();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "B");
    // Equality with the whole of A shows that the method "Odd" survives the save and that the "x"
    // typed as reference 1 is not stored.
    EXPECT_EQ(list[1], a);
}

}  // namespace
