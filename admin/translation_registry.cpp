#include "admin/translation_registry.h"

#include "admin/lang_data.h"
#include "common/ui/widgets.h"

#include <QMetaProperty>

#include <algorithm>

namespace tarnvik::admin {

std::vector<TranslatableEntry> TRANSLATABLE_REGISTRY;

void register_widget(QWidget* widget, const std::string& translation_id, const std::string& window_tag) {
    TRANSLATABLE_REGISTRY.push_back({widget, translation_id, window_tag});
}

void unregister_widgets_by_window(const std::string& window_tag) {
    std::erase_if(TRANSLATABLE_REGISTRY, [&](const TranslatableEntry& entry) { return entry.window == window_tag; });
}

namespace {

// Labels and buttons alike carry a writable "text" property; anything else is passed over.
void set_text(QWidget* widget, const QString& text) {
    const QMetaObject* meta = widget->metaObject();
    const int index = meta->indexOfProperty("text");
    if (index < 0) return;
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable() || !property.write(widget, text)) return;
    ui::name_for_access(widget, text);
}

}  // namespace

void apply_translation_to_all(const std::string& lang_code,
                              const std::function<void(const std::string&)>& menus_updater) {
    const auto texts = LANG_DATA.find(lang_code);
    if (texts == LANG_DATA.end()) return;
    // A copy, so that a widget reacting to its new text cannot disturb the walk.
    const auto entries = TRANSLATABLE_REGISTRY;
    for (const auto& entry : entries) {
        if (!entry.widget) continue;
        const auto text = texts->second.find(entry.id);
        if (text == texts->second.end()) continue;
        set_text(entry.widget, text->second);
    }
    if (menus_updater) menus_updater(lang_code);
}

}  // namespace tarnvik::admin
