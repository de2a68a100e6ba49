// The Recording page of the live listening dialog: the station's recording
// destination (analysis buffer in RAM or on disk, or normal storage), its
// sizes, file lengths and limits. It is left only with folders that exist,
// that are not one another, inside one another, the home folder or a drive
// root, and with an agreed buffer folder; then it writes the settings back.
#pragma once

#include "livedialog/dialog_live_common.h"

#include <map>

class QLabel;
class QLineEdit;

namespace dialog_live_recording {

inline constexpr const char* SAME_PATH_MESSAGE =
    "The analysis buffer and the normal storage must be different folders.\n"
    "The buffer is emptied when a session starts, which would take the\n"
    "recording in it with it.\n"
    "\n"
    "The path was put back to what it was. Please enter a different one.";
inline constexpr const char* NESTED_PATH_MESSAGE =
    "The analysis buffer and the normal storage may not lie inside one another.\n"
    "The buffer is emptied when a session starts, which would take the\n"
    "recording in it with it.\n"
    "\n"
    "The path was put back to what it was. Please enter a different one.";
inline constexpr const char* OWN_FOLDER_MESSAGE =
    "This folder cannot be a destination:\n"
    "{path}\n"
    "\n"
    "It is {reason}; recordings need a folder of their own.\n"
    "\n"
    "The path was put back to what it was. Please enter a different one.";
inline constexpr const char* NOT_A_FOLDER_MESSAGE =
    "This path is not a folder:\n"
    "{path}\n"
    "\n"
    "Something of that name is already there, so it cannot be a destination.\n"
    "\n"
    "The path was put back to what it was. Please enter a different one.";
inline constexpr const char* MISSING_FOLDER_MESSAGE =
    "This folder does not exist:\n"
    "{paths}\n"
    "\n"
    "Create it now? Cancel puts the path back to what it was.";
inline constexpr const char* MISSING_FOLDERS_MESSAGE =
    "These folders do not exist:\n"
    "{paths}\n"
    "\n"
    "Create them now? Cancel puts the paths back to what they were.";
inline constexpr const char* CREATE_FAILED_MESSAGE =
    "The folder\n"
    "{path}\n"
    "could not be created:\n"
    "{error}\n"
    "\n"
    "The path was put back to what it was. Please enter a different one.";
inline constexpr const char* BUFFER_NOT_EMPTY_MESSAGE =
    "The folder\n"
    "{path}\n"
    "is not empty - it holds {count} entries.\n"
    "\n"
    "The analysis buffer is emptied every time a session starts, so\n"
    "everything in this folder will be deleted. Use it anyway?";

// A typed path as stored and compared: absolute and lexically normal, or empty.
std::string entered_path(const std::string& text);
// A setting as the text of its input: general form, six significant digits.
std::string format_value(const dialog_live_common::Value& value);

using Paths = std::vector<std::pair<std::string, std::string>>;  // (settings key, entered path)

class PanelLiveRecording : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveRecording(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_leaving(std::function<void()> proceed) override;
    void panel_closing() override;

    Paths entered_paths() const;
    void accept_paths();
    void revert_paths();
    // The refusal text for paths that cannot both be destinations, or none.
    std::optional<std::string> clashing_paths(const Paths& paths) const;
    std::vector<std::string> not_a_folder(const Paths& paths) const;
    std::vector<std::string> missing_folders(const Paths& paths) const;
    std::vector<std::string> buffer_leftover(const Paths& paths) const;

    dialog_live_common::ToggleGroup* recording_group = nullptr;
    std::vector<std::pair<std::string, QLineEdit*>> folder_inputs;
    std::vector<std::pair<std::string, QLineEdit*>> number_inputs;
    std::vector<std::pair<std::string, dialog_live_common::ToggleGroup*>> toggle_groups;

private:
    void add_ram_destination();
    void add_destination(const std::string& heading, const std::string& folder_key, const std::string& limit_key,
                         const std::string& minutes_key, bool normal);
    void add_file_length_row(const std::string& minutes_key);
    std::function<void(const QString&)> show_limit_duration(QLineEdit* input, QLabel* note, const std::string& remark);
    void on_limit_mode(const dialog_live_common::Value& mode);
    void on_full_action(const dialog_live_common::Value& action);
    std::vector<std::string> changed_paths(const Paths& paths) const;
    void paths_settled(const Paths& paths, std::function<void()> proceed);
    void create_folders(const std::vector<std::string>& missing, std::function<void()> proceed);
    double bytes_per_second() const;

    std::map<std::string, std::string> accepted_paths_;
    QLineEdit* limit_input_ = nullptr;
    QLabel* limit_note_ = nullptr;
    QLabel* action_note_ = nullptr;
    std::function<void(const QString&)> update_limit_note_;
};

}  // namespace dialog_live_recording
