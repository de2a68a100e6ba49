/*
 * Keeps an in-memory log of one playback session and turns it into a plain-text report. Events
 * reach a single process-wide store through record, record_stall, record_overflow and mark;
 * whichever comes first opens a session if begin has not, and the oldest events fall off once the
 * list is full. mark closes a blackout still open and keeps the time of the restart, so that
 * summary can tell trouble around a restart from trouble in steady playback. snapshot works out
 * the figures first and copies the events after, and format_report prints the timeline from that
 * copy.
 */
#include "radio/playback_session_log.h"

#include "radio/playback_diagnostics.h"
#include "runtime/record_reader.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

namespace playback_session_log {

namespace text = playback_diagnostics::text;

namespace {

struct Store {
    // Oldest at the front, as events are only appended; the length stays within MAX_EVENTS.
    std::deque<SessionEvent> events;
    // Events pushed off the front since begin, of whatever kind; the report shows the number above
    // the timeline.
    std::int64_t dropped = 0;
    std::optional<Record> context;
    // Unset means that no session has begun, which is what lazy_start, set_context and end test.
    std::optional<LocalDateTime> session_start;
    std::optional<LocalDateTime> session_end;
    // every restart of the session on the monotonic clock, also those whose
    // markers fell off the timeline
    std::vector<Monotonic> restarts;
    // An empty function here or below means the real clock is read.
    std::function<LocalDateTime()> wall;
    std::function<Monotonic()> monotonic;
};

// Built on the first call and shared by every function here, so state carries over between calls
// until begin clears it.
Store& store()
{
    static Store s;
    return s;
}

LocalDateTime wall_now()
{
    auto& s = store();
    if (s.wall)
        return s.wall();
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The zone's offset is added to the time since the epoch, so the value itself reads as local
    // time: with an offset of 3600 s, 12:00 UTC is held as 13:00.
    return LocalDateTime{now.time_since_epoch() + std::chrono::seconds(local.tm_gmtoff)};
}

Monotonic monotonic_now()
{
    auto& s = store();
    return s.monotonic ? s.monotonic() : std::chrono::steady_clock::now();
}

// Cuts the fraction off, so 12:00:05.7 becomes 12:00:05.
LocalDateTime whole_second(LocalDateTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

// A context that is no map becomes an empty one, so later lookups by key and walks over its keys
// have a map to work on.
Record copy_of(const Record& context) { return context.is_object() ? context : Record::object(); }

// Must run before an event is built or stored: begin empties the event list and the restart times,
// and would wipe anything added earlier.
void lazy_start()
{
    if (!store().session_start)
        begin(Record::object());
}

void append(SessionEvent event)
{
    auto& s = store();
    s.events.push_back(std::move(event));
    // Each call adds one event, so removing one is enough to get back to the limit. With a limit
    // of 3, the fourth event pushes out the first and dropped becomes 1.
    if (s.events.size() > MAX_EVENTS) {
        s.events.pop_front();
        ++s.dropped;
    }
}

// The newest interruption, or null.
SessionEvent* newest_interruption()
{
    auto& events = store().events;
    // Searches from the back, as the newest event is last. The pointer leads into the store, so
    // writing through it changes the logged event; it must not be kept once that event can be
    // dropped or cleared.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->kind() == "interrupted")
            return &*it;
    return nullptr;
}

// Ends a blackout that a restart cut short, with its length measured on the monotonic clock from
// the event to now. A duration that is already set is left alone, so an earlier resumption keeps
// its own figure. The flag makes classify count the blackout as part of the restart, however long
// it lasted.
void close_open_blackout(Monotonic now)
{
    SessionEvent* newest = newest_interruption();
    if (!newest || !newest->fields["duration_ms"].is_null())
        return;
    newest->fields["duration_ms"] = std::chrono::duration<double, std::milli>(now - newest->monotonic).count();
    newest->fields["closed_at_restart"] = true;
}

// A stage's record: a map of its fields.
void check_entry(const Record& entry, const char* what)
{
    if (!entry.is_object())
        throw record_reader::WrongShape(std::string(what) + " record that is no map");
}

// Builds an event from a copy of the stage's fields and stamps it with both clocks: the wall time
// is for display, the monotonic time for measuring against restarts. The entry must be a map,
// which check_entry makes sure of for the callers that pass one in.
SessionEvent make_event(const Record& entry, std::optional<Date> playback_date)
{
    SessionEvent e;
    e.fields = entry;
    // the log's own moment and position stand apart from the stage's fields
    e.fields.erase("at");
    e.fields.erase("playback_date");
    e.at = wall_now();
    e.monotonic = monotonic_now();
    e.playback_date = playback_date;
    return e;
}

// A null kind selects every event. The result holds copies, so it outlives a later begin, but it
// carries at_restart only for events that summary has already classified.
std::vector<SessionEvent> of_kind(const char* kind)
{
    std::vector<SessionEvent> out;
    for (const auto& e : store().events)
        if (!kind || e.kind() == kind)
            out.push_back(e);
    return out;
}

// A missing or null field counts as false, a number is true unless it is zero, and other
// non-boolean values are true unless they report themselves empty.
bool truthy(const Record& fields, const char* key)
{
    const auto it = fields.find(key);
    if (it == fields.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    return !it->empty();
}

// A number field; 0 where it is missing or none.
double number(const Record& fields, const char* key)
{
    const auto it = fields.find(key);
    return it != fields.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Unlike number, this keeps a missing or non-numeric field apart from a real 0, which matters to
// callers comparing played counts.
std::optional<std::int64_t> whole(const Record& fields, const char* key)
{
    const auto it = fields.find(key);
    if (it == fields.end() || !it->is_number())
        return std::nullopt;
    return it->get<std::int64_t>();
}

// Writes at_restart into each stored event except markers. It is worked out afresh on every call,
// and a repeat gives the same answer because a restart added later lies after the events already
// judged. The restart times must be in ascending order for the binary search, which holds as mark
// appends them from a clock that does not run backwards.
void classify(std::deque<SessionEvent>& events, const std::vector<Monotonic>& restarts)
{
    for (auto& e : events) {
        if (e.kind() == "marker")
            continue;
        // A stall that reopened the file and a blackout closed by a restart belong to the restart
        // by their nature, whatever the time between them.
        bool at_restart = (e.kind() == "stall" && truthy(e.fields, "reopened")) || truthy(e.fields, "closed_at_restart");
        if (!at_restart) {
            // the latest restart at or before the event decides
            const auto after = std::upper_bound(restarts.begin(), restarts.end(), e.monotonic);
            // upper_bound finds the first restart after the event, so the one before it is the
            // latest that can have caused it. With restarts at 10 s and 50 s, an event at 52 s is
            // measured from 50 s and is 2 s away; an event at 9 s has no restart before it and
            // counts as steady.
            at_restart = after != restarts.begin() && e.monotonic - *std::prev(after) <= RESTART_WINDOW;
        }
        e.fields["at_restart"] = at_restart;
    }
}

}  // namespace

// Set both before anything is recorded: events and restarts are compared on the monotonic clock,
// so times from two different clocks must not mix in one session. Empty functions bring the real
// clocks back.
void set_clocks(std::function<LocalDateTime()> wall, std::function<Monotonic()> monotonic)
{
    store().wall = std::move(wall);
    store().monotonic = std::move(monotonic);
}

// Starts over with no events, restarts or end time. The clocks set by set_clocks stay in place.
void begin(const Record& context)
{
    auto& s = store();
    s.events.clear();
    s.restarts.clear();
    s.dropped = 0;
    s.context = copy_of(context);
    s.session_start = whole_second(wall_now());
    s.session_end.reset();
}

// During a session only the context is replaced and the events stay; without one, this opens it.
void set_context(const Record& context)
{
    if (!store().session_start)
        begin(context);
    else
        store().context = copy_of(context);
}

// Does nothing when no session was begun. The events are kept, so a report can still be made
// afterwards.
void end()
{
    if (store().session_start)
        store().session_end = whole_second(wall_now());
}

void record(const Record& entry, std::optional<Date> playback_date)
{
    check_entry(entry, "a blackout");
    lazy_start();
    // A resumption is not an event of its own: it fills in the length of the newest interruption
    // if that is still open. If a restart has closed it already, or it has dropped off the list,
    // the resumption is ignored.
    if (entry.value("kind", std::string()) == "resumed") {
        SessionEvent* newest = newest_interruption();
        if (newest && newest->fields["duration_ms"].is_null()) {
            newest->fields["duration_ms"] = entry.value("duration_ms", Record(nullptr));
            newest->fields["silent_callbacks"] = entry.value("silent_callbacks", Record(nullptr));
        }
        return;
    }
    SessionEvent e = make_event(entry, playback_date);
    // Null marks the blackout as open, replacing any duration in the entry. A later resumption or
    // mark looks for exactly this null.
    e.fields["duration_ms"] = nullptr;
    append(std::move(e));
}

void record_stall(const Record& entry, std::optional<Date> playback_date)
{
    check_entry(entry, "a stall");
    lazy_start();
    SessionEvent e = make_event(entry, playback_date);
    // Set after the entry's fields are copied, so it overrides a kind the stage may have sent.
    e.fields["kind"] = "stall";
    append(std::move(e));
}

void record_overflow(const Record& entry, std::optional<Date> playback_date)
{
    check_entry(entry, "an overflow");
    lazy_start();
    SessionEvent e = make_event(entry, playback_date);
    e.fields["kind"] = "overflow";
    append(std::move(e));
}

void mark(const std::string& text, std::optional<Date> playback_date)
{
    lazy_start();
    SessionEvent e = make_event(Record::object(), playback_date);
    // The event is stamped first, so the blackout ends at the very instant that is stored as the
    // restart. Closing it before the marker is appended also means it cannot have been pushed off
    // the list by that marker.
    close_open_blackout(e.monotonic);
    e.fields = {{"kind", "marker"}, {"text", text}};
    // Kept apart from the marker event, which can drop off the timeline while events after it
    // still need the time of this restart.
    store().restarts.push_back(e.monotonic);
    append(std::move(e));
}

bool is_empty() { return store().events.empty() && store().dropped == 0; }

std::vector<SessionEvent> interruptions() { return of_kind("interrupted"); }
std::vector<SessionEvent> markers() { return of_kind("marker"); }
std::vector<SessionEvent> stalls() { return of_kind("stall"); }
std::vector<SessionEvent> overflows() { return of_kind("overflow"); }
std::vector<SessionEvent> events() { return of_kind(nullptr); }

// Classifies the stored events, then gathers the figures in one pass over them, with steady
// playback and restarts kept apart. The lists of pointers lead into the store, so nothing may be
// appended or cleared before this returns.
SessionSummary summary()
{
    auto& s = store();
    classify(s.events, s.restarts);
    SessionSummary out;
    std::vector<const SessionEvent*> steady, steady_late, restart_late;
    std::int64_t dropouts = 0;
    std::vector<std::pair<std::string, std::int64_t>> tally;
    for (const auto& e : s.events) {
        const std::string kind = e.kind();
        const bool at_restart = e.fields.value("at_restart", false);
        if (kind == "marker") {
            ++out.restarts;
        } else if (kind == "interrupted") {
            // Counts every interruption, also those at a restart, so that after_restart can be
            // found by taking the steady ones away. With 5 in all and 3 steady, 2 are put down to
            // restarts.
            ++dropouts;
            if (at_restart)
                continue;
            steady.push_back(&e);
            const auto v = e.fields.find("verdict");
            // Verdicts are tallied for steady interruptions only; a missing or non-text verdict is
            // counted under "unknown".
            const std::string verdict = v != e.fields.end() && v->is_string() ? v->get<std::string>() : "unknown";
            const auto known = std::find_if(tally.begin(), tally.end(), [&](const auto& p) { return p.first == verdict; });
            if (known == tally.end())
                tally.emplace_back(verdict, 1);
            else
                ++known->second;
        } else if (kind == "stall") {
            (at_restart ? restart_late : steady_late).push_back(&e);
            // classify puts each reopened stall at a restart, so this number is a part of
            // stalls_at_restart.
            if (truthy(e.fields, "reopened"))
                ++out.stall_reopened;
        } else if (kind == "overflow") {
            ++out.overflow_reports;
            // The largest value is taken rather than the sum, as the reports are read as running
            // totals: reports of 3 and then 7 give 7, not 10.
            out.overflows = std::max(out.overflows, whole(e.fields, "overflows").value_or(0));
            out.overflow_lost_frames = std::max(out.overflow_lost_frames, whole(e.fields, "lost_frames").value_or(0));
        }
    }
    // Most frequent first, which conclusion relies on when it reads the front entry. The stable
    // sort leaves equal counts in the order they were first seen.
    std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    out.steady = static_cast<std::int64_t>(steady.size());
    out.dropped = s.dropped;
    out.stalls = static_cast<std::int64_t>(steady_late.size());
    out.stalls_at_restart = static_cast<std::int64_t>(restart_late.size());
    const auto worst = [](const std::vector<const SessionEvent*>& late) -> std::optional<double> {
        // No value for an empty list, so the report can tell "no late block" from a worst time of
        // 0 ms.
        if (late.empty())
            return std::nullopt;
        double w = number(late.front()->fields, "elapsed_ms");
        for (const auto* e : late)
            w = std::max(w, number(e->fields, "elapsed_ms"));
        return w;
    };
    const auto spent = [](const std::vector<const SessionEvent*>& late) {
        SpentTotals t;
        for (const auto* e : late) {
            t.read += number(e->fields, "read_ms");
            t.dsp += number(e->fields, "dsp_ms");
            t.other += number(e->fields, "other_ms");
        }
        return t;
    };
    out.stall_worst_ms = worst(steady_late);
    out.stall_restart_worst_ms = worst(restart_late);
    out.stall_totals_ms = spent(steady_late);
    out.stall_restart_totals_ms = spent(restart_late);
    out.verdicts = std::move(tally);

    std::int64_t gaps = 0, gap_sum = 0;
    for (std::size_t i = 0; i < steady.size(); ++i) {
        const auto& f = steady[i]->fields;
        // An interruption that is still open has no number here: it counts in steady but adds
        // nothing to the silence or to the longest.
        if (const auto it = f.find("duration_ms"); it != f.end() && it->is_number()) {
            const double d = it->get<double>();
            out.longest_ms = std::max(out.longest_ms.value_or(d), d);
            out.total_silence_ms += d;
        }
        if (i == 0)
            continue;
        const auto previous = whole(steady[i - 1]->fields, "played"), next = whole(f, "played");
        // A played count that did not grow means that counting started again, so the pair gives no
        // distance. Counts of 100, 160, 20 and 80 give the gaps 60 and 60, and the step from 160
        // to 20 is passed over.
        if (!previous || !next || *next <= *previous)
            continue;
        const std::int64_t gap = *next - *previous;
        ++gaps;
        gap_sum += gap;
        out.blocks_between_min = std::min(out.blocks_between_min.value_or(gap), gap);
        out.blocks_between_max = std::max(out.blocks_between_max.value_or(gap), gap);
    }
    // Minimum and maximum were set with the first gap, so all three are present together or not at
    // all.
    if (gaps)
        out.blocks_between = double(gap_sum) / double(gaps);
    out.after_restart = dropouts - out.steady;
    out.session_start = s.session_start;
    out.session_end = s.session_end;
    out.context = s.context.value_or(Record::object());
    return out;
}

Snapshot snapshot()
{
    Snapshot snap;
    // summary must come before the copy: it writes at_restart into the stored events, and the
    // timeline reads it from the copies.
    snap.stats = summary();
    snap.events = events();
    return snap;
}

// ------------------------------------------------------------------ report

namespace {

std::string where_spent(const SpentTotals& totals)
{
    std::vector<std::pair<std::string, double>> entries = {
        {"read", totals.read}, {"dsp", totals.dsp}, {"elsewhere", totals.other}};
    // The largest share comes first. Totals of 500 ms read, 1500 ms dsp and 0 elsewhere give "dsp
    // 1.5 s, read 0.5 s, elsewhere 0.0 s".
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& [name, value] : entries)
        out += (out.empty() ? "" : ", ") + name + " " + text::fixed(value / 1000, 1) + " s";
    return out;
}

std::string ago(const Record& value_ms)
{
    return value_ms.is_number() ? text::fixed(value_ms.get<double>(), 0) + " ms ago" : "never";
}

// The indent is added after wrapping, so it comes on top of the width. Breaks go between lines
// only, with none at the end.
std::string wrapped(const std::string& paragraph, std::size_t width, const std::string& indent)
{
    std::string out;
    for (const auto& line : playback_diagnostics::wrap(paragraph, width))
        out += (out.empty() ? "" : "\n") + indent + line;
    return out;
}

std::string stall_summary(const SessionSummary& stats)
{
    std::string out;
    if (stats.stalls != 0)
        out = "  the input stage was late on " + std::to_string(stats.stalls) + " block(s) during steady playback,\n"
              "  worst " + text::fixed(stats.stall_worst_ms.value_or(0), 0) + " ms; time spent in: " +
              where_spent(stats.stall_totals_ms);
    else
        out = "  the input stage was late on no block during steady playback: every\n"
              "  block it produced was inside its budget";
    if (stats.stalls_at_restart != 0)
        out += "\n  and on " + std::to_string(stats.stalls_at_restart) + " block(s) at a restart, worst " +
               text::fixed(stats.stall_restart_worst_ms.value_or(0), 0) + " ms;\n  time spent in: " +
               where_spent(stats.stall_restart_totals_ms);
    return out;
}

std::string overflow_summary(const SessionSummary& stats)
{
    std::string out = "  the receiver:\n";
    if (stats.overflow_reports == 0)
        return out + "    no dropped samples reported";
    return out + "    " + std::to_string(stats.overflows) + " overflow(s), " +
           std::to_string(stats.overflow_lost_frames) + " frame(s) lost\n\n" +
           wrapped("The receiver dropped samples, which is not the same fault as a late block: the pipeline was waiting "
                   "for data that never arrived rather than failing to keep up with it. On an SDRplay RSPduo running "
                   "both tuners this is what a hunting IF AGC looks like - try the AGC off, or a setpoint low enough "
                   "that it stops moving the gain.",
                   68, "    ");
}

std::string restart_summary(const SessionSummary& stats)
{
    // Late blocks can belong to a restart without any marker in the list, since a stall that
    // reopened the file counts as one by itself; the second case covers that. Only when both
    // numbers are zero is playback said not to have been restarted.
    std::string t;
    if (stats.restarts != 0)
        t = std::to_string(stats.restarts) + " restart(s) of playback - every change of frequency and of time is one - "
            "costing " + std::to_string(stats.after_restart) + " interruption(s) and " +
            std::to_string(stats.stalls_at_restart) + " late block(s)";
    else if (stats.stalls_at_restart != 0)
        t = std::to_string(stats.stalls_at_restart) + " late block(s) spent reopening the recording";
    else
        return "  playback was not restarted during this session";
    if (stats.stall_restart_worst_ms)
        t += ", worst " + text::fixed(*stats.stall_restart_worst_ms, 0) + " ms";
    if (stats.stall_reopened != 0)
        t += ", of which " + std::to_string(stats.stall_reopened) + " reopened the file";
    t += ". That is the cost of taking the position up again, not a fault - but see where those blocks went above: "
         "spent in the read, it is the drive that makes a restart expensive.";
    return wrapped(t, 72, "  ");
}

// Picks its advice from the most frequent verdict alone, by searching for a phrase in it. The
// phrases must match the wording of the stage that writes the verdicts: a verdict with none of
// them, "unknown" included, gets the last text.
std::string conclusion(const SessionSummary& stats)
{
    if (stats.verdicts.empty())
        return {};
    const std::string& dominant = stats.verdicts.front().first;
    if (dominant.find("nothing in flight") != std::string::npos)
        return "The input stage sent nothing. For playback from a recording that points at the read path or at the "
               "stage's own loop - run the measurement side of this dialog against the same recording.";
    if (dominant.find("held upstream") != std::string::npos)
        return "Blocks were in flight but did not arrive, so they were held between the input stage and the sound "
               "output: the processing stage or one of the queues between them, not the drive and not the sound "
               "device.";
    if (dominant.find("were dropped") != std::string::npos)
        return "Blocks reached the sound output and were discarded there, which is a configuration problem rather "
               "than a timing one - sound disabled, or an output filter that was not ready.";
    return "Blocks were in flight and none was ready in time, which is the pipeline running late rather than "
           "stopping: something upstream is not keeping up with real time.";
}

// The fallback stands in for a missing key only; a key that is present with null is printed as
// null is.
std::string field(const Record& fields, const char* key, const Record& fallback = nullptr)
{
    const auto it = fields.find(key);
    return text::plain(it != fields.end() ? *it : fallback);
}

std::string fixed0(const Record& fields, const char* key)
{
    const auto it = fields.find(key);
    return text::fixed(it != fields.end() && it->is_number() ? it->get<double>() : 0.0, 0);
}

}  // namespace

// Works from the snapshot and the system record it is given; only the "generated" stamp is read
// from the clock.
std::string format_report(const Snapshot& snap, const Record& system)
{
    const SessionSummary& stats = snap.stats;
    std::vector<std::string> lines;
    const auto add = [&](const std::string& block) {
        // a piece of several lines is split so that every line stands alone
        std::size_t from = 0;
        // An empty piece yields one empty line, which is how the blank lines of the report are
        // made, and "a\n\nb" yields "a", an empty line and "b".
        for (std::size_t nl; (nl = block.find('\n', from)) != std::string::npos; from = nl + 1)
            lines.push_back(block.substr(from, nl - from));
        lines.push_back(block.substr(from));
    };
    const auto section = [&](const char* heading) {
        add(heading);
        add(text::SINGLE_RULE);
    };

    add("Ostrela playback session report");
    add(text::DOUBLE_RULE);
    add("generated  " + text::stamp(wall_now()));
    add("version    " + field(system, "ostrela", "unknown"));
    add("");

    section("SUMMARY");
    if (stats.steady == 0) {
        add("  No interruption of the sound output during steady playback.");
        add("");
        add(wrapped("The sound queue never ran dry while playback was simply running. If it still broke up, what was "
                    "heard came from somewhere other than the pipeline running out of blocks - a resampling or "
                    "demodulation artefact, or the sound device itself.",
                    72, "  "));
    } else {
        add("  " + std::to_string(stats.steady) + " interruption(s) of the sound output during steady playback");
        if (stats.longest_ms)
            add("  longest " + text::fixed(*stats.longest_ms, 0) + " ms, " + text::fixed(stats.total_silence_ms / 1000, 1) +
                " s of silence in total");
        // The factor 0.05 is the length of one block in seconds at 20 blocks/s, so an average of
        // 60.00 blocks is shown as 3.00 s of audio.
        if (stats.blocks_between)
            add("  every " + text::fixed(*stats.blocks_between, 2) + " blocks on average (min " +
                std::to_string(*stats.blocks_between_min) + ", max " + std::to_string(*stats.blocks_between_max) +
                ") = " + text::fixed(*stats.blocks_between * 0.05, 2) + " s of audio at 20 blocks/s");
    }
    add("");
    add(stall_summary(stats));
    add("");
    add(overflow_summary(stats));
    add("");
    add(restart_summary(stats));
    if (stats.steady != 0) {
        add("");
        add("  which stage stopped feeding:");
        for (const auto& [verdict, count] : stats.verdicts)
            add("    " + text::integer(count, 6) + "  x  " + verdict);
        add("");
        add(wrapped(conclusion(stats), 72, "  "));
    }
    add("");

    section("SESSION");
    add("  started                " + (stats.session_start ? text::stamp(*stats.session_start) : std::string("None")));
    add("  ended                  " + (stats.session_end ? text::stamp(*stats.session_end) : std::string("still playing")));
    // Copied into a sorted map so that the context is listed by key; the system record below is
    // printed in its own order.
    std::map<std::string, Record> context;
    for (auto it = stats.context.begin(); it != stats.context.end(); ++it)
        context.emplace(it.key(), it.value());
    for (const auto& [key, value] : context)
        add("  " + text::left(key, 22) + " " + text::plain(value));
    add("");

    section("SYSTEM");
    for (auto it = system.begin(); it != system.end(); ++it)
        add("  " + text::left(it.key(), 22) + " " +
            (it->is_number_float() ? text::fixed(it->get<double>(), 1) : text::plain(*it)));
    add("");

    section("TIMELINE");
    add("  restarts of playback and interruptions of the sound output, in order.");
    add("");
    if (stats.dropped != 0)
        add("  (" + std::to_string(stats.dropped) + " earlier event(s) not kept in full)");
    if (snap.events.empty())
        add("  none");
    // the played count of the blackout before, within one run of playback
    bool have_previous = false;
    std::int64_t previous_played = 0;
    for (const auto& e : snap.events) {
        const Record& f = e.fields;
        const std::string head = "  " + text::stamp(e.at) + "  at " + (e.playback_date ? text::plain(*e.playback_date) : "-");
        // closed_at_restart is tested first because classify sets at_restart on those events as
        // well, and the more exact label would otherwise not appear.
        const std::string tag = truthy(f, "closed_at_restart") ? "  [playback was not running]"
                                : truthy(f, "at_restart")      ? "  [reposition]"
                                                               : "";
        const std::string kind = e.kind();
        if (kind == "marker") {
            add("");
            add(head + "  >>> " + field(f, "text"));
            // The played count is not compared across a restart, so the next interruption shows no
            // gain.
            have_previous = false;
        } else if (kind == "stall") {
            add(head + "  input stage late: " + fixed0(f, "elapsed_ms") + " ms for one block" + tag);
            add("      read " + fixed0(f, "read_ms") + " ms, dsp " + fixed0(f, "dsp_ms") + " ms, elsewhere " +
                fixed0(f, "other_ms") + " ms" + (truthy(f, "reopened") ? ", reopened the file" : ""));
            add("      file " + field(f, "file_index") + " offset " + field(f, "file_offset") + ", " +
                field(f, "prepared_blocks") + " block(s) prepared, " + field(f, "in_flight") + " in flight" +
                (truthy(f, "waiting_for_data") ? ", waiting for the writer" : ""));
            if (f.contains("suppressed") && truthy(f, "suppressed"))
                add("      (" + field(f, "suppressed") + " further late block(s) not reported)");
        } else if (kind == "overflow") {
            const double seconds = number(f, "seconds");
            // A rate needs a time span: 30 over 10 s gives 3.0/s. With no seconds, or zero, the
            // bare count is printed and nothing is divided by zero.
            const std::string rate = seconds != 0 ? text::fixed(number(f, "since_last") / seconds, 1) + "/s"
                                                  : field(f, "since_last", 0);
            const double channels = number(f, "channels");
            add(head + "  receiver dropped samples: " + rate + ", " + field(f, "overflows", 0) + " in the session");
            add("      " + field(f, "lost_frames", 0) + " frame(s) lost, " + field(f, "sample_rate_hz", 0) + " Hz, " +
                (channels != 0 ? field(f, "channels") : std::string("1")) + " channel(s)");
        } else {
            // Whatever is not a marker, stall or overflow is printed as a blackout. A duration
            // that is still null means that neither a resumption nor a restart has closed it.
            const auto duration = f.find("duration_ms");
            const std::string silent = duration != f.end() && duration->is_number()
                                           ? text::fixed(duration->get<double>(), 0) + " ms"
                                           : "still open";
            const auto played = whole(f, "played");
            // Blocks played since the blackout before, those at a restart included: 100 and then
            // 160 shows "(+60 blocks)". Nothing is shown if either count is missing or the number
            // did not grow.
            const std::string gain = have_previous && played && *played > previous_played
                                         ? "  (+" + std::to_string(*played - previous_played) + " blocks)"
                                         : "";
            have_previous = played.has_value();
            previous_played = played.value_or(0);
            add(head + "  silent " + silent + gain + tag);
            add("      credit " + field(f, "in_flight") + "/" + field(f, "credit_depth") + "   blocks in " +
                field(f, "received") + " queued " + field(f, "queued") + " played " + field(f, "played"));
            add("      last block queued " + ago(f.value("queued_ago_ms", Record(nullptr))) + ", last arrived " +
                ago(f.value("arrival_ago_ms", Record(nullptr))));
            add("      " + field(f, "verdict"));
        }
    }
    add("");
    text::append_closing(lines);
    return text::join(lines);
}

std::string format_report()
{
    // One snapshot serves both the lookup and the report, so the figures, the timeline and the
    // file path come from the same moment. Without a text under file_path, an empty path is passed
    // on.
    const Snapshot snap = snapshot();
    const auto path = snap.stats.context.find("file_path");
    const std::string file = path != snap.stats.context.end() && path->is_string() ? path->get<std::string>() : "";
    return format_report(snap, playback_diagnostics::system_info(file));
}

}  // namespace playback_session_log
