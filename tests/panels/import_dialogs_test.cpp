/*
 * Drives one import from the selection popup to the finished document. Two recordings are chosen,
 * the configuration popup turns them into a JSON record, and that same record is given to the
 * generator, which must write the .orl file it names. The popups follow each other on the
 * fixture's host, so the test checks which one is in front before it presses their buttons.
 */
#include "panels/import_dialogs.h"

#include "panels/import_config_popup.h"
#include "panels/import_select_popup.h"
#include "panels_fixture.h"
#include "folder_readings.h"
#include "analysis/import_generator.h"
#include "stations/qth_container.h"

#include <thread>

namespace {

class ImportFlow : public PanelsTest {
protected:
    void TearDown() override
    {
        // The container outlives the test, so the station put in it must go before the next test
        // runs.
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
    preferences::set_pref("setup", "max_threads", 2);  // keep parallel test runs light
    auto params = preferences::get_pref("import", "parameters");
    params["f9k"]["time_interval_ms"] = 2500;  // 40 s of recordings are enough
    preferences::set_pref("import", "parameters", params);
    // Offsets count in minutes: 20.0 / 60 of a minute is 20 s, so b starts where the 20 s of a
    // end.
    const auto a = record("a.wav", 0, 1'000'000, 1, 20);
    const auto b = record("b.wav", 20.0 / 60, 1'000'000, 1, 20);
    record("other.wav", 30, 7'200'000);
    std::vector<json_value::Json> started;
    import_dialogs::open_import(
        [&](const json_value::Json& r) {
            EXPECT_EQ(host.front(), nullptr) << "both popups close before the import starts";
            started.push_back(r);
        },
        std::vector<std::string>{a.string(), b.string()});
    QApplication::processEvents();
    ASSERT_EQ(host.front(), import_select_popup::open_popup());
    const auto* selecting = dynamic_cast<const import_select_popup::ImportSelectDialog*>(host.front()->content());
    // Import stays disabled while the folder is read, so the click below would do nothing without
    // this wait.
    settle_reading(import_select_popup::detail::readings(), [selecting] { return selecting->reading(); });
    button("btn_import")->click();
    ASSERT_EQ(host.front(), import_config_popup::open_popup());
    button("analysis_f9k")->click();
    button("btn_start_import")->click();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["command"], "f9k");
    EXPECT_EQ(started[0]["import_file_list"], (json_value::Json{a.string(), b.string()}));
    EXPECT_EQ(started[0]["import_path"], folder.path().string());

    // The record runs as it is: the engine writes the document of the name proposed.
    import_generator::Generator run(started[0]);
    const auto [ok, message] = run.start();
    ASSERT_TRUE(ok) << message;
    import_generator::PollResult result;
    // Gives up after 6000 polls 10 ms apart, about 60 s; result then still holds WAIT and the
    // check below fails with its text.
    for (int i = 0; i < 6000 && (result = run.poll_result()).state == "WAIT"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result.state, "DONE") << result.text;
    EXPECT_EQ(result.text, (folder.path() / (started[0]["orl_name"].get<std::string>() + ".orl")).string());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / (started[0]["orl_name"].get<std::string>() + ".orl")));
}
