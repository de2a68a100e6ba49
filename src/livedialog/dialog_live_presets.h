// The Presets page of the live listening dialog: named receiver
// configurations listed with the values that tell them apart, found by
// name, saved under a name, loaded into the dialog and deleted; the session
// button at its foot. However many presets there are, the list draws only
// the rows in sight, and every read and write of the presets file (and the
// lookups over the whole list) runs off the window's thread, one after
// another, the page answering meanwhile.
#pragma once

#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_common.h"
#include "runtime/polled_work.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/row_list.h"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_live_presets {

inline constexpr int BUTTON_WIDTH = 70;
inline constexpr int CELL_SPACING = 5;
inline constexpr int SAVE_BUTTON_WIDTH = 300;
inline constexpr const char* SAVE_BUTTON_TEXT = "Save Current Settings as Preset...";
inline constexpr const char* LOAD_BUTTON_TEXT = "Load";
inline constexpr const char* DELETE_BUTTON_TEXT = "Delete";
inline constexpr const char* SAVE_TITLE = "Save Configuration Preset";
inline constexpr const char* DELETE_TITLE = "Delete Configuration Preset";
inline const std::string EMPTY_NOTE = std::string("  No presets are stored yet. \"") + SAVE_BUTTON_TEXT +
                                      "\" stores the settings as they stand.";
inline constexpr const char* READING_NOTE = "  Reading the stored presets...";
inline constexpr const char* FILTER_HINT = "Find a preset by its name";

// Waits until no read or write of the presets file runs, at most `seconds`
// (for the tests and the benchmarks); whether none does.
bool wait_for_store(double seconds);

// The queue every read and write of the presets file runs on, in order:
// the page's and a tablet's (tests hold it).
polled_work::Queue& store_work();

// The name popup's content: a name input, Cancel and Save Preset.
class PresetNameDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    PresetNameDialog(const std::string& name, std::function<void(const std::string&)> on_save);

    void open();
    void dismiss();
    // The name checked: refused when blank, asked about when a preset has
    // it (looked up in the file off the window's thread), else stored.
    void on_ok();
    void store(const std::string& name);
    std::string get_ostrela_help() override { return "live.html"; }
    void ostrela_close_request() override { dismiss(); }
    // Whether the lookup of a typed name runs.
    bool looking() const { return looking_; }

    QLineEdit* ti_name;

private:
    std::function<void(const std::string&)> on_save_;
    QPointer<gui::Popup> popup_;
    gui::FocusKeeper focus_;
    bool looking_ = false;
};

class PanelLivePresets : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLivePresets(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void add_filler() override {}

    void fill_list();
    bool is_loaded(const std::string& name) const;
    // Reads the presets again; the list shows them when they come.
    void reload();
    void on_load(const sdr_presets::Preset& preset);
    void on_save();
    void save_preset(const std::string& name);
    void on_delete(const sdr_presets::Preset& preset);
    void delete_preset(const std::string& name);

    // The presets as last read, in stored order.
    const sdr_presets::Presets& presets() const { return *presets_; }
    // Whether a read, a write or a lookup of the page has yet to answer.
    bool busy() const { return pending_ > 0; }
    row_list::RowList* list() const { return list_; }

private:
    struct Summary {
        std::array<std::string, 4> values;
        bool supported = false;
    };
    // Made when the row is first drawn, kept until the presets are read again.
    const Summary& summary_of(std::size_t index) const;
    row_list::Row row(std::size_t index) const;
    void on_pressed(std::size_t index, std::size_t part);
    void take(sdr_presets::Presets presets);
    // Runs work off the window's thread after the page's earlier work; its
    // answer comes while the dialog is open (the page may have gone).
    template <class T>
    void run(std::function<T()> work, std::function<void(T)> answer);

    std::shared_ptr<const sdr_presets::Presets> presets_;
    mutable std::vector<std::optional<Summary>> summaries_;
    int pending_ = 0;
    bool read_ = false;
    row_list::RowList* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace dialog_live_presets
