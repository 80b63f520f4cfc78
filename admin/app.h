#pragma once

#include <string>

class QWidget;

namespace tarnvik::admin {

// What a window opened from the main window needs of it: the window that owns
// it, and the interface language the main window holds right now.
class App {
public:
    virtual ~App() = default;
    virtual QWidget* master() = 0;
    virtual const std::string& current_language() const = 0;
};

}  // namespace tarnvik::admin
