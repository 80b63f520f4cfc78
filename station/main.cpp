#include "common/config.h"
#include "common/ui/startup.h"
#include "station/lang_data.h"
#include "station/login_screen.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace tarnvik;
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (!ui::open_program_database(station::tr_text(resolve_language(), "startup_no_database"))) return 1;
    auto* login = new station::LoginScreen;
    login->show();
    return QApplication::exec();
}
