// Lists whose length is the user's, on the window's thread: the worst gap of
// its event loop (the longest it went without turning) while
// - the QTH Manager opens over 1 000 and 100 000 locations,
// - a location edited there is saved among them (until its file is
//   written),
// - the live dialog's Presets page opens over 1 000 and 10 000 presets
//   (until its list is shown),
// - a preset is saved there under a new name among them (until the list
//   shows it),
// - the file browser (over analysis documents) and the recording selection
//   open a folder of 1 000 and of 100 000 files (until it is read and its
//   rows drawn),
// each with the ratio of the larger list to the smaller one: near 1 when
// nothing on the window's thread grows with the list. Goal: every worst gap
// under 0.5 s at the larger list; what still grows on the window's thread
// is Qt's layout of the rows' places and, for a save, the copy of the
// locations its writer takes (a few ms at 100 000), so the ratios stay
// under 2 for the presets and under 15 for the hundredfold locations; a
// folder's pieces are merged into the list read before them on the
// window's thread (some ms at 100 000 files). Then "All" in the recording
// selection over 1 000 and 100 000 recordings, whose work is the list's
// length (a ratio near 100, not its square). Last, the Notes panel over a
// channel of 1 000 and of 100 000 notes: while it opens (until its rows are
// drawn) and while the moment heard moves through the list, a second at a
// time and in jumps (each until the rows are drawn again); what grows there
// is the sort of the list when it is shown (a ratio near 1).
#include "bench_gui_main.h"
#include "bench_home.h"

#include "analysis/dialog_import_select.h"
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_presets.h"
#include "livedialog/dialog_live_settings.h"
#include "panels/dialog_qth_manager.h"
#include "panels/import_select_popup.h"
#include "panels/notebook_widget.h"
#include "stations/qth_container.h"
#include "ui/dialog_file_browser.h"
#include "ui/gui_popup.h"

#include <fmt/format.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// The longest stretch of the window's thread without an event-loop turn:
// `start` itself, then every turn until `done` holds (at most a minute).
template <class Start, class Done>
double worst_gap(Start start, Done done)
{
    auto t0 = Steady::now();
    start();
    double worst = seconds_since(t0);
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (!done() && Steady::now() < deadline) {
        t0 = Steady::now();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = std::max(worst, seconds_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return worst;
}

// The worst gaps of a small and a large list, and their ratio.
void report(benchmark::State& state, const std::string& what, double small, double large, const char* sizes)
{
    state.counters[what + "worst_gap_ms_small"] = small * 1e3;
    state.counters[what + "worst_gap_ms_large"] = large * 1e3;
    state.counters[what + "ratio_" + sizes] = large / small;
}

void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

struct Window {
    QWidget window;
    gui::PopupHost* host;
    Window()
    {
        window.resize(1200, 800);
        host = new gui::PopupHost(&window);
        gui::PopupHost::set_default_host(host);
        window.show();
        settle();
    }
    ~Window() { gui::PopupHost::set_default_host(nullptr); }
    void close_all()
    {
        while (host->frontmost())
            host->frontmost()->dismiss();
        settle();
    }
};

// ---- QTH Manager

void store_qths(std::size_t count)
{
    qth_container::detail::drop_store();
    auto& store = qth_container::get_qth_container();
    store.qth_list.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto entry = store.get_new_entry();
        entry.name = fmt::format("Location {}", i);
        entry.locator = fmt::format("JO{:02}AB", i % 100);
        entry.mwlist_id = std::to_string(i);
        store.qth_list.push_back(std::move(entry));
    }
}

double qth_manager_open(Window& w, std::size_t count)
{
    store_qths(count);
    const double gap = worst_gap([] { dialog_qth_manager::show_dialog(); },
                                 [&] { return w.host->frontmost() != nullptr; });
    // the first paint of the list is part of the opening
    const double painted = worst_gap([&] { w.window.repaint(); }, [] { return true; });
    w.close_all();
    return std::max(gap, painted);
}

// A location edited and saved in the manager's editor among `count`.
double qth_save(Window& w, std::size_t count)
{
    store_qths(count);
    dialog_qth_manager::show_dialog();
    settle();
    const double gap = worst_gap(
        [&] {
            dialog_qth_manager::QthManagerDataProvider provider;
            auto* editor = static_cast<dialog_qth_manager::QthEditor*>(provider.edit_item(
                dialog_generic_selector::Item{"", {}, false, QVariant(int(count / 2))}, [] {}));
            editor->ti_antenna->setText("Loop");
            editor->on_button("save");
            delete editor;
        },
        [&] { return qth_container::get_qth_container().wait_for_writes(0); });
    w.close_all();
    return gap;
}


// Opening and a save among 1 000 and among 100 000 locations.
void BM_QthManager(benchmark::State& state)
{
    bench_home::BenchDir home("lists-bench");
    Window w;
    for (auto _ : state) {
        report(state, "open_", qth_manager_open(w, 1'000), qth_manager_open(w, 100'000), "100k_vs_1k");
        report(state, "save_", qth_save(w, 1'000), qth_save(w, 100'000), "100k_vs_1k");
    }
    qth_container::detail::drop_store();
}
BENCHMARK(BM_QthManager)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Presets page

struct LiveDialog {
    dialog_live_settings::LiveHooks hooks{[](const std::string&) {}, [] {}, [](bool) {}, [] {}};
    dialog_live_settings::LiveSettingsDialog* dialog() const
    {
        auto& popup = dialog_live_settings::LiveSettingsDialog::kind().popup;
        return popup ? qobject_cast<dialog_live_settings::LiveSettingsDialog*>(popup->content()) : nullptr;
    }
    dialog_live_presets::PanelLivePresets* page() const
    {
        return dialog() ? dialog()->findChild<dialog_live_presets::PanelLivePresets*>() : nullptr;
    }
    QPushButton* page_button(const char* title) const
    {
        for (auto* b : dialog()->button_list())
            if (b->text() == title)
                return b;
        return nullptr;
    }
};

void store_presets(std::size_t count)
{
    const std::string key = sdr_devices::default_key();
    const auto settings = sdr_devices::get_settings(key);
    sdr_presets::Presets presets;
    presets.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        presets.push_back(sdr_presets::make_preset(fmt::format("Preset {}", i), key, settings));
    sdr_presets::save_presets(presets);
}

struct PresetTimes {
    double open = 0;
    double save = 0;
};

PresetTimes presets_page(Window& w, std::size_t count)
{
    store_presets(count);
    LiveDialog live;
    dialog_live_settings::show_dialog(live.hooks);
    settle();
    PresetTimes times;
    const auto listed = [&](std::size_t n) {
        return [&live, n] { return live.page() && live.page()->presets().size() == n && !live.page()->busy(); };
    };
    times.open = worst_gap([&] { live.page_button("Presets")->click(); }, listed(count));
    w.window.repaint();
    times.save = worst_gap([&] { live.page()->save_preset("A new preset"); }, listed(count + 1));
    dialog_live_settings::LiveSettingsDialog::dismiss_dialog(dialog_live_settings::LiveSettingsDialog::kind());
    w.close_all();
    return times;
}

void BM_PresetsPage(benchmark::State& state)
{
    bench_home::BenchDir home("lists-bench");
    home.quiet_preferences();
    Window w;
    for (auto _ : state) {
        const PresetTimes small = presets_page(w, 1'000);
        const PresetTimes large = presets_page(w, 10'000);
        report(state, "open_", small.open, large.open, "10k_vs_1k");
        report(state, "save_", small.save, large.save, "10k_vs_1k");
    }
}
BENCHMARK(BM_PresetsPage)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Folders

// A folder of `count` empty analysis documents and as many empty recordings.
std::filesystem::path folder_of(const std::filesystem::path& parent, std::size_t count)
{
    const auto folder = parent / fmt::format("files_{}", count);
    std::filesystem::create_directories(folder);
    char name[32];
    for (std::size_t i = 0; i < count; ++i)
        for (const char* suffix : {"orl", "wav"}) {
            std::snprintf(name, sizeof name, "take_%06zu.%s", i, suffix);
            std::ofstream(folder / name);
        }
    return folder;
}

// The worst gap while `open` shows the folder, until `read` holds and the
// rows are drawn.
template <class Open, class Read>
double folder_open(Window& w, Open open, Read read)
{
    const double gap = worst_gap(open, read);
    const double painted = worst_gap([&] { w.window.repaint(); }, [] { return true; });
    w.close_all();
    return std::max(gap, painted);
}

double browser_open(Window& w, const std::filesystem::path& folder)
{
    return folder_open(
        w,
        [&] {
            dialog_file_browser::show_dialog(folder.string(), {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
                                             [](const std::string&) {}, dialog_file_browser::filedetails_orl);
        },
        [&] {
            const auto* browser =
                w.host->frontmost() ? dynamic_cast<dialog_file_browser::FileBrowser*>(w.host->frontmost()->content())
                                    : nullptr;
            return browser && !browser->reading();
        });
}

double selection_open(Window& w, const std::filesystem::path& folder)
{
    return folder_open(
        w,
        [&] {
            import_select_popup::show_dialog([](const std::string&, const dialog_import_select::ImportSelection&) {},
                                             std::nullopt, folder.string());
        },
        [&] {
            const auto* popup = import_select_popup::open_popup();
            const auto* content =
                popup ? dynamic_cast<const import_select_popup::ImportSelectDialog*>(popup->content()) : nullptr;
            return content && !content->selection().file_list().empty() && !content->reading();
        });
}

// Opening a folder of 1 000 and of 100 000 files.
void BM_Folders(benchmark::State& state)
{
    bench_home::BenchDir home("lists-bench");
    home.quiet_preferences();
    const auto small = folder_of(home.path, 1'000);
    const auto large = folder_of(home.path, 100'000);
    Window w;
    for (auto _ : state) {
        report(state, "browser_", browser_open(w, small), browser_open(w, large), "100k_vs_1k");
        report(state, "selection_", selection_open(w, small), selection_open(w, large), "100k_vs_1k");
    }
}
BENCHMARK(BM_Folders)->Iterations(1)->Unit(benchmark::kMillisecond);

// "All" over `count` recordings of one format, as its button runs it.
double select_all(std::size_t count)
{
    std::vector<dialog_import_select::FileEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& e = entries[i];
        e.path = fmt::format("/rec/take_{}.wav", i);
        e.date = dialog_import_select::UtcTime{std::chrono::seconds(1'700'000'000 + 60 * i)};
        e.date_end = e.date + std::chrono::seconds(50);
        e.sampling_rate_hz = 2e6;
        e.center_frequency_hz = 1e6;
        e.num_iq_channels = 1;
    }
    dialog_import_select::Selection selection;
    selection.set_entries(std::move(entries));
    return worst_gap([&] { selection.on_select("all"); }, [] { return true; });
}

void BM_SelectAll(benchmark::State& state)
{
    for (auto _ : state)
        report(state, "all_", select_all(1'000), select_all(100'000), "100k_vs_1k");
}
BENCHMARK(BM_SelectAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Notes panel

struct NotesTimes {
    double open = 0;
    double follow = 0;
};

NotesTimes notes_panel(Window& w, std::size_t count)
{
    const auto start = helpers::string_to_date("2024-03-01 00:00:00.0");
    auto notes = std::make_shared<info_data::Notebook>();
    notes->reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        notes->push_back({start + std::chrono::seconds(10 * i), fmt::format("Note {}", i)});
    NotesTimes times;
    notebook_widget::NotebookWidget* panel = nullptr;
    times.open = worst_gap(
        [&] {
            panel = new notebook_widget::NotebookWidget([](const std::string&, double, std::optional<helpers::DateTime>) {},
                                                        &w.window);
            panel->setGeometry(0, 0, 350, 700);
            panel->show();
            panel->on_frequency_changed(594, notes);
            panel->on_date_changed(start);
            w.window.repaint();
        },
        [] { return true; });
    // a second at a time, then jumps across the list
    for (int step = 0; step < 20; ++step) {
        const auto heard = step < 16 ? start + std::chrono::seconds(step)
                                     : start + std::chrono::seconds(10 * count * (step - 16) / 3);
        times.follow = std::max(times.follow, worst_gap(
                                                  [&] {
                                                      panel->on_date_changed(heard);
                                                      w.window.repaint();
                                                  },
                                                  [] { return true; }));
    }
    delete panel;
    settle();
    return times;
}

void BM_NotesPanel(benchmark::State& state)
{
    bench_home::BenchDir home("lists-bench");
    home.quiet_preferences();
    Window w;
    for (auto _ : state) {
        const NotesTimes small = notes_panel(w, 1'000);
        const NotesTimes large = notes_panel(w, 100'000);
        report(state, "open_", small.open, large.open, "100k_vs_1k");
        report(state, "follow_", small.follow, large.follow, "100k_vs_1k");
    }
}
BENCHMARK(BM_NotesPanel)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
