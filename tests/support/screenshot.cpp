#include "tests/support/screenshot.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include <iostream>

namespace tarnvik::test {

bool save_screenshot(QWidget* window, const std::string& path) {
    // The picture is taken once the window is on screen and its pending paints are done.
    if (!QTest::qWaitForWindowExposed(window, 10000)) std::cout << "the window was not shown: " << path << std::endl;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const bool saved = window->grab().save(QString::fromStdString(path));
    std::cout << (saved ? "wrote " : "could not write ") << path << std::endl;
    return saved;
}

}  // namespace tarnvik::test
