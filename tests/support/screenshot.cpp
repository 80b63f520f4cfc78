#include "tests/support/screenshot.h"

#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include <iostream>

namespace tarnvik::test {

bool save_screenshot(QWidget* window, const std::string& path) {
    QTest::qWait(300);
    const bool saved = window->grab().save(QString::fromStdString(path));
    std::cout << (saved ? "wrote " : "could not write ") << path << std::endl;
    return saved;
}

}  // namespace tarnvik::test
