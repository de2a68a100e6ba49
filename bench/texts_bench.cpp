// Texts that quote what a user typed, as a box and the status line show
// them: the refusal of every field whose message quotes its input (the log
// editor's ITU country, ISO 639-2 code, exact frequency posted as an offset
// and recording; the import dialog's list of hidden channels; the Setup
// pages quote none) for 10 000 and 1 000 000 typed characters, with and
// without blanks. Measured in a 1200 x 800 window:
// - the box opened and its events run (text broken into lines, sized, laid
//   out and drawn); goal one frame, 16 ms ("frames");
// - the status line's shortening of the message to its 345 dp and the
//   tooltip of the whole ("status_ms").
// Bounds measured in the same run: the same field's box for three typed
// characters ("vs_short": near 1 when the cost does not grow with the text)
// and one QFontMetrics pass over the message ("vs_one_pass": what laying
// out the whole text once would cost at least).
#include "bench_gui_main.h"

#include "analysis/analysis_option_forms.h"
#include "base/import_constants.h"
#include "logbook/log_input.h"
#include "runtime/clock.h"
#include "stations/country_container.h"
#include "stations/language_container.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 16;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The log editor's refusal of a new log whose texts are set by `set`.
std::string log_refusal(const std::function<void(log_input::LogTexts&, std::string& recording)>& set,
                        bool send_offset = false)
{
    log_input::LogTexts texts{"2024-03-05 09:30", "", "Radio", "", "", "", "", "", "", ""};
    std::string recording;
    set(texts, recording);
    try {
        log_input::validate_log_input(texts, {"-", "-", "-", "-", "-"}, false, {}, recording, std::nullopt, false,
                                      fs::temp_directory_path(), std::nullopt, send_offset, send_offset, false);
    } catch (const log_input::LogInputError& e) {
        return e.message;
    }
    return {};
}

struct Field {
    const char* name;
    std::function<std::string(const std::string& typed)> message;
};

const Field kFields[] = {
    {"log_itu_country",
     [](const std::string& t) { return log_refusal([&](auto& x, auto&) { x.itu_country = t; }); }},
    {"log_iso639_2", [](const std::string& t) { return log_refusal([&](auto& x, auto&) { x.lang_iso639_2 = t; }); }},
    {"log_exact_frequency_offset",
     [](const std::string& t) { return log_refusal([&](auto& x, auto&) { x.frequency_khz_exact = t; }, true); }},
    {"log_recording", [](const std::string& t) { return log_refusal([&](auto&, auto& r) { r = t; }); }},
    {"import_hidden_channels",
     [](const std::string& t) {
         namespace forms = analysis_option_forms;
         const auto* method = import_constants::ImportMethod::CARRIER_10K;
         auto values = forms::initial_values(method, import_constants::parameters_for(method));
         values["hidden_channels_10k_khz"] = t;
         return forms::read(method, values).second.value_or("");
     }},
};

std::string typed(std::size_t length, bool blanks)
{
    std::string text(length, 'x');
    if (blanks)
        for (std::size_t i = 5; i < length; i += 6)
            text[i] = ' ';
    return text;
}

struct Window {
    ManualClock clock;
    QWidget window;
    gui::PopupHost* host;
    query_dialog::QueryDialog builder;
    Window()
    {
        window.resize(1200, 800);
        window.setMinimumWidth(1130);
        host = new gui::PopupHost(&window);
        window.show();
        builder.set_parent(&window);
        QApplication::processEvents();
    }
    // Seconds to open a box with the text and run its events; closed after.
    double open(const std::string& text)
    {
        const auto t0 = Clock::now();
        builder.message_box("Error", text, "OK");
        QApplication::processEvents();
        const double took = seconds_since(t0);
        host->frontmost()->dismiss();
        clock.advance(0.2);
        QApplication::processEvents();
        return took;
    }
};

void BM_QuotedText(benchmark::State& state, const Field& field, std::size_t length, bool blanks)
{
    static const bool tables = [] {
        const fs::path resources = fs::path(OSTRELA_BUILD_TREE) / "resources";
        country_container::detail::use_table_file(resources / "itu.csv");
        language_container::detail::use_table_file(resources / "ISO-639-2_utf-8.txt");
        return true;
    }();
    (void)tables;
    Window w;
    const std::string message = field.message(typed(length, blanks));
    const std::string short_message = field.message("xyz");
    if (message.size() < length || short_message.empty()) {
        state.SkipWithError("the field does not quote its input");
        return;
    }
    const QString shown = QString::fromStdString(message);
    const QFontMetrics metrics(QApplication::font());
    double own = 0, status = 0, short_box = 0, pass = 0;
    for (auto _ : state) {
        own += w.open(message);
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(gui::elided_text(metrics, shown, Qt::ElideRight, gui::dp(345)));
        benchmark::DoNotOptimize(gui::hover_text(shown));
        status += seconds_since(t0);
        short_box += w.open(short_message);
        t0 = Clock::now();
        benchmark::DoNotOptimize(metrics.horizontalAdvance(shown));
        pass += seconds_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = own / n * 1e3;
    state.counters["frames"] = own / n * 1e3 / kFrameMs;
    state.counters["status_ms"] = status / n * 1e3;
    state.counters["vs_short"] = own / short_box;
    state.counters["vs_one_pass"] = own / pass;
}

const bool registered = [] {
    for (const Field& field : kFields)
        for (const std::size_t length : {std::size_t(10'000), std::size_t(1'000'000)})
            for (const bool blanks : {false, true})
                benchmark::RegisterBenchmark((std::string("BM_QuotedText/") + field.name + "/" +
                                              std::to_string(length) + (blanks ? "/blanks" : "/unbroken"))
                                                 .c_str(),
                                             BM_QuotedText, field, length, blanks)
                    ->UseRealTime()
                    ->Iterations(length > 10'000 ? 5 : 20)
                    ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
