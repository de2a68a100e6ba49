/*
 * Chains the import popups together and registers the option popups by name. In open_import each
 * popup's callback starts the next step: the selection feeds the configuration popup, whose record
 * goes to the caller. These steps run later, so what they need is captured by value.
 */
#include "panels/import_dialogs.h"

#include "analysis/analysis_options.h"
#include "panels/import_config_popup.h"
#include "panels/import_dialog_f10k.h"
#include "panels/import_dialog_f5k.h"
#include "panels/import_dialog_f9k.h"
#include "panels/import_dialog_ffm.h"
#include "panels/import_dialog_fmw.h"
#include "panels/import_select_popup.h"

#include <QPointer>

namespace import_dialogs {

void register_option_dialogs()
{
    // Adapts a four-argument show_dialog to the three-argument registered form; the null host
    // makes the popup open in the default host.
    const auto opener = [](auto show) {
        return [show](const std::string& method, analysis_options::Value& entry, std::function<void()> closed) {
            show(method, entry, std::move(closed), nullptr);
        };
    };
    analysis_options::register_dialog("import_dialog_f10k", opener(&import_dialog_f10k::show_dialog));
    analysis_options::register_dialog("import_dialog_f9k", opener(&import_dialog_f9k::show_dialog));
    analysis_options::register_dialog("import_dialog_f5k", opener(&import_dialog_f5k::show_dialog));
    analysis_options::register_dialog("import_dialog_ffm", opener(&import_dialog_ffm::show_dialog));
    analysis_options::register_dialog("import_dialog_fmw", opener(&import_dialog_fmw::show_dialog));
}

void open_import(ImportCallback on_import, const std::optional<std::vector<std::string>>& select_files,
                 const std::optional<std::string>& select_path, gui::PopupHost* host)
{
    QPointer<gui::PopupHost> target = host;
    import_select_popup::show_dialog(
        [on_import = std::move(on_import), target, host](const std::string&,
                                                         const dialog_import_select::ImportSelection& selection) {
            // host is only compared with null here: it tells that a host was given, while target
            // turns null once that host is destroyed. The flow then ends instead of going on
            // without its host.
            if (host && !target)
                return;
            import_config_popup::show_dialog(
                selection,
                [on_import](const std::string&, const json_value::Json& record) {
                    if (on_import)
                        on_import(record);
                },
                false, target);
        },
        select_files, select_path, host);
}

void open_default_configuration(gui::PopupHost* host)
{
    // Default-configuration mode calls no callback, so none is passed.
    import_config_popup::show_dialog({}, nullptr, true, host);
}

} // namespace import_dialogs
