// Every one-line text field of the Setup pages and of Export Logs, as the
// program shows them: a paste beyond a field's limit keeps what fits and is
// told, offscreen on the manual clock with the fixture's document on screen.
#include "remote/dialog_setup_web.h"
#include "ui/dialog_panel_base.h"
#include "window/dialog_setup.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <set>

namespace fs = std::filesystem;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;

namespace {

constexpr const char* kTold = " holds at most 32767 characters: the end of the text put in was left out.";

struct FieldsInWindow : testing::Test {
    QTemporaryDir dir;
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;

    FieldsInWindow() { start_with(f, doc); }
    ~FieldsInWindow() override
    {
        while (f.front())
            f.front()->dismiss();
        f.window->close();
        f.clock.advance(0.2);
    }
    // Pastes 40 000 characters into each field that takes typing and returns
    // what each told ("<object name>: <title>: <text>"), the box answered.
    std::vector<std::string> paste_into(const QList<QLineEdit*>& fields)
    {
        std::vector<std::string> told;
        // digits, which a field for a number takes too
        QGuiApplication::clipboard()->setText(QString(40'000, u'7'));
        for (auto* field : fields) {
            if (!field->isVisible() || !field->isEnabled() || field->isReadOnly())
                continue;
            gui::Popup* before = f.front();
            const QString stored = field->text();
            field->clear();
            field->paste();
            EXPECT_EQ(field->text().size(), 32767) << field->objectName().toStdString();
            field->setText(stored);  // leaving the page stores nothing pasted
            const std::string line = field->objectName().toStdString() + ": " +
                                     (f.front() != before ? f.front_title() + ": " + f.front_text() : "(nothing)");
            told.push_back(line);
            if (f.front() != before)
                f.answer_front();
        }
        return told;
    }
};

} // namespace

TEST_F(FieldsInWindow, EverySetupFieldTellsWhatAPasteLeftOut)
{
    // the page the program's main adds
    dialog_setup::set_web_interface_page(dialog_setup_web::instantiate);
    f.window->widgets().button_setup->click();
    const auto& kind = dialog_setup::detail::SetupDialog::kind();
    ASSERT_TRUE(kind.popup);
    auto* dialog = static_cast<dialog_panel_base::PanelDialog*>(kind.popup->content());
    std::set<std::string> pages_with_fields;
    std::vector<std::string> all;
    for (auto* button : dialog->button_list()) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();  // a page added to the shown dialog shows queued
        f.clock.advance(0.1);
        ASSERT_NE(dialog->current_panel(), nullptr) << button->text().toStdString();
        const auto fields = dialog->current_panel()->findChildren<QLineEdit*>();
        for (const std::string& line : paste_into(fields)) {
            pages_with_fields.insert(button->text().toStdString());
            EXPECT_TRUE(line.find(": Invalid Input: ") != std::string::npos && line.ends_with(kTold))
                << button->text().toStdString() << " " << line;
            all.push_back(line);
        }
    }
    // the fields the testers named, each by its label
    for (const char* named : {"ti_aoki_url: Invalid Input: Schedule URL", "ti_ilgradio_user: Invalid Input: User",
                              "ti_ilgradio_password: Invalid Input: Password",
                              "ti_cat_comport: Invalid Input: CAT COM port"})
        EXPECT_NE(std::find(all.begin(), all.end(), std::string(named) + kTold), all.end()) << named;
    EXPECT_TRUE(pages_with_fields.contains("Auxiliary Outputs"));
    EXPECT_TRUE(pages_with_fields.contains("Frequency Lists"));
    EXPECT_TRUE(pages_with_fields.contains("MWLIST"));
    kind.popup->dismiss();
    f.clock.advance(0.5);
    dialog_setup::set_web_interface_page({});
}

TEST_F(FieldsInWindow, EveryExportLogsFieldTellsWhatAPasteLeftOut)
{
    f.window->analysis_options_callback("logbook_export", nullptr);
    ASSERT_EQ(f.front_title(), "Export Logs");
    const auto told = paste_into(f.front()->content()->findChildren<QLineEdit*>());
    ASSERT_FALSE(told.empty());
    for (const auto& line : told)
        EXPECT_TRUE(line.ends_with(kTold)) << line;
    EXPECT_NE(std::find(told.begin(), told.end(), std::string("ti_user_id: Invalid Input: Default User ID") + kTold),
              told.end());
}
