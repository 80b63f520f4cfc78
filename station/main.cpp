#include "common/config.h"
#include "common/site_settings.h"
#include "common/ui/startup.h"
#include "station/lang_data.h"
#include "station/login_screen.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace tarnvik;
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const std::string language = resolve_language();
    if (!ui::open_program_database(station::tr_text(language, "startup_no_database"))) return 1;
    ui::report_setting_problems(load_site_settings().problems, station::tr_text(language, "site_settings_title"));
    auto* login = new station::LoginScreen;
    login->show();
    return QApplication::exec();
}
