// The frame of the large settings dialogs: a column of category buttons, the
// panel of the selected category, and Close. Each dialog kind names its
// categories and the module that builds each panel, remembers the category
// selected last for the run, and passes every panel event to its owner.
#pragma once

#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QVBoxLayout;

namespace dialog_panel_base {

using Value = json_value::Json;

// A label painted over a background colour; text left-aligned, vertically
// centred, wrapped in the label's box, 5 dp padding left and right.
class ColorLabel : public QLabel {
    Q_OBJECT
public:
    explicit ColorLabel(const QString& text, QColor bg_color = QColor::fromRgbF(0.42f, 0.42f, 0.42f, 1.0f),
                        QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor bg_color_;
};

// A box layout painting its whole area in a background colour under its
// children.
class ColorBoxLayout : public QWidget {
    Q_OBJECT
public:
    explicit ColorBoxLayout(Qt::Orientation orientation, QColor bg_color = QColor(60, 60, 60),
                            QWidget* parent = nullptr);
    QBoxLayout* box() const { return box_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor bg_color_;
    QBoxLayout* box_;
};

// Owner's callback: a command and, optionally, one value; the answer goes
// back to the panel that asked (null: none).
using EventCallback = std::function<Value(const std::string& command, const std::optional<Value>& value)>;

class PanelDialog;

// Base of every panel: knows its dialog and forwards its events to it.
class DialogPanelChild : public QWidget {
    Q_OBJECT
public:
    explicit DialogPanelChild(PanelDialog* event_parent, QWidget* parent = nullptr);

    PanelDialog* event_parent;
    // Share of a row's width its leading label takes.
    double label_size_hint_x = 0.45;

    Value event_callback(const std::string& command);
    Value event_callback(const std::string& command, Value value);

    // Called before the panel is removed; a panel that keeps edits it has
    // not stored yet stores them here.
    virtual void panel_closing() {}
};

// Builds a new panel for a dialog (the module's instantiate); empty: the
// category has no panel.
using PanelModule = std::function<DialogPanelChild*(PanelDialog* parent)>;

// What one dialog kind shares between all its dialogs for the run.
struct DialogKind {
    std::vector<std::pair<std::string, PanelModule>> panel_clients;
    std::string button_column_title = "Categories:";
    std::string dialog_title;
    QSize dialog_size{1100, 750};  // dp
    std::string help_file = "index.html";
    // Category selected last in a dialog of this kind, this run.
    std::optional<std::string> last_client;
    // The popup show_dialog opened last for this kind.
    QPointer<gui::Popup> popup;
};

class PanelDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    // Constructs a dialog of type D (a PanelDialog with the constructor
    // arguments args) and builds its buttons and first panel.
    template <class D, class... Args>
    static D* create(Args&&... args)
    {
        auto* dialog = new D(std::forward<Args>(args)...);
        dialog->build();
        return dialog;
    }

    // Opens a dialog of type D (which offers kind()) in a popup of the kind's
    // title and size that a press outside does not close.
    template <class D>
    static void show_dialog(EventCallback event_callback)
    {
        DialogKind& kind = D::kind();
        D* dialog = create<D>(std::move(event_callback), [] { dismiss_dialog(D::kind()); });
        open_popup(kind, dialog);
    }
    // Dismisses the popup the kind holds.
    static void dismiss_dialog(DialogKind& kind);

    PanelDialog(DialogKind& kind, EventCallback callback_func, std::function<void()> dismiss_func,
                QWidget* parent = nullptr);

    DialogKind& kind() const { return kind_; }
    const std::vector<QPushButton*>& button_list() const { return button_list_; }
    QVBoxLayout* client_space() const { return client_space_; }
    QBoxLayout* bottom_row() const { return bottom_row_; }
    // The panel on show, or none.
    DialogPanelChild* current_panel() const;

    // Fills the category column; returns the button to select first.
    QPushButton* load_buttons();
    // Hook for dialogs with more buttons than Close (left of Close).
    virtual void load_bottom_buttons() {}
    virtual void on_select_client(QPushButton* button);
    // Shows the panel of a category; title must be one of the kind's.
    void select_client(const std::string& title);
    void close_client();
    void reload_client();
    virtual void on_close();

    Value event_callback(const std::string& command, const std::optional<Value>& value);

    std::string get_ostrela_help() override { return kind_.help_file; }
    void ostrela_close_request() override { on_close(); }

protected:
    void build();

private:
    static void open_popup(DialogKind& kind, PanelDialog* dialog);

    DialogKind& kind_;
    EventCallback callback_func_;
    std::function<void()> dismiss_func_;
    std::vector<QPushButton*> button_list_;
    QVBoxLayout* button_space_;
    QVBoxLayout* client_space_;
    QBoxLayout* bottom_row_;
};

} // namespace dialog_panel_base
