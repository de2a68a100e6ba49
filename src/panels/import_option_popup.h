// The pattern of the analysis method option popups: rows of toggle buttons
// for the choices, contrast and list entries, Cancel and Save, all built from
// the method's option form. The popup edits a working copy of the method's
// parameter record and writes it back only on a Save whose entries the form
// accepts. It answers neither Escape nor F1. GUI thread.
#pragma once

#include "analysis/analysis_option_forms.h"
#include "ui/gui_popup.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;

namespace import_option_popup {

using Value = analysis_option_forms::Value;

class ImportOptionPopup : public QWidget {
    Q_OBJECT
public:
    // form_method: the method whose form builds and reads the popup.
    ImportOptionPopup(std::string form_method, Value& parameters,
                      std::function<void(const std::string&)> close_callback);

    void on_togglebutton(const std::string& key, std::size_t index);
    // Reads the entries back; false (complaint shown) when one is refused.
    bool _parse_edit_inputs();
    // Save (true) or Cancel (false).
    void on_close(bool save);

    const Value& parameters_work() const { return parameters_work_; }
    // The toggle buttons of a choice row and the entry of a key.
    const std::vector<QPushButton*>& buttons(const std::string& key) const { return buttons_.at(key); }
    QLineEdit* entry(const std::string& key) const { return entries_.at(key); }

private:
    std::string form_method_;
    Value& parameters_;
    Value parameters_work_;
    std::function<void(const std::string&)> close_callback_;
    std::map<std::string, std::vector<QPushButton*>> buttons_;
    std::map<std::string, QLineEdit*> entries_;
};

// Opens `content` under the title of `title_method` over 0.9 of the window;
// close_callback("save") then calls closed_callback. Answers the popup.
gui::Popup* open(ImportOptionPopup* content, const std::string& title_method, gui::PopupHost* host);

// One member module's state: its popup last opened and its caller's
// callback, which runs after a successful Save once the popup has closed.
class Member {
public:
    template <class Content>
    void show(const std::string& import_method, Value& parameters, std::function<void()> dialog_closed_callback,
              const std::string& title_method, gui::PopupHost* host)
    {
        dialog_closed_callback_ = std::move(dialog_closed_callback);
        popup_ = open(new Content(import_method, parameters, close_callback()), title_method, host);
    }
    gui::Popup* popup() const { return popup_; }

private:
    std::function<void(const std::string&)> close_callback();

    QPointer<gui::Popup> popup_;
    std::function<void()> dialog_closed_callback_;
};

} // namespace import_option_popup
