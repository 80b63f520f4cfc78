#pragma once

#include <string>

class QWidget;

namespace tarnvik::test {

// Lets the window settle, writes what it shows to `path` (PNG) and says so.
bool save_screenshot(QWidget* window, const std::string& path);

}  // namespace tarnvik::test
