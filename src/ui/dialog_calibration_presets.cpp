#include "ui/dialog_calibration_presets.h"

#include "base/json_writer.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialog_calibration_presets {

namespace sel = dialog_generic_selector;

namespace {

// A stored number as the editor shows it: 1, 1.0, 0.999987.
QString number_text(const Preset& p, const char* key)
{
    const auto& v = p[key];
    return QString::fromStdString(v.is_number_float() ? json_writer::format_real(v.get<double>()) : v.dump());
}

QString text_of(const Preset& p, const char* key)
{
    const auto& v = p[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

}  // namespace

CalibrationPresetDataProvider::CalibrationPresetDataProvider(std::function<void(const std::string&)> callback)
    : select_callback(std::move(callback))
{
    load();
}

void CalibrationPresetDataProvider::load() { calibration_preset_list = calibration_presets::load(); }

bool CalibrationPresetDataProvider::save()
{
    try {
        calibration_presets::save(calibration_preset_list);
        return true;
    } catch (const std::exception& e) {
        query_dialog::dialog_ok(get_title().toStdString(), std::string("The presets could not be saved:\n") + e.what());
        return false;
    }
}

void CalibrationPresetDataProvider::select_item(const Preset& item)
{
    if (select_callback)
        select_callback(item["name"].get<std::string>());
}

sel::EditorContent* CalibrationPresetDataProvider::edit_item(const std::optional<Preset>& item,
                                                            std::function<void()> done)
{
    return new CalibrationPresetEditor(calibration_preset_list, item.value_or(create_item()), item,
                                       [this] { return save(); }, std::move(done));
}

void CalibrationPresetDataProvider::delete_item(const Preset& item)
{
    const auto it = std::find(calibration_preset_list.begin(), calibration_preset_list.end(), item);
    if (it == calibration_preset_list.end())
        return;
    const Preset removed = *it;
    const auto at = calibration_preset_list.erase(it);
    if (!save())
        calibration_preset_list.insert(at, removed);
}

std::shared_ptr<sel::SelectorDataProvider> CalibrationPresetDataProvider::selector()
{
    // the rows carry their place in the list; the list is rebuilt after every change
    auto preset_of = [this](const sel::Item& item) -> const Preset& {
        return calibration_preset_list.at(static_cast<std::size_t>(item.data.toInt()));
    };
    auto p = std::make_shared<sel::SelectorDataProvider>();
    p->get_title = [this] { return get_title(); };
    p->get_items = [this] {
        std::vector<sel::Item> items;
        const Presets& presets = get_items();
        for (std::size_t i = 0; i < presets.size(); ++i)
            items.push_back({presets[i]["name"].get<std::string>(), std::nullopt, false,
                             QVariant(static_cast<int>(i))});
        return items;
    };
    p->get_ostrela_help = [this] { return get_ostrela_help(); };
    p->select_item = [this, preset_of](const sel::Item& item) { select_item(preset_of(item)); };
    p->edit_item = [this, preset_of](const std::optional<sel::Item>& item, std::function<void()> done) {
        return edit_item(item ? std::optional<Preset>(preset_of(*item)) : std::nullopt, std::move(done));
    };
    p->delete_item = [this, preset_of](const sel::Item& item) { delete_item(Preset(preset_of(item))); };
    return p;
}

CalibrationPresetEditor::CalibrationPresetEditor(Presets& list, Preset work, std::optional<Preset> replace,
                                                 std::function<bool()> on_saved, std::function<void()> close_callback,
                                                 QWidget* parent)
    : sel::EditorContent(parent), item_list(list), item_replace(std::move(replace)), item_work(std::move(work)),
      on_saved_(std::move(on_saved)), close_callback_(std::move(close_callback))
{
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    auto* inputs = new QVBoxLayout;
    labels->setSpacing(gui::dp(5));
    inputs->setSpacing(gui::dp(5));
    for (const char* caption : {"Name:", "Method:", "Reference 1 (Hz):", "Reference 2 (Hz):", "Clock Deviation:"}) {
        auto* l = new QLabel(caption);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setFixedHeight(gui::dp(30));
        labels->addWidget(l);
    }
    auto input = [&](const char* id) {
        auto* e = new QLineEdit;
        e->setObjectName(id);
        e->setFixedHeight(gui::dp(30));
        return e;
    };
    ti_name = input("ti_name");
    ti_name->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    text_fields::tell_cut(ti_name, "Name", get_title().toStdString());
    inputs->addWidget(ti_name);
    auto* methods = new QHBoxLayout;
    auto method_button = [&](const char* id, const char* text, int type) {
        auto* b = new QPushButton(text);
        b->setObjectName(id);
        b->setCheckable(true);
        b->setFixedHeight(gui::dp(30));
        connect(b, &QPushButton::clicked, this, [this, type] { on_button_method(type); });
        methods->addWidget(b, 1);
        return b;
    };
    btn_ref_1 = method_button("btn_ref_1", "One reference carrier", 1);
    btn_ref_1_abs = method_button("btn_ref_1_abs", "One ref. carrier (ABS)", 3);
    btn_ref_2 = method_button("btn_ref_2", "Two reference carriers", 2);
    inputs->addLayout(methods);
    ti_ref1 = input("ti_ref1");
    ti_ref2 = input("ti_ref2");
    ti_deviation = input("ti_deviation");
    inputs->addWidget(ti_ref1);
    inputs->addWidget(ti_ref2);
    inputs->addWidget(ti_deviation);
    labels->addStretch(1);
    inputs->addStretch(1);
    columns->addLayout(labels, 2);
    columns->addLayout(inputs, 3);
    outer->addLayout(columns, 1);
    outer->addSpacing(gui::dp(50));
    auto* buttons = new QHBoxLayout;
    btn_close = new QPushButton(item_replace ? "Cancel" : "Abort");
    btn_close->setObjectName("btn_close");
    btn_save = new QPushButton(item_replace ? "Save Changes" : "Save New Item");
    btn_save->setObjectName("btn_save");
    for (auto* b : {btn_close, btn_save}) {
        b->setFixedHeight(gui::dp(30));
        buttons->addWidget(b, 1);
    }
    connect(btn_close, &QPushButton::clicked, this, [this] { on_button_abort(); });
    connect(btn_save, &QPushButton::clicked, this, [this] { on_button_save(); });
    outer->addLayout(buttons);
    text_fields::set_whole_text(ti_name, text_of(item_work, "name"));
    update_inputs();
}

QString CalibrationPresetEditor::get_title() const
{
    return item_replace ? "Edit Calibration Preset" : "Add Calibration Preset";
}

void CalibrationPresetEditor::update_inputs()
{
    const QString method = text_of(item_work, "calibration_method");
    const bool k1 = method == "Known_1", k1_abs = method == "Known_1_abs", k2 = !k1 && !k1_abs;
    btn_ref_1->setChecked(k1);
    btn_ref_1_abs->setChecked(k1_abs);
    btn_ref_2->setChecked(k2);
    ti_ref1->setText(number_text(item_work, "calibration_reference1_hz"));
    ti_ref2->setText(k2 ? number_text(item_work, "calibration_reference2_hz") : QString());
    ti_ref2->setEnabled(k2);
    ti_deviation->setText(k1 ? number_text(item_work, "calibration_sdr_clock_deviation") : QString());
    ti_deviation->setEnabled(k1);
}

void CalibrationPresetEditor::on_button_method(int type)
{
    item_work["calibration_method"] = type == 1 ? "Known_1" : type == 3 ? "Known_1_abs" : "Known_2";
    update_inputs();
}

void CalibrationPresetEditor::on_button_save()
{
    const calibration_presets::EditorInput input{ti_name->text().toStdString(), ti_ref1->text().toStdString(),
                                                 ti_ref2->text().toStdString(), ti_deviation->text().toStdString()};
    if (const auto message = calibration_presets::take_input(item_work, input, item_list, !item_replace)) {
        query_dialog::dialog_ok(get_title().toStdString(), *message);
        return;
    }
    const Presets before = item_list;
    if (item_replace) {
        const auto it = std::find(item_list.begin(), item_list.end(), *item_replace);
        if (it != item_list.end())
            item_list.erase(it);
    }
    item_list.push_back(item_work);
    if (!on_saved_()) {
        item_list = before;  // the file is as it was: so is the list, and the editor stays open
        return;
    }
    close_callback_();
}

void CalibrationPresetEditor::on_button_abort() { close_callback_(); }

void show_dialog(std::function<void(const std::string&)> select_callback, gui::PopupHost* host)
{
    auto provider = std::make_shared<CalibrationPresetDataProvider>(std::move(select_callback));
    auto selector = provider->selector();
    // the selection list holds the provider as long as it lives
    selector->get_title = [provider] { return provider->get_title(); };
    sel::show_dialog(std::move(selector), host);
}

}  // namespace dialog_calibration_presets
