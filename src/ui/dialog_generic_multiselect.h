// The multi-selection list: one toggle per item (Return or Space switches
// the current one) under "Select all"; the
// choices are written into the provider's own records, and the provider is
// told when the list closes.
#pragma once

#include "ui/dialog_generic_selector.h"

#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dialog_generic_multiselect {

struct MultiItem {
    std::string name;
    bool selected = false;
    QVariant data;  // the provider's own
};

// Every method must be set. get_items answers the same list every time; the
// dialog changes its records' selected flags in place.
struct MultiselectDataProvider {
    std::function<QString()> get_title;
    std::function<std::vector<MultiItem>&()> get_items;
    std::function<void()> on_close;
    std::function<std::string()> get_ostrela_help;
};

// std::invalid_argument names a missing method.
void show_dialog(std::shared_ptr<MultiselectDataProvider> data_provider, gui::PopupHost* host = nullptr);

class DialogGenericSelector : public dialog_generic_selector::SelectorFrame {
    Q_OBJECT
public:
    explicit DialogGenericSelector(std::shared_ptr<MultiselectDataProvider> data_provider, QWidget* parent = nullptr);

    void fill_dialog();
    void on_click_item(MultiItem& item);
    void on_select_all();
    // Closing always commits: the provider's on_close, then the popup goes.
    void on_close() override;
    std::string get_ostrela_help() override { return data_provider_->get_ostrela_help(); }

private:
    std::shared_ptr<MultiselectDataProvider> data_provider_;
    std::vector<MultiItem>* list_items_;
    QPushButton* all_;
};

} // namespace dialog_generic_multiselect
