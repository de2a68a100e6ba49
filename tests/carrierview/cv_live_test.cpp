/*
 * Checks the live carrier view's keys, messages and life cycle without a real worker. The view is
 * a template over its generator, so these tests give it a fake one that writes straight into the
 * storage of the same info object the view uses. A test starts the view, makes the fake append
 * rows, fall behind or fail, and then compares the view's answers with the fake's counters and the
 * stored entry. Starting has to come before adding rows, because it gives the fake its storage and
 * key. From there a view is either stopped and resumed under its live key, or finalized, which
 * moves its rows to a key naming their time range.
 */
#include "base/helpers_dates.h"
#include "carrierview/cv_live.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono;
using cv_live::Json;

cv_live::DateTime at(int h, int mi, int s = 0)
{
    return sys_days(year(2024) / 1 / 5) + hours(h) + minutes(mi) + seconds(s);
}

// The generator's growing run as the live view drives it: it files a new
// entry under the key, appends rows when told, and counts what it was asked.
struct FakeGenerator {
    using Callback = std::function<Json(const std::string&, const Json&)>;
    // The callback is dropped, so no test here depends on it being called. The container is held
    // as a pointer because later calls swap it, while info stays the same object for the fake's
    // whole life.
    FakeGenerator(const data_container::DataContainer& container, info_data::InfoData& info, Callback)
        : container(&container), info(info)
    {
    }

    void start_growing(const std::string& analysis, const Json& frequency, const Json& parameters,
                       cv_live::DateTime begin, const std::string& key)
    {
        ++starts;
        growing = true;
        storage = &info.get_carrierview_datastorage(analysis);
        // An entry already under the key is left as it is, so resuming a stopped view keeps the
        // rows it has. A new entry starts with no rows and with its end equal to its beginning.
        if (!storage->contains(key))
            (*storage)[key] = Json{{"norm_frequency_khz", frequency},
                                   {"resolution_hz", parameters["resolution_hz"]},
                                   {"resolution_seconds", parameters["resolution_seconds"]},
                                   {"bandwidth_hz", parameters["bandwidth_hz"]},
                                   {"time_begin", helpers::date_to_string(begin)},
                                   {"time_end", helpers::date_to_string(begin)},
                                   {"date_list", Json::array()}};
        this->key = key;
        started_from = container;
    }
    // Needs an earlier start_growing, since storage is null until then.
    void add_rows(int count, cv_live::DateTime first, int seconds_apart)
    {
        Json& entry = (*storage)[key];
        for (int i = 0; i < count; ++i)
            entry["date_list"].push_back(helpers::date_to_string(first + seconds(i * seconds_apart)));
        // The end lies one step past the last row: 3 rows from 18:00:00 at 5 s apart are dated
        // :00, :05 and :10, and time_end becomes 18:00:15.
        entry["time_end"] = helpers::date_to_string(first + seconds(count * seconds_apart));
    }
    // Refuses the container when nothing is growing and leaves the old one in place. A stopped
    // view must therefore hand a newer container over through set_data_container, which takes it
    // in either state.
    bool extend(const data_container::DataContainer& c)
    {
        if (!growing)
            return false;
        container = &c;
        return true;
    }
    bool set_data_container(const data_container::DataContainer& c)
    {
        container = &c;
        return true;
    }
    Json poll_result()
    {
        // A failure also ends the run, so is_growing turns false with the same poll that delivers
        // the error.
        if (fail) {
            growing = false;
            return Json::array({"ERROR", "worker crashed"});
        }
        return Json::array({"WAIT", 0.5, 1.0});
    }
    // Counts each call even if nothing was growing, so a count of 0 proves that the view did not
    // call it at all.
    void cancel()
    {
        ++cancels;
        growing = false;
    }
    bool is_growing() const { return growing; }
    long long rows_pending() const { return pending; }

    const data_container::DataContainer* container;
    // The container in force at the latest start. It is kept apart from container, which can
    // change without a start, so a test can tell which data a resumed run began with.
    const data_container::DataContainer* started_from = nullptr;
    info_data::InfoData& info;
    Json* storage = nullptr;
    std::string key;
    bool growing = false;
    bool fail = false;
    int starts = 0;
    int cancels = 0;
    // A backlog in rows, not seconds; with the fixture's 5 s rows, 13 pending rows stand for 65 s.
    long long pending = 0;
};

// The view is declared after the container and info because it is constructed from both, and
// members are initialized in the order of declaration.
class LiveView : public ::testing::Test {
protected:
    using View = cv_live::LiveCarrierView<FakeGenerator>;
    const Json parameters = {{"resolution_hz", 1},   {"resolution_seconds", 5}, {"bandwidth_hz", 800},
                             {"iq_channel_selection", "ab"}, {"diversity_data", false}, {"marker_width", 4}};
    data_container::DataContainer container;
    info_data::InfoData info;
    View view{container, info, [](const std::string&, const Json&) { return Json(0); }};

    FakeGenerator& generator() { return view.generator(); }
    Json& storage() { return info.get_carrierview_datastorage("analysis_9k"); }
};

}  // namespace

namespace {

TEST(LiveKey, DiffersFromTheStoredKeyOnlyInItsEnd)
{
    const Json p = {{"resolution_hz", 0.1}, {"resolution_seconds", 10}, {"bandwidth_hz", 200}};
    const std::string live = cv_live::live_datakey(1440, p, at(18, 0));
    EXPECT_EQ(live, "1440kHz_0.1_10_200_2024-01-05 18:00:00+00:00_live");
    const std::string stored = cv_tools::datakey_of(1440, p, {at(18, 0), at(20, 0)});
    // Cutting "live" from one key and the end date from the other must leave the same text, up to
    // and including the last underscore.
    EXPECT_EQ(live.substr(0, live.size() - 4), stored.substr(0, stored.size() - std::string("2024-01-05 20:00:00+00:00").size()));
    EXPECT_TRUE(cv_live::is_live_datakey(live));
    EXPECT_FALSE(cv_live::is_live_datakey(stored));
}

TEST(LiveKey, BehindTexts)
{
    // Minutes are rounded down and hours appear from 3600 s on: 3599 s is still 59 min, and 7290
    // s, which is 2 h 1 min 30 s, reads as 2 h 1 min.
    const std::pair<double, const char*> cases[] = {
        {61, "Live carrier view 1440 kHz: 1 min behind"},
        {65, "Live carrier view 1440 kHz: 1 min behind"},
        {3599, "Live carrier view 1440 kHz: 59 min behind"},
        {3600, "Live carrier view 1440 kHz: 1 h 0 min behind"},
        {3659, "Live carrier view 1440 kHz: 1 h 0 min behind"},
        {7290, "Live carrier view 1440 kHz: 2 h 1 min behind"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(cv_live::behind_text(1440, seconds), text);
}

TEST_F(LiveView, FreshObjectHasNoView)
{
    EXPECT_FALSE(view.is_running());
    EXPECT_FALSE(view.is_stored());
    EXPECT_FALSE(view.is_view("x"));
    EXPECT_FALSE(view.is_another("analysis_9k", "x"));
    EXPECT_FALSE(view.behind_s());
    EXPECT_FALSE(view.behind_text());
    // With no view to act on, resume and stop must not reach the generator, which the two zero
    // counts confirm.
    view.resume();
    view.stop();
    EXPECT_EQ(generator().starts, 0);
    EXPECT_EQ(generator().cancels, 0);
    EXPECT_EQ(view.finalize(), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
}

TEST_F(LiveView, StartTwiceRunsOnce)
{
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    // Starting the view that already runs returns the same key and neither restarts nor cancels
    // the run.
    EXPECT_EQ(view.start("analysis_9k", 1440, parameters, at(18, 0)), key);
    EXPECT_EQ(generator().starts, 1);
    EXPECT_EQ(generator().cancels, 0);
    EXPECT_TRUE(view.is_running());
    EXPECT_TRUE(view.is_view(key));
    EXPECT_TRUE(storage().contains(key));
}

TEST_F(LiveView, FinalizeBeforeTheFirstRowKeepsNothing)
{
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    // The pair holds the live key that ended and the key its rows went to. Without rows there is
    // no second key, and the empty entry is removed from storage.
    EXPECT_EQ(view.finalize(), (std::pair<std::optional<std::string>, std::optional<std::string>>{key, std::nullopt}));
    EXPECT_FALSE(storage().contains(key));
    EXPECT_FALSE(view.datakey);
    EXPECT_EQ(view.finalize(), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
}

TEST_F(LiveView, FinalizeFilesTheRowsUnderTheirRange)
{
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    generator().add_rows(3, at(18, 0), 5);
    // Copied before finalize, because the live entry is gone afterwards.
    const Json rows = storage()[key]["date_list"];
    const auto [live_key, new_key] = view.finalize();
    EXPECT_EQ(live_key, key);
    // Three rows of 5 s cover 18:00:00 to 18:00:15, so the new key ends after the last row and not
    // at its date.
    EXPECT_EQ(new_key, cv_tools::datakey_of(1440, parameters, {at(18, 0), at(18, 0, 15)}));
    EXPECT_FALSE(storage().contains(key));
    EXPECT_EQ(storage()[*new_key]["date_list"], rows);
    EXPECT_EQ(generator().cancels, 1);
}

TEST_F(LiveView, FinalizeLeavesAnEntryUnderTheNewKeyAlone)
{
    const auto new_key = cv_tools::datakey_of(1440, parameters, {at(18, 0), at(18, 0, 10)});
    // The marker takes the very key that two rows from 18:00:00 will lead to. Finalize still
    // reports that key, but must not overwrite what is there, and the live entry is dropped all
    // the same.
    storage()[new_key] = Json{{"mark", "earlier"}};
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    generator().add_rows(2, at(18, 0), 5);
    EXPECT_EQ(view.finalize().second, new_key);
    EXPECT_EQ(storage()[new_key], (Json{{"mark", "earlier"}}));
    EXPECT_FALSE(storage().contains(key));
}

TEST_F(LiveView, AnotherViewFinalizesTheOldOne)
{
    const auto first = view.start("analysis_9k", 1440, parameters, at(18, 0));
    generator().add_rows(2, at(18, 0), 5);
    EXPECT_TRUE(view.is_another("analysis_9k", cv_live::live_datakey(1080, parameters, at(18, 0))));
    // The same key under another analysis counts as another view, so the key alone does not
    // identify one.
    EXPECT_TRUE(view.is_another("analysis_10k", first));
    // No finalize call is needed here: starting a different view files the rows of the first under
    // their range before the second takes over.
    const auto second = view.start("analysis_9k", 1080, parameters, at(18, 0));
    EXPECT_FALSE(storage().contains(first));
    EXPECT_TRUE(storage().contains(cv_tools::datakey_of(1440, parameters, {at(18, 0), at(18, 0, 10)})));
    EXPECT_EQ(view.datakey, second);
    EXPECT_TRUE(view.is_running());
}

TEST_F(LiveView, BehindIsReportedAboveAMinute)
{
    view.start("analysis_9k", 1440, parameters, at(18, 0));
    // 12 rows of 5 s are exactly 60 s, which is not yet reported; the 13th brings it to 65 s.
    generator().pending = 12;
    EXPECT_FALSE(view.behind_s());
    generator().pending = 13;
    EXPECT_EQ(view.behind_s(), 65);
    EXPECT_EQ(view.behind_text(), "Live carrier view 1440 kHz: 1 min behind");
    view.stop();
    EXPECT_FALSE(view.behind_text());
}

TEST_F(LiveView, StopKeepsTheViewForResume)
{
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    view.stop();
    EXPECT_FALSE(view.is_running());
    EXPECT_EQ(view.datakey, key);
    EXPECT_TRUE(view.is_view(key));
    data_container::DataContainer newer;
    // Nothing grows at this point, so the fake's extend would refuse; the newer container still
    // has to arrive, and the resumed run must start from it.
    view.extend(newer);
    EXPECT_EQ(generator().container, &newer);
    view.resume();
    EXPECT_EQ(generator().starts, 2);
    EXPECT_EQ(generator().started_from, &newer);
    // Removing the entry from storage directly shows that is_view depends on the stored entry and
    // not just on the remembered key.
    storage().erase(key);
    EXPECT_FALSE(view.is_stored());
    EXPECT_FALSE(view.is_view(key));
}

TEST_F(LiveView, FailedRunStopsTheViewAndKeepsIt)
{
    const auto key = view.start("analysis_9k", 1440, parameters, at(18, 0));
    generator().add_rows(1, at(18, 0), 5);
    generator().fail = true;
    const Json result = view.poll();
    EXPECT_EQ(result[0], "ERROR");
    EXPECT_FALSE(view.is_running());
    EXPECT_EQ(view.datakey, key);
    EXPECT_TRUE(view.is_stored());
    EXPECT_EQ(cv_live::error_text(1440, result[1].get<std::string>()),
              "The live carrier view of 1440 kHz has stopped: worker crashed\nWhat it generated is kept.");
}

}  // namespace
