#pragma once

#include <memory>
#include <string>

namespace tarnvik {

// What the programs ask of the desktop session. Tests install a recorder.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens an address in the default web browser; the outcome is not reported.
    virtual void open_url(const std::string& address) = 0;
    // Opens a file with the application the desktop associates with it.
    virtual void open_file(const std::string& absolute_path) = 0;
    // Whether this is a Windows desktop (the label is opened in a viewer only there).
    virtual bool is_windows() const = 0;
};

Desktop& desktop();
// Installs a replacement (nullptr restores the system desktop); returns the previous one.
std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> replacement);

}  // namespace tarnvik
