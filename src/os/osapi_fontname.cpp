#include "os/osapi_fontname.h"

#include "base/debug.h"
#include "base/osapi_directories.h"

#include <QFontDatabase>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace osapi_fontname {
namespace fs = std::filesystem;
namespace {

struct ModuleState {
    std::string platform;
    bool interpreted;
    std::string locale;
};

std::string windows_ui_locale()
{
#ifdef _WIN32
    LANGID lang = GetUserDefaultUILanguage();
    if (lang == 0x0411)
        return "ja_JP";
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {0};
    if (LCIDToLocaleName(MAKELCID(lang, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        std::string s = fs::path(name).string();
        for (auto& c : s)
            if (c == '-')
                c = '_';
        return s;
    }
#endif
    return {};
}

const ModuleState& state()
{
    static const ModuleState s = [] {
        ModuleState m;
        m.platform = osapi_directories::platform_system();
        m.interpreted = std::getenv(debug::developer_run_marker) != nullptr;
        if (m.platform == "Windows")
            m.locale = windows_ui_locale();
        return m;
    }();
    return s;
}

const char* const toolkit_roboto = "data/fonts/Roboto-Regular.ttf";
const char* const toolkit_roboto_mono = "data/fonts/RobotoMono-Regular.ttf";

// The toolkit's font files of a macOS build lie in its resources folder.
std::string mac_toolkit_font(const char* file)
{
    return (osapi_directories::get_resources_path() / "fonts" / file).string();
}

} // namespace

const std::string& os_platform_system() { return state().platform; }
bool os_interpreted() { return state().interpreted; }
const std::string& os_locale() { return state().locale; }

std::string get_text_font_name()
{
    const std::string& system = os_platform_system();
    if (system == "Windows")
        return "arial.ttf";
    if (system == "Linux")
        return "LiberationSans-Regular.ttf";
    if (system == "Darwin")
        return mac_toolkit_font("Roboto-Regular.ttf");
    return toolkit_roboto;
}

std::string get_local_text_font()
{
    if (os_locale() == "ja_JP")
        return (osapi_directories::get_resources_path() / "NotoSansJP-Regular.ttf").string();
    if (os_platform_system() == "Darwin")
        return get_text_font_name();
    return toolkit_roboto;
}

std::string get_fixed_font_name()
{
    if (os_platform_system() == "Darwin" && !os_interpreted())
        return mac_toolkit_font("LiberationMono-Regular.ttf");
    return toolkit_roboto_mono;
}

fs::path resolve_font_file(const std::string& font_name, const fs::path& resources)
{
    fs::path name(font_name);
    if (name.is_absolute())
        return name;
    std::string file = name.filename().string();
    if (file == "RobotoMono-Regular.ttf")
        file = "LiberationMono-Regular.ttf";
    return resources / "fonts" / file;
}

fs::path resolve_font_file(const std::string& font_name)
{
    return resolve_font_file(font_name, osapi_directories::get_resources_path());
}

QString font_family(const QString& font_name)
{
    static QHash<QString, QString> families;
    auto known = families.constFind(font_name);
    if (known != families.constEnd())
        return *known;
    QString family = font_name;
    const fs::path file = resolve_font_file(font_name.toStdString());
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
        QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!names.isEmpty())
            family = names.front();
    }
    families.insert(font_name, family);
    return family;
}

} // namespace osapi_fontname
