#include "panels/import_dialogs.h"

#include "panels/import_config_popup.h"
#include "panels/import_select_popup.h"
#include "panels_fixture.h"
#include "stations/qth_container.h"

namespace {

class ImportFlow : public PanelsTest {
protected:
    void TearDown() override
    {
        qth_container::get_qth_container().qth_list.clear();
        PanelsTest::TearDown();
    }
};

} // namespace

TEST_F(ImportFlow, SelectTwoConfigureStartHandsTheRecordToTheWindow)
{
    qth_container::QthEntry home;
    home.uuid = "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b";
    home.name = "Home";
    qth_container::get_qth_container().qth_list = {home};
    const auto a = record("a.wav", 0);
    const auto b = record("b.wav", 15);
    record("other.wav", 30, 7'200'000);
    std::vector<nlohmann::ordered_json> started;
    import_dialogs::open_import(
        [&](const nlohmann::ordered_json& r) {
            EXPECT_EQ(host.front(), nullptr) << "both popups close before the import starts";
            started.push_back(r);
        },
        std::vector<std::string>{a.string(), b.string()});
    QApplication::processEvents();
    ASSERT_EQ(host.front(), import_select_popup::open_popup());
    button("btn_import")->click();
    ASSERT_EQ(host.front(), import_config_popup::open_popup());
    button("analysis_f9k")->click();
    button("btn_start_import")->click();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["command"], "f9k");
    EXPECT_EQ(started[0]["import_file_list"], (nlohmann::ordered_json{a.string(), b.string()}));
    EXPECT_EQ(started[0]["import_path"], folder.path().string());
}
