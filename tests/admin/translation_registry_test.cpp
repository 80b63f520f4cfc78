/*
 * Tests for the global translation registry, which pairs each registered widget with a text key
 * and an optional window name. The fixture empties the registry before and after every test so
 * that no entries carry over between tests. The first test checks that removing by window keeps
 * the other entries in their order. The second checks that applying a language changes only the
 * widgets it can translate, and calls the optional menu updater once for each language it applies.
 */
#include "admin/translation_registry.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tarnvik::admin {
namespace {

class TranslationRegistryTest : public ::testing::Test {
protected:
    // The registry is global to the test process. Clearing it in both places stops entries from an
    // earlier test, whose widgets are already destroyed, from reaching this one.
    void SetUp() override { TRANSLATABLE_REGISTRY.clear(); }
    void TearDown() override { TRANSLATABLE_REGISTRY.clear(); }
};

TEST_F(TranslationRegistryTest, UnregisteringATagKeepsTheOthersInOrder) {
    // Each label takes owner as its parent and is deleted with it, so the raw pointers need no
    // delete of their own.
    QWidget owner;
    auto* first = new QLabel(&owner);
    auto* second = new QLabel(&owner);
    auto* third = new QLabel(&owner);
    auto* fourth = new QLabel(&owner);
    register_widget(first, "welcome", "settings_1");
    register_widget(second, "btn_batch", "main");
    register_widget(third, "save", "settings_1");
    register_widget(fourth, "no such key");
    // The same widget is now registered twice. After the two settings_1 entries go, 5 - 2 = 3
    // entries remain, with second at both ends.
    register_widget(second, "btn_batch", "main");  // duplicates are kept

    unregister_widgets_by_window("settings_1");
    ASSERT_EQ(TRANSLATABLE_REGISTRY.size(), 3u);
    EXPECT_EQ(TRANSLATABLE_REGISTRY[0].widget, second);
    EXPECT_EQ(TRANSLATABLE_REGISTRY[1].widget, fourth);
    EXPECT_EQ(TRANSLATABLE_REGISTRY[1].id, "no such key");
    // A widget registered without a window name is stored with an empty one.
    EXPECT_EQ(TRANSLATABLE_REGISTRY[1].window, "");
    EXPECT_EQ(TRANSLATABLE_REGISTRY[2].widget, second);
    // A window name with no entries removes nothing.
    unregister_widgets_by_window("unknown");
    EXPECT_EQ(TRANSLATABLE_REGISTRY.size(), 3u);
}

TEST_F(TranslationRegistryTest, ApplyingPassesOverWhatItCannotTranslate) {
    QWidget owner;
    auto* label = new QLabel(QStringLiteral("before"), &owner);
    auto* button = new QPushButton(QStringLiteral("before"), &owner);
    auto* unknown_key = new QLabel(QStringLiteral("before"), &owner);
    auto* no_text = new QWidget(&owner);
    auto* destroyed = new QLabel(QStringLiteral("before"), &owner);
    register_widget(label, "welcome", "main");
    register_widget(destroyed, "save", "settings_7");
    register_widget(unknown_key, "no such key", "main");
    register_widget(no_text, "cancel", "main");
    register_widget(button, "btn_report", "main");
    // The entry of the deleted widget stays in the registry, and applying must pass over it
    // without touching it.
    delete destroyed;

    std::vector<std::string> menus_told;
    const auto updater = [&](const std::string& code) { menus_told.push_back(code); };
    apply_translation_to_all("es", updater);
    EXPECT_EQ(label->text(), "Administración");
    EXPECT_EQ(button->text(), "Informe Mensual");
    EXPECT_EQ(button->accessibleName(), "Informe Mensual");
    EXPECT_EQ(unknown_key->text(), "before");
    EXPECT_EQ(menus_told, std::vector<std::string>{"es"});
    EXPECT_EQ(TRANSLATABLE_REGISTRY.size(), 5u) << "applying removes nothing";

    // "fr", "EN" and the empty code have no texts, because codes are matched by case.
    for (const char* code : {"fr", "EN", ""}) apply_translation_to_all(code, updater);
    EXPECT_EQ(label->text(), "Administración") << "a code without texts changes nothing";
    EXPECT_EQ(menus_told.size(), 1u) << "nor does it reach the menus";

    // The updater may be left out.
    apply_translation_to_all("en");  // without an updater
    EXPECT_EQ(label->text(), "Administration");
}

}  // namespace
}  // namespace tarnvik::admin
