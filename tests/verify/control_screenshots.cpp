// Draws the control window in its three states, and running while the database
// cannot be reached, side by side, into <folder>/verify-control.png.
//   QT_QPA_PLATFORM=offscreen verify_screenshots docs
#include "admin/verification/qr_server_control.h"
#include "tests/support/recorders.h"
#include "tests/verify/http_client.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <iostream>

// Builds one control window and grabs it four times: as built, running, stopped, and running
// against a refusing database. It then tiles the four grabs in a row on a grey sheet.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    tarnvik::test::ScopedDialogRecorder boxes;  // no message box on screen

    using tarnvik::verify::QrServerControl;
    using tarnvik::verify::VerificationService;
    QrServerControl control(std::make_unique<VerificationService>(tarnvik::verify::ServiceOptions{.port = 0}), "en");
    control.run();
    QList<QPixmap> shots;
    shots << control.root->grab();
    control.start_server();
    shots << control.root->grab();
    control.stop_server();
    shots << control.root->grab();
    // A database that refuses: every request fails.
    ::setenv("TARNVIK_DB_HOST", "127.0.0.1", 1);
    ::setenv("TARNVIK_DB_PORT", "1", 1);
    // The database variables are set before this second start, so they can apply only to this run.
    control.start_server();
    // The three answers are ignored; the requests only have to fail so that the window has
    // failures to show.
    for (int i = 0; i < 3; ++i) tarnvik::test::http_get("127.0.0.1", control.service->port(), "/request/x");
    // The pause lets the window update its failure count and last error before the grab.
    QTest::qWait(1200);
    shots << control.root->grab();
    control.stop_server();

    const int gap = 12;
    int height = 0;
    for (const QPixmap& shot : shots) height = std::max(height, shot.height());
    // The sheet's width assumes every grab is as wide as the first: four grabs 300 wide plus five
    // gaps of 12 give 1260. The height is the tallest grab plus one gap above and one below.
    QPixmap sheet(shots[0].width() * shots.size() + gap * (shots.size() + 1), height + 2 * gap);
    sheet.fill(QColor("#9e9e9e"));
    QPainter painter(&sheet);
    // Grab i is drawn at x = 12 + i × (width + 12), so equal gaps separate the grabs and the
    // sheet's edges.
    for (int i = 0; i < shots.size(); ++i) painter.drawPixmap(gap + i * (shots[i].width() + gap), gap, shots[i]);
    painter.end();
    const QString file = folder + "/verify-control.png";
    // Exits with status 1 when the sheet cannot be written.
    if (!sheet.save(file)) {
        std::cerr << "cannot write " << file.toStdString() << '\n';
        return 1;
    }
    return 0;
}
