/*
 * Shows a provider's records as a popup list of toggles. show_dialog checks the provider and opens
 * the dialog; pressing a row flips that record's selected flag in place, and the button above the
 * rows sets all the flags at once. Nothing is gathered at the end: when on_close tells the
 * provider, the choices already stand in its records.
 */
#include "ui/dialog_generic_multiselect.h"

#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <QPushButton>

namespace dialog_generic_multiselect {

void show_dialog(std::shared_ptr<MultiselectDataProvider> data_provider, gui::PopupHost* host)
{
    const MultiselectDataProvider& p = *data_provider;
    dialog_generic_selector::require_method(bool(p.get_title), "get_title");
    dialog_generic_selector::require_method(bool(p.get_items), "get_items");
    dialog_generic_selector::require_method(bool(p.on_close), "on_close");
    dialog_generic_selector::require_method(bool(p.get_ostrela_help), "get_ostrela_help");
    // The title is read before the pointer is moved into the dialog on the next line.
    const QString title = p.get_title();
    dialog_generic_selector::open_list_popup(new DialogGenericSelector(std::move(data_provider)), title, host);
}

DialogGenericSelector::DialogGenericSelector(std::shared_ptr<MultiselectDataProvider> data_provider, QWidget* parent)
    : SelectorFrame(QStringLiteral("Select && Close"), parent),
      data_provider_(std::move(data_provider)),
      list_items_(&data_provider_->get_items()),
      all_(new QPushButton(QStringLiteral("Select all")))
{
    all_->setObjectName("select_all");
    all_->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    all_->setFixedHeight(gui::dp(kRowDp - 2));
    connect(all_, &QPushButton::clicked, this, &DialogGenericSelector::on_select_all);
    add_over_rows(all_);
    connect(rows(), &row_list::RowList::pressed, this, [this](std::size_t index, std::size_t) {
        // An index past the end of the list is ignored, as indexing the vector with it would be
        // undefined.
        if (index < list_items_->size()) {
            on_click_item((*list_items_)[index]);
            // A toggle takes its checked state from the record when its row is built, so the flip
            // shows only once the rows are refreshed.
            rows()->refresh();
        }
    });
    fill_dialog();
}

void DialogGenericSelector::fill_dialog()
{
    list_items_ = &data_provider_->get_items();
    // Both functions go through list_items_ on each call, so they follow the provider's vector as
    // it stands then, not a copy taken here.
    rows()->set_source({[this] { return list_items_->size(); },
                        [this](std::size_t i) {
                            const MultiItem& item = (*list_items_)[i];
                            row_list::Part toggle =
                                row_list::button_part(QString::fromStdString(item.name), 0, {Qt::Key_Return, Qt::Key_Space});
                            toggle.share = 1;
                            toggle.checkable = true;
                            toggle.checked = item.selected;
                            return row_list::Row{toggle};
                        },
                        {}});
}

void DialogGenericSelector::on_click_item(MultiItem& item) { item.selected = !item.selected; }

void DialogGenericSelector::on_select_all()
{
    for (MultiItem& item : *list_items_)
        item.selected = true;
    fill_dialog();
}

void DialogGenericSelector::on_close()
{
    // The provider is told first, while the popup is still open.
    data_provider_->on_close();
    close_popup();
}

} // namespace dialog_generic_multiselect
