// Two editors of one log: a save applies what its editor changed since it
// opened the log, field by field, to the log as it is now; a field both
// changed to other values is a clash, answered by a new base.
#include "logbook/log_merge.h"

#include "base/helpers_dates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using log_entry::LogEntry;
using Change = std::function<void(LogEntry&)>;

LogEntry opened()
{
    LogEntry log;
    // to the second, as a log stored in this run holds it until it is read again
    log.date = helpers::string_to_date("2024-03-01 07:05:30.000000");
    log.frequency_khz = 999;
    log.station = "Radio A";
    log.location = std::nullopt;  // a file that names no location
    log.details = "fair";
    log.details2 = "mine";
    log.id = 7;
    return log;
}

LogEntry changed(const Change& change)
{
    LogEntry log = opened();
    if (change)
        change(log);
    return log;
}

std::vector<std::string> fields_of(const std::vector<log_merge::Clash>& clashes)
{
    std::vector<std::string> fields;
    for (const auto& clash : clashes)
        fields.push_back(clash.field);
    return fields;
}

TEST(LogMerge, EachFieldIsTheEditorsChangeTheOthersOrAClash)
{
    struct Case {
        const char* what;
        Change mine, theirs;
        std::vector<std::string> clashes;
        std::string details, details2, station;
    };
    const auto details = [](const char* text) { return [text](LogEntry& l) { l.details = text; }; };
    const auto details2 = [](const char* text) { return [text](LogEntry& l) { l.details2 = text; }; };
    const std::vector<Case> cases = {
        {"nobody changed anything", {}, {}, {}, "fair", "mine", "Radio A"},
        {"mine alone", details("good"), {}, {}, "good", "mine", "Radio A"},
        {"theirs alone stays", {}, details("good"), {}, "good", "mine", "Radio A"},
        {"each another field: both kept", details("good"), details2("theirs"), {}, "good", "theirs", "Radio A"},
        {"both the same value", details("good"), details("good"), {}, "good", "mine", "Radio A"},
        {"both the same field, other values", details("good"), details("poor"), {"details"}, "poor", "mine",
         "Radio A"},
        {"a clash leaves the rest as it is now",
         [](LogEntry& l) {
             l.details = "good";
             l.station = "Radio B";
         },
         [](LogEntry& l) {
             l.details = "poor";
             l.details2 = "theirs";
         },
         {"details"}, "poor", "theirs", "Radio B"},
        // the editors write every location as a text
        {"an unset location and an empty one are alike", [](LogEntry& l) { l.location = ""; },
         [](LogEntry& l) { l.location = "There"; }, {}, "fair", "mine", "Radio A"},
        // the page's date text holds the minute
        {"a date of the same minute is no change",
         [](LogEntry& l) { l.date = helpers::string_to_date_m("2024-03-01 07:05"); },
         [](LogEntry& l) { l.date = helpers::string_to_date_m("2024-03-01 07:06"); }, {}, "fair", "mine", "Radio A"},
    };
    const log_merge::Digests base = log_merge::digests(opened());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const log_merge::Merged merged = log_merge::merge(base, changed(c.mine), changed(c.theirs));
        EXPECT_EQ(fields_of(merged.clashes), c.clashes);
        EXPECT_EQ(merged.entry.details, c.details);
        EXPECT_EQ(merged.entry.details2, c.details2);
        EXPECT_EQ(merged.entry.station, c.station);
        EXPECT_EQ(merged.entry.id, 7);
    }
}

TEST(LogMerge, EveryStoredFieldTakesPart)
{
    const std::vector<Change> changes = {
        [](LogEntry& l) { l.date = helpers::string_to_date_m("2024-03-02 07:05"); },
        [](LogEntry& l) { l.frequency_khz = 1000; },
        [](LogEntry& l) { l.station = "X"; },
        [](LogEntry& l) { l.itu_country = "D"; },
        [](LogEntry& l) { l.language = "German"; },
        [](LogEntry& l) { l.qth = "Home"; },
        [](LogEntry& l) { l.location = "Here"; },
        [](LogEntry& l) { l.lang_iso639_2 = "ger"; },
        [](LogEntry& l) { l.frequency_khz_exact = "999.01"; },
        [](LogEntry& l) { l.sinpo = "34333"; },
        [](LogEntry& l) { l.signal = "S9"; },
        [](LogEntry& l) { l.snr = "12"; },
        [](LogEntry& l) { l.details = "x"; },
        [](LogEntry& l) { l.details2 = "x"; },
        [](LogEntry& l) { l.upload = {"MWLIST"}; },
        [](LogEntry& l) { l.recording = "take.wav"; },
        [](LogEntry& l) { l.phasing = json_value::Json{{"phase", 45}, {"balance", 0.5}}; },
        [](LogEntry& l) { l.resources = {{"https://example.org"}}; },
    };
    const log_merge::Digests base = log_merge::digests(opened());
    EXPECT_EQ(base.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // the editor's change reaches the log as it is now
        const LogEntry mine = changed(changes[i]);
        EXPECT_EQ(log_merge::digests(log_merge::merge(base, mine, opened()).entry), log_merge::digests(mine));
        // the other side's change of that field stays where the editor left it
        EXPECT_EQ(log_merge::digests(log_merge::merge(base, opened(), mine).entry), log_merge::digests(mine));
        // and the editor's change of another field meets it without a clash
        EXPECT_EQ(log_merge::merge(base, changed(changes[(i + 1) % changes.size()]), mine).clashes.size(), 0u);
    }
}

// Both answers to a clash are a base the same save passes with: the
// editor's value, or the other one kept; what did not clash is merged as
// before either way.
TEST(LogMerge, TheAnswersToAClashAreNewBases)
{
    const log_merge::Digests base = log_merge::digests(opened());
    const LogEntry mine = changed([](LogEntry& l) {
        l.details = "good";
        l.station = "Radio B";
    });
    const LogEntry theirs = changed([](LogEntry& l) {
        l.details = "poor";
        l.details2 = "theirs";
    });
    const auto clashes = log_merge::merge(base, mine, theirs).clashes;
    ASSERT_EQ(clashes.size(), 1u);
    EXPECT_EQ(clashes[0].label, "Details (public)");
    EXPECT_EQ(clashes[0].theirs, "poor");
    EXPECT_EQ(clashes[0].mine, "good");
    EXPECT_EQ(log_merge::clash_text(clashes),
              "This log was changed elsewhere since it was opened here:\nDetails (public): now \"poor\", here \"good\"");

    const auto over = log_merge::merge(log_merge::overwriting(base, clashes, theirs), mine, theirs);
    EXPECT_TRUE(over.clashes.empty());
    EXPECT_EQ(over.entry.details, "good");
    const auto kept = log_merge::merge(log_merge::keeping(base, clashes, mine), mine, theirs);
    EXPECT_TRUE(kept.clashes.empty());
    EXPECT_EQ(kept.entry.details, "poor");
    for (const auto& merged : {over, kept}) {
        EXPECT_EQ(merged.entry.station, "Radio B");
        EXPECT_EQ(merged.entry.details2, "theirs");
    }
    // changed once more meanwhile: asked again
    const LogEntry third = changed([](LogEntry& l) { l.details = "third"; });
    EXPECT_EQ(fields_of(log_merge::merge(log_merge::overwriting(base, clashes, theirs), mine, third).clashes),
              std::vector<std::string>{"details"});
    // a base that names no field counts every field as changed by both
    EXPECT_EQ(fields_of(log_merge::merge({}, mine, theirs).clashes), (std::vector<std::string>{"station", "details", "details2"}));
}

} // namespace
