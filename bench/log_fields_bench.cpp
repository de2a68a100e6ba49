// One log whose public details hold 10 or 100 MB, against the same log with
// 1 KB of details, in one run over the real main window: where a view shows
// the log, nothing should grow with the field. Per step, its time with the
// huge field over its time with 1 KB ("vs_1kb", near 1 when the view looks
// only at what it draws), and its time with the huge field ("ms_huge"):
// - panel: the Logbook panel's list built for the channel and drawn;
// - find: Find in Logbook's search for the channel, its list drawn three
//   times (a list is drawn again at every scroll and hover);
// - logbook_get: a tablet's logbook.get, and the bytes it answers;
// - log_open: a tablet's log.open of the log (the answer or its refusal);
// - editor: the window's log editor opened on the log and drawn;
// - save: its "Save changes" with nothing edited, up to its question.
#include "window/synthetic_document.h"
#include "bench_home.h"
#include "bench_gui_main.h"

#include "logbook/logbook_container.h"
#include "panels/dialog_logbook.h"
#include "panels/log_widget.h"
#include "panels/logbook_widget.h"
#include "radio/ostrelaRadio.h"
#include "remote/remote_log.h"
#include "remote/remote_panels.h"
#include "runtime/process_context.h"
#include "ui/gui_popup.h"
#include "window/ostrelaWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Json = remote_protocol::Json;

constexpr double kChannelKhz = 1000;
fs::path g_document;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// The window with its analysis on screen and the player on the channel,
// made once; its logbook holds a few logs of the channel, the first of
// them the one whose details the steps change.
struct Window {
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    ostrelaWindow::OstrelaWindow* window = nullptr;
    logbook_container::EntryPtr log;
    std::vector<long long> ids;
    // The log with these public details, as stored.
    void set_details(const std::string& details)
    {
        log_entry::LogEntry changed = *log;
        changed.details = details;
        log = logbook_container::get_logbook_container().update_log_entry(std::move(changed));
    }
    bool ready = false;

    Window()
    {
        app.set_load_file(g_document.string());
        app.set_radio(&radio);
        window = &app.build();
        window->show();
        if (!analysis_on_screen(*window))
            return;
        auto& book = logbook_container::get_logbook_container();
        for (int i = 0; i < 20; ++i) {
            log_entry::LogEntry e;
            e.frequency_khz = kChannelKhz;
            e.date = *window->dc->date_begin + std::chrono::minutes(i);
            e.station = "Station " + std::to_string(i);
            e.location = "Town";
            e.details = "heard well";
            const auto stored = book.add_log_entry(std::move(e));
            ids.push_back(*stored->id);
            if (i == 0)
                log = stored;
        }
        window->coordinates_player.set(kChannelKhz, *window->dc->date_begin);
        if (!window->logbook_widget)
            window->on_show_logbook_widget();
        ready = window->logbook_widget != nullptr && log->id.has_value();
    }
    ~Window()
    {
        auto& book = logbook_container::get_logbook_container();
        for (const long long id : ids)
            book.delete_log_entry(id);
    }
};

std::string details_of(std::size_t bytes)
{
    std::string text(bytes, 'x');
    for (std::size_t i = 7; i < bytes; i += 8)
        text[i] = ' ';
    return text;
}

using Step = std::function<void(Window&)>;

void panel(Window& w)
{
    w.window->logbook_widget->update_list();
    w.window->logbook_widget->repaint();
    QApplication::processEvents();
}

void find(Window& w)
{
    dialog_logbook::DialogLogbook dialog([](const std::string&) {}, logbook_container::get_logbook_container());
    dialog.resize(1000, 720);
    dialog.show();
    QApplication::processEvents();
    dialog.ti_frequency()->setText("1000");
    dialog.on_find();
    for (int i = 0; i < 3; ++i) {
        dialog.list_space()->repaint();
        QApplication::processEvents();
    }
    if (dialog.label_list().size() != w.window->logbook_widget->log_entries().size())
        std::abort();
}

std::size_t g_answer_bytes = 0;

void logbook_get(Window& w)
{
    remote_panels::RemotePanels panels(*w.window);
    g_answer_bytes = panels.logbook_get({}).dump().size();
}

void log_open(Window& w)
{
    remote_log::RemoteLog part(*w.window);
    try {
        g_answer_bytes = part.open({{"mode", "view"}, {"id", *w.log->id}}).dump().size();
    } catch (const remote_protocol::CommandFailed& refused) {
        g_answer_bytes = refused.message.size();
    }
}

std::unique_ptr<log_widget::LogWidget> open_editor(Window& w)
{
    auto editor = std::make_unique<log_widget::LogWidget>(
        w.window, [&w](const std::string& command, const json_value::Json& value) {
            return w.window->log_widget_callback(command, value);
        },
        logbook_container::get_logbook_container(), *w.log, true, false);
    editor->show();
    editor->repaint();
    QApplication::processEvents();
    return editor;
}

void editor(Window& w) { open_editor(w); }

// Seconds from "Save changes" to its question, the editor opened before.
double save(Window& w)
{
    const auto editor = open_editor(w);
    const auto t0 = Steady::now();
    editor->btn_save->click();
    QApplication::processEvents();
    const double took = seconds_since(t0);
    if (gui::Popup* question = gui::PopupHost::default_host()->frontmost())
        question->dismiss();
    QApplication::processEvents();
    return took;
}

double timed(Window& w, const Step& step)
{
    const auto t0 = Steady::now();
    step(w);
    return seconds_since(t0);
}

void BM_HugeDetails(benchmark::State& state)
{
    Window w;
    if (!w.ready) {
        state.SkipWithError("the window did not come up with its logbook panel");
        return;
    }
    const struct {
        const char* name;
        std::function<double(Window&)> step;
        bool answers;
    } steps[] = {
        {"panel", [](Window& w) { return timed(w, panel); }, false},
        {"find", [](Window& w) { return timed(w, find); }, false},
        {"logbook_get", [](Window& w) { return timed(w, logbook_get); }, true},
        {"log_open", [](Window& w) { return timed(w, log_open); }, true},
        {"editor", [](Window& w) { return timed(w, editor); }, false},
        {"save", save, false},
    };
    const std::string small = details_of(1024), huge = details_of(std::size_t(state.range(0)) << 20);
    std::map<std::string, double> with_small, with_huge;
    std::map<std::string, std::size_t> small_answer, huge_answer;
    for (auto _ : state)
        for (const auto& step : steps) {
            w.set_details(small);
            with_small[step.name] += step.step(w);
            small_answer[step.name] = g_answer_bytes;
            w.set_details(huge);
            with_huge[step.name] += step.step(w);
            huge_answer[step.name] = g_answer_bytes;
        }
    w.set_details(small);
    const double n = static_cast<double>(state.iterations());
    for (const auto& step : steps) {
        const std::string name = step.name;
        state.counters[name + "_ms_huge"] = with_huge[name] / n * 1e3;
        state.counters[name + "_vs_1kb"] = with_huge[name] / with_small[name];
        if (step.answers)
            state.counters[name + "_answer_bytes_huge"] = double(huge_answer[name]);
    }
    w.window->close();
    run_until([&] { return !w.window->isVisible(); }, 5);
}
BENCHMARK(BM_HugeDetails)->Arg(10)->Arg(100)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench_home::BenchDir dir("ostrela-bench-log-fields");
    dir.quiet_preferences();
    // the window's temporary and runtime folders go with the bench's own
    for (const auto& [variable, folder] : {std::pair{"TMPDIR", "tmp"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
        fs::create_directories(dir.path / folder);
        fs::permissions(dir.path / folder, fs::perms::owner_all);
        setenv(variable, (dir.path / folder).c_str(), 1);
    }
    g_document = dir.path / "analysis.orl";
    synthetic_document::write_document(g_document, 400);
    return run_benchmarks(argc, argv);
}
