// ostrela-overview DOCUMENT.orl [--analysis NAME] [--selection a|b|ab]
// Shows one grid of an analysis document in the overview widget, in a window
// of its own: hover, wheel, drag and Lock as in the program. Keys: C the
// contrast popup, S the Setup page "Overview Analysis", Ctrl+Left/Right a
// page. Clicks are printed as "click <kHz> <date>". Nothing is saved.
#include "analysis/data_loader.h"
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/preferences.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_contrast_settings.h"
#include "overview/dialog_setup_analysis.h"
#include "overview/overview_images.h"
#include "overview/overview_picture.h"
#include "overview/overview_widget.h"
#include "runtime/clock.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_popup.h"
#include "ui/query_dialog.h"

#include "../grid_choice.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <iostream>
#include <string>

namespace {

int usage(const std::string& why)
{
    std::cerr << "ostrela-overview: " << why << "\n"
              << "usage: ostrela-overview DOCUMENT.orl [--analysis NAME] [--selection a|b|ab]\n";
    return 2;
}

// Setup with the one page this viewer shows.
struct SetupDialog : dialog_panel_base::PanelDialog {
    // Built on the first call and kept for the rest of the run, so every SetupDialog is made from
    // the same description.
    static dialog_panel_base::DialogKind& kind()
    {
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.dialog_title = "Ostrela Setup";
            made.panel_clients = {{"Overview Analysis", dialog_setup_analysis::instantiate}};
            return made;
        }();
        return k;
    }
    SetupDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

// Shows one grid. The constructor builds the widget, creates the interface and starts the first
// render; the picture arrives later, through the polling in render. Key presses and Setup events
// either act on the widget directly or lead back to render. The document is held by reference and
// must outlive the viewer.
class Viewer : public QWidget {
public:
    Viewer(const data_container::DataContainer& dc, std::string analysis, std::string selection)
        : dc_(dc), analysis_(std::move(analysis)), selection_(std::move(selection)),
          images_(multiprocessing_pool::get_pool())
    {
        setWindowTitle("Ostrela overview");
        resize(1400, 900);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        widget_ = new overview_widget::OverviewWidget;
        box->addWidget(widget_);
        // Only the middle callback is given, the other two stay empty. Frequency and date can each
        // be absent and are then printed as "-".
        widget_->set_pointer_callbacks({{},
                                        [](std::optional<double> khz, std::optional<data_container::DateTime> date) {
                                            std::cout << "click " << (khz ? helpers::format_channel_frequency(*khz) : "-")
                                                      << " " << (date ? helpers::date_to_string(*date) : "-")
                                                      << std::endl;
                                        },
                                        {}});
        // Has to exist before render, which passes on the interface's view.
        interface_ = analysis_interface::create_interface(analysis_, dc_);
        render(true);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // While the widget has no interface, C falls through to the default handling at the end.
        // The dialog gets the same interface_ that render takes the view from, and its callback
        // renders the grid again.
        if (event->key() == Qt::Key_C && widget_->interface())
            dialog_contrast_settings::show_dialog(*interface_, [this] { render(false); });
        else if (event->key() == Qt::Key_S)
            dialog_panel_base::PanelDialog::show_dialog<SetupDialog>(
                [this](const std::string& command, const std::optional<dialog_panel_base::Value>& value) {
                    on_setup_event(command, value);
                    return dialog_panel_base::Value(nullptr);
                });
        else if ((event->modifiers() & Qt::ControlModifier) &&
                 (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right))
            widget_->pan_page(event->key() == Qt::Key_Right);
        else
            QWidget::keyPressEvent(event);
    }

private:
    void on_setup_event(const std::string& command, const std::optional<dialog_panel_base::Value>& value)
    {
        // A colour change needs a new render, while the hover font and the time display are
        // applied to the widget as it stands.
        if (command == "analysis_colors_changed") {
            render(false);
        } else if (command == "hover_font_size" && value) {
            preferences::set_pref("gui", "hover_font_size", *value);
            widget_->set_frequency_hover_font_size(value->get<double>());
        } else if (command == "time_display_changed" && widget_->have_image()) {
            widget_->redraw_scales_in_place();
        } else if (value) {
            // Any other command that carries a value is stored under its own name as a "gui"
            // preference.
            preferences::set_pref("gui", command, *value);
        }
    }

    // Renders the grid; the first picture is shown afresh, later ones in place.
    void render(bool first)
    {
        // Only starts the work; the poll below fetches the result. A pointer to the interface's
        // view goes along, so interface_ has to stay in place meanwhile.
        images_.start(dc_, analysis_, selection_, 1, false, &interface_->view());
        poll_ = Clock::instance().schedule_interval(
            [this, first](double) {
                const auto r = images_.poll();
                if (r.state == "WAIT")
                    return;
                // Any state but WAIT is taken as final, so the polling ends before the result is
                // used; otherwise the next tick would handle the same result again.
                poll_.cancel();
                if (r.state != "DONE") {
                    query_dialog::dialog_ok("Error", r.message);
                    return;
                }
                widget_->set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*r.done),
                                              interface_.get());
                if (first) {
                    widget_->show_analysis(774);
                } else {
                    widget_->use_picture_zoom_levels(true);
                    widget_->reload_screen(true);
                    widget_->reload_scales();
                    widget_->align_content();
                }
            },
            0.1, this);
    }

    const data_container::DataContainer& dc_;
    std::string analysis_, selection_;
    overview_images::OverviewImages images_;
    std::unique_ptr<analysis_interface::InterfaceBase> interface_;
    overview_widget::OverviewWidget* widget_;
    ClockEvent poll_;
};

} // namespace

// Ends with 2 for a wrong command line, with 1 when the document cannot be loaded or the grid
// cannot be chosen, otherwise with the status of Qt's event loop.
int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    const runtime_shutdown::AtEnd runtime;
    auto [positional, analysis, selection, error] = grid_choice::parse(argc, argv);
    if (!error.empty())
        return usage(error);
    if (positional.size() != 1)
        return usage("one document is needed");

    // Qt sees the program name alone, so it cannot take this tool's options for its own.
    // QApplication keeps references to both variables, which therefore have to live as long as
    // app.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    const auto answer = data_loader::DataLoader().load_file(positional[0]);
    if (!answer.success) {
        std::cerr << "ostrela-overview: " << positional[0] << ": " << answer.message << "\n";
        return 1;
    }
    // A reference into answer, which has to stay alive as long as the viewer uses the document.
    const data_container::DataContainer& dc = *answer.container;
    try {
        // Comes before the viewer, which copies both names; a choice refused by an exception ends
        // the program before a window opens.
        grid_choice::choose(dc, analysis, selection);
    } catch (const std::exception& e) {
        std::cerr << "ostrela-overview: " << e.what() << "\n";
        return 1;
    }

    Viewer viewer(dc, analysis, selection);
    // The popup host and the dialogs' parent are set before the event loop runs, and so before the
    // first key press can open a dialog.
    auto* host = new gui::PopupHost(&viewer);
    gui::PopupHost::set_default_host(host);
    query_dialog::set_parent(&viewer);
    viewer.show();
    return app.exec();
}
