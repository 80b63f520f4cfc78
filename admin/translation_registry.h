#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tarnvik::admin {

// A widget whose text follows the interface language while the program runs.
struct TranslatableEntry {
    QPointer<QWidget> widget;  // null once the widget has been destroyed
    std::string id;            // text key
    std::string window;        // tag of the window the widget belongs to, or empty
};

// The whole program's entries, in the order they were registered; user-interface thread only.
extern std::vector<TranslatableEntry> TRANSLATABLE_REGISTRY;

void register_widget(QWidget* widget, const std::string& translation_id, const std::string& window_tag = {});
void unregister_widgets_by_window(const std::string& window_tag);

// Gives every live registered widget its text in `lang_code`, then hands the code to
// `menus_updater`. A code the program has no texts for changes nothing.
void apply_translation_to_all(const std::string& lang_code,
                              const std::function<void(const std::string&)>& menus_updater = {});

}  // namespace tarnvik::admin
