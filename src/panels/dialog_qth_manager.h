// The QTH Manager: the receiving locations in the selection list, with the
// editor of one location. Every saved change goes to the store, which writes
// its file at once. Opened with a callback, a pressed location is handed to
// it; without one the manager only manages.
#pragma once

#include "stations/qth_container.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_popup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace dialog_qth_manager {

using qth_container::QthEntry;
using SelectCallback = std::function<void(QthEntry&)>;

inline constexpr const char* INVALID_INPUT_TITLE = "Qth Manager: Invalid Input";
// Shown while no location is defined: imports and live sessions need one.
inline constexpr const char* EMPTY_HINT =
    "No receiving location is defined yet. Imports and live sessions need the location of your receiver: "
    "press \"Add new item\" and give it a name; the other fields are optional.";

inline constexpr const char* FILTER_HINT = "Find by name or QTH Locator";

// "Home, QTH Locator: JO31AB, MWLIST_ID: 1234": the parts that are set.
std::string display_text(const QthEntry& entry);

// The manager's list over the store. The rows carry their place in the
// store's list, which is read anew whenever the list is filled.
class QthManagerDataProvider {
public:
    explicit QthManagerDataProvider(SelectCallback select_callback = {});

    QString get_title() const { return "QTH Manager"; }
    std::vector<dialog_generic_selector::Item> get_items();
    void load();
    // The item of one location, made when its row is drawn: the list is
    // never made whole for the selection list.
    dialog_generic_selector::Item item_at(std::size_t index) const;
    void select_item(const dialog_generic_selector::Item& item);
    // The editor of the row's location, or of a new one for none.
    dialog_generic_selector::EditorContent* edit_item(const std::optional<dialog_generic_selector::Item>& item_work,
                                                     std::function<void()> close_callback);
    void delete_item(const dialog_generic_selector::Item& item);
    std::string get_ostrela_help() const { return "qth_manager.html"; }
    // The selection list's view of this provider.
    std::shared_ptr<dialog_generic_selector::SelectorDataProvider> selector();

    SelectCallback select_callback;
    qth_container::QthContainer& qth_container;
    std::optional<std::vector<dialog_generic_selector::Item>> item_list;

private:
    QthEntry* entry_of(const dialog_generic_selector::Item& item) const;
};

// The editor of one location; the stored location changes only through a
// successful save. callback(item_ref, item_work): both none when nothing is
// to be stored, item_ref none for a new location.
class QthEditor : public dialog_generic_selector::EditorContent,
                  public gui::CloseRequestHandler,
                  public gui::HelpPageProvider {
    Q_OBJECT
public:
    using ResultCallback = std::function<void(const QthEntry* item_ref, const QthEntry* item_work)>;

    QthEditor(qth_container::QthContainer& qth_container, const QthEntry* item_ref, const QthEntry& item_work,
              ResultCallback callback, QWidget* parent = nullptr);

    QString get_title() const override { return item_ref ? "Edit QTH" : "Add QTH"; }
    QSize get_size() const override { return {600, 340}; }
    // "save" checks and stores; anything else ends without a change.
    void on_button(const std::string& action);
    void ostrela_close_request() override { on_button("close"); }
    std::string get_ostrela_help() override { return "qth_manager.html"; }

    ResultCallback callback;
    qth_container::QthContainer& qth_container;
    const QthEntry* item_ref;
    QthEntry item_work;

    QLineEdit* ti_name;
    QLineEdit* ti_locator;
    QLineEdit* ti_antenna;
    QLineEdit* ti_mwlist_id;
    QLineEdit* ti_username_export;
    QPushButton* btn_close;
    QPushButton* btn_save;

private:
    // The complaint about the typed values, or none.
    std::optional<std::string> input_error() const;
};

// Opens the QTH Manager (default host when null). select_callback, when
// given, receives the stored location pressed; closing calls nothing.
void show_dialog(SelectCallback select_callback = {}, gui::PopupHost* host = nullptr);

}  // namespace dialog_qth_manager
