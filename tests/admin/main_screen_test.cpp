/*
 * Tests the admin main window: which language it starts in, the settings dialog reached from its
 * menu, what Save, Cancel and the close box do, and which windows close along with it. texts_of
 * reads every language-dependent text from a live window into a MainTexts. expect_texts compares
 * that against one of the three per-language tables. Most tests build the window with the
 * fixture's open_main and inspect the fixture's dialogs->shown list of message boxes. They call
 * flush_deletes after a close or a Save so that deferred deletions finish before windows or
 * registry entries are counted.
 */
#include "admin/registers/add_employee.h"
#include "admin/registers/batch_mngr_screen.h"
#include "admin/registers/employ_mngr_screen.h"
#include "admin/reports/report.h"
#include "admin/settings/settings_dialog.h"
#include "admin/translation_registry.h"
#include "admin/verification/qr_server_control.h"
#include "tests/admin/admin_fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace tarnvik::admin::test {
namespace {

// Keeps the actions in menu order, so a whole menu compares as one list; an empty menu gives an
// empty list.
QStringList titles_of(const QList<QAction*>& actions) {
    QStringList titles;
    for (QAction* action : actions) titles << action->text();
    return titles;
}

// The texts that follow the language, as the main window shows them.
struct MainTexts {
    // title is the window title and welcome is the title label's text; menubar and settings_menu
    // hold the entry texts in their shown order.
    QString title, welcome, employees, batch, report;
    QStringList menubar, settings_menu;
};

// The braces fill fields in declaration order, so they must follow MainTexts exactly, as the
// tables below must too.
MainTexts texts_of(MainScreen& main_screen) {
    return {main_screen.windowTitle(),
            main_screen.title_lbl->text(),
            main_screen.btn_employ_manager->text(),
            main_screen.btn_batch_manager->text(),
            main_screen.btn_check->text(),
            titles_of(main_screen.menubar->actions()),
            titles_of(main_screen.settings_menu->actions())};
}

// The settings menu's "Server" entry reads the same in all three tables. Portuguese is also what
// the window shows with no settings file or an unknown code.
const MainTexts PORTUGUESE{"Administração Oxmarel System", "Administração", "Gerenciar Funcionários",
                           "Gerenciar Lote", "Romaneio Mensal", {"Configurações", "Registros", "Expedição", "Ajuda"}, {"Idioma", "Server"}};
const MainTexts ENGLISH{"Administration Oxmarel System", "Administration", "Employees Manager", "Batch Manager",
                        "Monthly Report", {"Settings", "Records", "Shipping", "Help"}, {"Language", "Server"}};
const MainTexts SPANISH{"Administración Oxmarel System", "Administración", "Gestionar Empleados",
                        "Gestionar Lote", "Informe Mensual", {"Ajustes", "Registros", "Expedición", "Ayuda"}, {"Idioma", "Server"}};

// Compares field by field rather than whole structs, so a failure names the text that differs.
void expect_texts(MainScreen& main_screen, const MainTexts& expected) {
    const MainTexts shown = texts_of(main_screen);
    EXPECT_EQ(shown.title, expected.title);
    EXPECT_EQ(shown.welcome, expected.welcome);
    EXPECT_EQ(shown.employees, expected.employees);
    EXPECT_EQ(shown.batch, expected.batch);
    EXPECT_EQ(shown.report, expected.report);
    EXPECT_EQ(shown.menubar, expected.menubar);
    EXPECT_EQ(shown.settings_menu, expected.settings_menu);
    // Screen readers hear what is shown.
    EXPECT_EQ(main_screen.btn_employ_manager->accessibleName(), expected.employees);
    EXPECT_EQ(main_screen.btn_check->accessibleName(), expected.report);
}

// The menu entries that keep the texts they were built with.
void expect_fixed_entries(MainScreen& main_screen, const QString& open_entry) {
    // The open entry's text depends on the language the window started in, so callers pass it in;
    // the server and help entries read the same in every case.
    EXPECT_EQ(titles_of(main_screen.language_menu->actions()), QStringList{open_entry});
    EXPECT_EQ(titles_of(main_screen.server_menu->actions()), QStringList{"Server Setting"});
    EXPECT_EQ(titles_of(main_screen.help_menu->actions()), QStringList{"About"});
}

// Triggers the menu action instead of calling open_settings, so the menu wiring is tested too;
// callers check the result against nullptr.
SettingsDialog* open_settings_from_menu(MainScreen& main_screen) {
    main_screen.language_open_action->trigger();
    return only_window<SettingsDialog>();
}

class MainScreenTest : public AdminTest {};

// "fr" is none of the three known codes, so it falls back to Portuguese as if there were no file;
// the open entry reads "Open" only in English.
TEST_F(MainScreenTest, StartsInTheLanguageOfTheSettingsFile) {
    const struct {
        const char* name;
        const char* file;  // nullptr: no file
        const MainTexts& texts;
        const char* open_entry;
    } cases[] = {
        {"no file", nullptr, PORTUGUESE, "Abrir"},
        {"english", R"({"language": "en"})", ENGLISH, "Open"},
        {"spanish", R"({"language": "es"})", SPANISH, "Abrir"},
        {"unknown code", R"({"language": "fr"})", PORTUGUESE, "Abrir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps one case's file from leaking into the next, because the
        // no-file case must start without one.
        std::filesystem::remove(CONFIG_FILE);
        if (c.file) write_config(c.file);
        MainScreen* main_screen = open_main();
        expect_texts(*main_screen, c.texts);
        expect_fixed_entries(*main_screen, c.open_entry);
        EXPECT_EQ(main_screen->size(), QSize(800, 600));
        EXPECT_FALSE(main_screen->windowIcon().isNull());
        expect_named_for_access(main_screen);
        // Deleted at the end of each case, so only one main window exists when the next case
        // builds its own.
        delete main_screen;
    }
}

TEST_F(MainScreenTest, ABadSettingsValueIsShownOnceInASettingsBoxAtStartUp) {
    const struct {
        const char* language;
        const char* title;
    } cases[] = {{"pt", "Configurações"}, {"en", "Settings"}, {"es", "Configuración"}};
    std::ofstream("tarnvik.conf")
        << "[verification]\npublic_url = verify.example.com   # no scheme\nlisten = 127.0.0.1:5000\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Cleared on each pass so the count of one box covers only this call.
        dialogs->shown.clear();
        CapturedStream errors(std::cerr);
        report_site_settings(c.language);
        const std::string problem =
            "tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment";
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Warning);
        EXPECT_EQ(dialogs->shown[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(dialogs->shown[0].text.toStdString(), problem);
        EXPECT_EQ(errors.text(), problem + "\n");
    }
    // A valid https address and no listen line must raise no box at all.
    std::ofstream("tarnvik.conf") << "[verification]\npublic_url = https://verify.example.com\n";
    dialogs->shown.clear();
    report_site_settings("en");
    EXPECT_TRUE(dialogs->shown.empty()) << "no box for good settings";
}

// Building the window without its icon file must throw a runtime_error whose message names that
// path; FAIL is reached only if the constructor returns.
TEST_F(MainScreenTest, WithoutItsIconTheProgramDoesNotStart) {
    std::filesystem::remove("files/icon/icone.ico");
    try {
        MainScreen main_screen;
        FAIL() << "the main window was built";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("files/icon/icone.ico"), std::string::npos) << error.what();
    }
}

// Even though the file says "es" and the dialog's texts are Spanish, the menu checks Portuguese.
// The dialog is window-modal and parented to the main window.
TEST_F(MainScreenTest, SettingsDialogFromTheMenuIsModalAndPreselectsPortuguese) {
    write_config(R"({"language": "es"})");
    MainScreen* main_screen = open_main();
    SettingsDialog* dialog = open_settings_from_menu(*main_screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Idioma");
    EXPECT_EQ(dialog->label->text(), "Idioma:");
    EXPECT_EQ(dialog->btn_save->text(), "Guardar");
    EXPECT_EQ(dialog->btn_cancel->text(), "Cancelar");
    EXPECT_EQ(dialog->radio_pt->text(), "Português");
    EXPECT_EQ(dialog->radio_en->text(), "English");
    EXPECT_EQ(dialog->radio_es->text(), "Español");
    EXPECT_TRUE(dialog->radio_pt->isChecked()) << "the menu always preselects Portuguese";
    EXPECT_EQ(dialog->size(), QSize(320, 200));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << "the control windows stay usable";
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);
    EXPECT_EQ(dialog->parentWidget(), main_screen);
    expect_named_for_access(dialog);

    // Save at once switches to Portuguese and remembers it.
    click(dialog->btn_save);
    expect_texts(*main_screen, PORTUGUESE);
    // The file is rewritten as two-space-indented JSON holding only the language key.
    EXPECT_EQ(read_config(), "{\n  \"language\": \"pt\"\n}");

    // Opened without a preference, the dialog shows the current language chosen.
    main_screen->open_settings();
    EXPECT_TRUE(only_window<SettingsDialog>()->radio_pt->isChecked());
    main_screen->set_current_language("en");
    main_screen->open_settings();
    const auto dialogs_open = windows_of<SettingsDialog>();
    ASSERT_EQ(dialogs_open.size(), 2u);
    EXPECT_NE(dialogs_open[0]->tag, dialogs_open[1]->tag) << "two open dialogs never share a tag";
    int english_chosen = 0;
    for (auto* open : dialogs_open) english_chosen += open->radio_en->isChecked();
    EXPECT_EQ(english_chosen, 1);
}

// With no file the window starts in Portuguese. The dialog adds three entries under its tag to
// TRANSLATABLE_REGISTRY, and Save must remove them, leaving only the main window's four.
TEST_F(MainScreenTest, SaveSwitchesTheMainWindowAndItsCascadesAtOnce) {
    MainScreen* main_screen = open_main();
    SettingsDialog* dialog = open_settings_from_menu(*main_screen);
    ASSERT_NE(dialog, nullptr);
    const std::string tag = dialog->tag;
    EXPECT_EQ(std::count_if(TRANSLATABLE_REGISTRY.begin(), TRANSLATABLE_REGISTRY.end(),
                            [&](const TranslatableEntry& entry) { return entry.window == tag; }),
              3);
    click(dialog->radio_en);
    click(dialog->btn_save);
    // Runs the dialog's deferred deletion; without it the dialog would still be listed and its
    // entries counted.
    flush_deletes();

    expect_texts(*main_screen, ENGLISH);
    // "Abrir" after the switch to English shows that the open entry keeps the text it was built
    // with.
    expect_fixed_entries(*main_screen, "Abrir");
    EXPECT_EQ(main_screen->current_language(), "en");
    EXPECT_EQ(read_config(), "{\n  \"language\": \"en\"\n}");
    EXPECT_TRUE(windows_of<SettingsDialog>().empty()) << "Save closes the dialog";
    ASSERT_EQ(TRANSLATABLE_REGISTRY.size(), 4u) << "Save unregisters the dialog";
    for (const auto& entry : TRANSLATABLE_REGISTRY) EXPECT_EQ(entry.window, "main");

    // Saving the language already current rewrites the file alone and changes nothing on screen.
    write_config(R"({"language": "en", "theme": "dark"})");
    dialog = open_settings_from_menu(*main_screen);
    EXPECT_EQ(dialog->btn_save->text(), "Save");
    click(dialog->radio_en);
    click(dialog->btn_save);
    expect_texts(*main_screen, ENGLISH);
    EXPECT_EQ(read_config(), "{\n  \"language\": \"en\"\n}");
}

TEST_F(MainScreenTest, CancelAndTheCloseBoxChangeNothing) {
    const struct {
        const char* name;
        bool with_cancel;
        int entries_left;  // the dialog's entries in the registry afterwards
    } cases[] = {{"cancel", true, 0}, {"close box", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is cleared on each pass so counts by tag start from nothing.
        TRANSLATABLE_REGISTRY.clear();
        write_config(R"({"language": "en"})");
        MainScreen* main_screen = open_main();
        SettingsDialog* dialog = open_settings_from_menu(*main_screen);
        ASSERT_NE(dialog, nullptr);
        const std::string tag = dialog->tag;
        click(dialog->radio_es);
        if (c.with_cancel)
            click(dialog->btn_cancel);
        else
            dialog->close();
        flush_deletes();

        EXPECT_TRUE(windows_of<SettingsDialog>().empty());
        expect_texts(*main_screen, ENGLISH);
        EXPECT_EQ(main_screen->current_language(), "en");
        // The raw compact text must come back unchanged; any rewrite would produce the indented
        // form.
        EXPECT_EQ(read_config(), R"({"language": "en"})");
        const auto left = std::count_if(TRANSLATABLE_REGISTRY.begin(), TRANSLATABLE_REGISTRY.end(),
                                        [&](const TranslatableEntry& entry) { return entry.window == tag; });
        EXPECT_EQ(left, c.entries_left);
        // Any entry still carrying the dialog's tag must hold a null widget pointer once the
        // dialog is deleted.
        for (const auto& entry : TRANSLATABLE_REGISTRY) {
            if (entry.window == tag) {
                EXPECT_TRUE(entry.widget.isNull()) << "the dialog's widgets are gone";
            }
        }
        delete main_screen;
    }
}

TEST_F(MainScreenTest, ADialogClosedByItsCloseBoxLeavesNoEntriesBehind) {
    MainScreen* main_screen = open_main();
    const auto registered = TRANSLATABLE_REGISTRY.size();
    // A dialog closed by its close box must return the registry to its earlier size once deletions
    // are flushed.
    open_settings_from_menu(*main_screen)->close();
    flush_deletes();
    ASSERT_EQ(TRANSLATABLE_REGISTRY.size(), registered);

    // Capture starts after the first dialog is gone, so any output caused by its leftovers during
    // the second Save would show here.
    CapturedStream out(std::cout), err(std::cerr);
    SettingsDialog* dialog = open_settings_from_menu(*main_screen);
    click(dialog->radio_es);
    click(dialog->btn_save);
    expect_texts(*main_screen, SPANISH);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(TRANSLATABLE_REGISTRY.size(), registered);
}

TEST_F(MainScreenTest, AFailedWriteOfTheSettingsFileStillSwitchesTheLanguage) {
    // A directory at the settings path makes both reading and writing fail, so the window starts
    // in Portuguese.
    std::filesystem::create_directory(CONFIG_FILE);  // cannot be written as a file
    MainScreen* main_screen = open_main();
    expect_texts(*main_screen, PORTUGUESE);
    SettingsDialog* dialog = open_settings_from_menu(*main_screen);
    click(dialog->radio_en);
    CapturedStream out(std::cout);
    click(dialog->btn_save);
    const std::string printed = out.text();
    // rfind from position 0 matches only at the start, so this checks a prefix; the next check
    // requires that exactly one line was printed.
    EXPECT_EQ(printed.rfind("Erro salvando config: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    expect_texts(*main_screen, ENGLISH);
    flush_deletes();
    EXPECT_TRUE(windows_of<SettingsDialog>().empty());
    // Besides the printed line, exactly one error box appears with fixed English text, and the
    // language still switches.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Error);
    EXPECT_EQ(dialogs->shown[0].title, "Error");
    EXPECT_EQ(dialogs->shown[0].text, "The settings could not be saved: [Errno 21] Is a directory: 'config.json'");
}

TEST_F(MainScreenTest, AboutBoxIsTheSameInEveryLanguage) {
    // Each pass builds a window in a different language and triggers About; both boxes must carry
    // the same English title and text.
    for (const char* file : {R"({"language": "pt"})", R"({"language": "es"})"}) {
        write_config(file);
        MainScreen* main_screen = open_main();
        main_screen->about_action->trigger();
        delete main_screen;
    }
    ASSERT_EQ(dialogs->shown.size(), 2u);
    for (const auto& shown : dialogs->shown) {
        EXPECT_EQ(shown.icon, ui::BoxIcon::Information);
        EXPECT_EQ(shown.title, "About");
        EXPECT_EQ(shown.text, "Oxmarel System\nversion/build: 5.1");
    }
}

TEST_F(MainScreenTest, WindowsOpenedFromTheMainWindowCloseWithIt) {
    MainScreen* main_screen = open_main();
    click(main_screen->btn_employ_manager);
    // Each press opens one more employee window rather than reusing the first.
    click(main_screen->btn_employ_manager);
    click(main_screen->btn_batch_manager);
    click(main_screen->btn_check);
    const auto employee_windows = windows_of<EmployMngrScreen>();
    ASSERT_EQ(employee_windows.size(), 2u) << "every press opens one more window";
    ASSERT_EQ(windows_of<BatchMngrScreen>().size(), 1u);
    ASSERT_EQ(windows_of<Report>().size(), 1u);
    // The report window's title is not the same as the "Romaneio Mensal" button text that opens
    // it.
    EXPECT_EQ(windows_of<Report>()[0]->windowTitle(), "Gerenciar Fatura");
    for (QWidget* window : {static_cast<QWidget*>(employee_windows[0]), static_cast<QWidget*>(employee_windows[1]),
                            static_cast<QWidget*>(windows_of<BatchMngrScreen>()[0]),
                            static_cast<QWidget*>(windows_of<Report>()[0])}) {
        // Every window opened from the main window has the main window as parent and is non-modal.
        EXPECT_EQ(window->parentWidget(), main_screen);
        EXPECT_EQ(window->windowModality(), Qt::NonModal);
    }
    // The AddEmployee window is opened from an employee window, not from the main window, yet it
    // must close along with the others.
    click(employee_windows[0]->btn_add);
    ASSERT_EQ(windows_of<AddEmployee>().size(), 1u);
    open_settings_from_menu(*main_screen);

    // The QPointer turns null when the main window is deleted, so deletion is checked without
    // using a dangling pointer.
    const QPointer<MainScreen> main_alive(main_screen);
    main_screen->close();
    flush_deletes();
    EXPECT_TRUE(main_alive.isNull());
    EXPECT_TRUE(windows_of<EmployMngrScreen>().empty());
    EXPECT_TRUE(windows_of<BatchMngrScreen>().empty());
    EXPECT_TRUE(windows_of<Report>().empty());
    EXPECT_TRUE(windows_of<SettingsDialog>().empty());
    EXPECT_TRUE(windows_of<AddEmployee>().empty());
    // No top-level widget may remain once the main window closes.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(MainScreenTest, RegisterWindowsKeepTheLanguageTheyOpenedIn) {
    MainScreen* main_screen = open_main();
    click(main_screen->btn_employ_manager);
    // Opened while the window is still in Portuguese, before the switch.
    auto* before = only_window<EmployMngrScreen>();
    SettingsDialog* dialog = open_settings_from_menu(*main_screen);
    click(dialog->radio_en);
    click(dialog->btn_save);
    click(main_screen->btn_employ_manager);

    // The new window is found by excluding the earlier one, so the test does not depend on the
    // order windows_of returns.
    EmployMngrScreen* after = nullptr;
    for (auto* window : windows_of<EmployMngrScreen>())
        if (window != before) after = window;
    ASSERT_NE(after, nullptr);
    // The older window keeps its Portuguese texts, including the tree header, while the one opened
    // after Save uses English.
    EXPECT_EQ(before->windowTitle(), "Funcionários");
    EXPECT_EQ(before->btn_view->text(), "Funcionários Registrados");
    EXPECT_EQ(before->tree->headerItem()->text(0), "Registro");
    EXPECT_EQ(after->windowTitle(), "Employees");
    EXPECT_EQ(after->btn_view->text(), "Registered Employees");
    EXPECT_EQ(after->tree->headerItem()->text(0), "id");
}

TEST_F(MainScreenTest, ServerSettingOpensControlWindowsThatOutliveTheMainWindow) {
    MainScreen* main_screen = open_main();
    // Each trigger creates one more control window, counted by control_window_count.
    main_screen->server_setting_action->trigger();
    main_screen->server_setting_action->trigger();
    ASSERT_EQ(verify::control_window_count(), 2u) << "every activation makes a service and a window";
    QWidget* control = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowTitle() == "QR Server Control") control = window;
    ASSERT_NE(control, nullptr);
    // The control window has no parent, so closing the main window does not take it along.
    EXPECT_EQ(control->parentWidget(), nullptr) << "not owned by the main window";

    main_screen->close();
    flush_deletes();
    // While control windows are open, quitOnLastWindowClosed is off, so closing the main window
    // does not end the program and both windows stay.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the program keeps running";
    int control_windows_left = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowTitle() == "QR Server Control") ++control_windows_left;
    EXPECT_EQ(control_windows_left, 2);

    // After close_control_windows, quitting on the last closed window is switched back on.
    verify::close_control_windows();
    flush_deletes();
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

}  // namespace
}  // namespace tarnvik::admin::test
