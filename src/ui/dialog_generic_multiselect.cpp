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
    const QString title = p.get_title();
    dialog_generic_selector::open_list_popup(new DialogGenericSelector(std::move(data_provider)), title, host);
}

DialogGenericSelector::DialogGenericSelector(std::shared_ptr<MultiselectDataProvider> data_provider, QWidget* parent)
    : SelectorFrame(QStringLiteral("Select && Close"), parent),
      data_provider_(std::move(data_provider)),
      list_items_(&data_provider_->get_items())
{
    fill_dialog();
}

void DialogGenericSelector::fill_dialog()
{
    const QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
    clear_rows();
    auto* all = new QPushButton(QStringLiteral("Select all"));
    all->setFont(font);
    connect(all, &QPushButton::clicked, this, &DialogGenericSelector::on_select_all);
    add_row(all);
    std::vector<MultiItem>& items = data_provider_->get_items();
    for (MultiItem& item : items) {
        auto* toggle = new gui::ElidedButton(QString::fromStdString(item.name), Qt::ElideRight);
        toggle->setFont(font);
        toggle->setCheckable(true);
        toggle->setChecked(item.selected);
        connect(toggle, &QPushButton::clicked, this, [this, &item] { on_click_item(item); });
        add_row(toggle);
    }
    set_row_count(static_cast<int>(items.size()) + 1);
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
    data_provider_->on_close();
    close_popup();
}

} // namespace dialog_generic_multiselect
