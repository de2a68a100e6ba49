// The floating log editor: one reception log to write (new-log mode) or to
// view, change and delete (view mode). It asks its owner for what the player
// knows through one callback, checks the fields with log_input, keeps the
// log's recording in the logbook's recordings folder, stores the log in the
// logbook and can post a new log to MWLIST. It edits a copy of the log with
// the same id: the logbook changes only when a save or a deletion is stored.
// GUI thread; nothing here waits for the user.
#pragma once

#include "logbook/log_input.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "panels/log_widget_sinpo.h"
#include "ui/gui_widgets.h"
#include "ui/selection_grid.h"

#include <QFrame>

#include "base/json_value.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace drag_label {
class DragLabel;
}
namespace qth_container {
struct QthEntry;
}

namespace log_widget {

using logbook_container::LogEntry;
using Value = json_value::Json;
namespace fs = std::filesystem;

// Posts a stored log to MWLIST (mwlist_log_upload::do_upload): done tells
// whether the post counts as made, published runs once the service took it.
using Poster = std::function<void(const LogEntry& log_entry, const std::string& mwlist_email,
                                  const std::string& mwlist_omid, bool post_offset, std::function<void(bool)> done,
                                  std::function<void()> published)>;

class LogWidget : public QFrame {
    Q_OBJECT
public:
    // The owner's answers (see log_widget_callback of the main window):
    // "get_current_frequency_khz", "get_current_date", "get_frequency_khz_exact"
    // (true), "get_phasing", "get_snr", "get_last_recording",
    // "get_recording_path", "log_rx_qth_name" (a name or none); and the
    // editor's reports "status_bar_info" (a text), "close" and "saved".
    using Callback = std::function<Value(const std::string& command, const Value& value)>;

    static constexpr const char* no_recording_text = log_input::NO_RECORDING_TEXT;
    static constexpr const char* no_qth_text = "Click to select";
    // The most bytes of a stored text a field edits: a line of more is slow
    // to lay out at every key. A longer text shows its start, read-only,
    // told at opening, and is saved as it is unless a picker or a Clear
    // button replaces it (the field is then an editable one).
    static constexpr std::size_t most_edited_bytes = 65536;
    static constexpr int editor_width = 720;
    static constexpr int editor_height = 425;

    // parent_widget bounds the position (the owner's window); the editor is
    // made its child unless the owner reparents it to a floating layer.
    LogWidget(QWidget* parent_widget, Callback callback, logbook_container::LogbookContainer& logbook_container,
              LogEntry log_entry, bool viewer_mode, bool allow_send_exact_frequency_upload);

    // ---- position: window pixels from the owner's bottom left, y upwards
    void set_pos(double x, double y);
    QPointF pos_up() const;
    bool is_dragging() const;

    // ---- the fields the player fills
    void reset_date();
    void set_date();
    // "update" reads the exact frequency from the player; anything else empties it.
    void on_frequency_exact(const std::string& cmd);
    // "update" reads the phasing from the player; anything else clears it.
    void on_phasing(const std::string& cmd);
    void on_phasing_update();
    void on_update_snr();
    // "last", "select" or "clear"; every command first clears the recording.
    void on_recording(const std::string& cmd);
    void on_dialog_file_browser(const std::string& file_path);

    // ---- pickers
    void on_select_country();
    void select_country_callback(const std::string& command, const selection_grid::Choice& data);
    void on_select_language();
    void select_language_callback(const std::string& command, const selection_grid::Choice& data);
    void on_rx_qth();
    void qth_manager_callback(const qth_container::QthEntry& item);
    void on_btn_send_mwlist();
    // "update", "add", "show" or "select" (with the resource).
    void on_resources(const std::string& action, const std::string& item = {});

    // ---- saving, deleting and posting
    // True when the fields passed the check (validated_input set); false
    // after a refusal or a question was shown.
    bool validate_input();
    void on_discard();
    void on_button_save();
    // The steps of a save: the new recording copied in off the GUI thread
    // (the editor disabled until its answer), the log stored, the old
    // recording offered for deletion, then the post or "saved".
    void on_save();
    void on_save_copy_recording();
    void on_save_copied(const logbook_recordings::Copied& copied);
    void on_save_perform_saving();
    void on_save_delete_old_recording();
    void on_button_delete();
    void on_delete();
    void on_delete_delete_old_recording();
    void on_delete_finish();
    void mwlist_upload();

    // Replaces the MWLIST post (tests).
    void set_poster(Poster poster) { poster_ = std::move(poster); }
    // Whether a save waits for its recording's copy: the editor stays open
    // and takes nothing meanwhile.
    bool copying() const { return copying_; }
    // Whether a save or a deletion waits for the logbook's answer (written,
    // refused, or changed meanwhile): the editor takes nothing meanwhile.
    bool saving() const { return saving_; }

    // How the room in the recordings folder is read (tests give their own).
    logbook_recordings::RoomReader room_reader = logbook_recordings::free_bytes;

    QWidget* parent_widget;
    Callback callback;
    logbook_container::LogbookContainer& logbook_container;
    LogEntry log_entry;  // the copy being edited
    bool viewer_mode;
    bool allow_send_exact_frequency_upload;

    std::optional<std::string> rx_qth_uuid;
    bool first_layout = true;
    std::optional<log_input::Validated> validated_input;
    bool override_mwlist_details_length_limit = false;
    std::string title;
    std::string recording_org;
    bool recording_changed = false;
    std::optional<fs::path> recording_fullpath;
    bool allow_mwlist = false;
    std::shared_ptr<std::vector<std::string>> log_resources;
    // the stored texts of the fields that edit them, as loaded, and each
    // control typed or pasted since
    std::map<const QLineEdit*, std::string> loaded_texts;
    std::optional<Value> phasing;
    std::array<NumberInput*, 5> sinpo_list{};

    drag_label::DragLabel* title_label;
    QLineEdit* ti_station;
    QLineEdit* ti_location;
    QLineEdit* ti_date;
    QPushButton* btn_date_now;
    QPushButton* btn_date_reset;
    QLineEdit* ti_language;
    QLineEdit* ti_language_alpha3t;
    QPushButton* btn_language;
    QLineEdit* ti_country;
    QPushButton* btn_country;
    QLineEdit* ti_details_public;
    QLineEdit* ti_details_private;
    QLineEdit* ti_exact_frequency;
    QPushButton* btn_exact_freq_update;
    QPushButton* btn_exact_freq_clear;
    QLineEdit* ti_phasing;
    QPushButton* btn_phasing_update;
    QPushButton* btn_phasing_clear;
    QLineEdit* ti_snr;
    QPushButton* btn_update_snr;
    QLabel* lb_recording;
    QPushButton* btn_recording_last;
    QPushButton* btn_recording_select;
    QPushButton* btn_recording_clear;
    QPushButton* btn_resources;
    QPushButton* btn_add_resource;
    gui::ElidedButton* btn_rxqth;
    QHBoxLayout* mwlist_space;
    QPushButton* btn_send_mwlist;
    QPushButton* btn_send_exact_frequency;
    QHBoxLayout* button_space;
    QPushButton* btn_discard;
    QPushButton* btn_delete;
    QPushButton* btn_save;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // A text field filled from the log: its caption and the log's text.
    struct StoredText {
        QLineEdit* input;
        const char* caption;
        const std::string& text;
    };
    std::array<StoredText, 9> stored_texts() const;
    void build();
    // The fields as the log holds them, shown with their controls as signs.
    void fill_fields();
    // A text field's text to check and store: what it was filled with, byte
    // for byte, unless edited (user_text::typed_over_signs); a text too long
    // to edit as it was, unless replaced.
    std::string typed(const QLineEdit* field) const;
    // A control typed or pasted into a text field shows as its sign at once,
    // as a loaded one does, and is stored as the control: the field's
    // loaded text takes it in.
    void show_signs(QLineEdit* field);
    void setup_mwlist_controls();
    // Whether the player is on the log's channel; else the refusal is shown.
    bool player_on_channel(const char* refusal);
    void store_window_pos();
    void on_save_finish();
    // Stores the edited log (a new one, or the viewed one as a patch of what
    // this editor changed since its open); the answer comes later.
    void store(LogEntry edited);
    void on_save_stored(const logbook_container::Saved& saved, const LogEntry& edited);
    // The log was changed elsewhere in fields this editor changed too: asked.
    void on_save_clashed(const std::vector<log_merge::Clash>& clashes, const LogEntry& current, const LogEntry& edited);
    void on_deleted(const logbook_container::Saved& saved);
    std::optional<fs::path> recording_source();
    void settle_copy();

    Poster poster_;
    // the log as stored by this editor's save (new logs: the logbook's entry)
    logbook_container::EntryPtr stored_;
    // the copy of the recording this save made, settled once the log is
    // stored or cannot be (then its file goes again)
    std::optional<logbook_recordings::Copied> copied_;
    bool copying_ = false;
    bool saving_ = false;
    // the digests of the viewed log's fields at this editor's open
    log_merge::Digests base_;
};

} // namespace log_widget
