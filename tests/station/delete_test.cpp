#include "station/delete.h"
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/table_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tarnvik::station {
namespace {

using ui::BoxIcon;

const testing::Box kQuestion{BoxIcon::Warning, "Apagar", "Tem certeza que deseja apagar?", true};
const testing::Box kSuccess{BoxIcon::Information, "Success", "Record deleted successfully!"};

class DeleteTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        create_tables();
        first = add_record(std::string("op1"), "B1", "10", 1, std::string(testing::kTodayIso), "tok-1");
        second = add_record(std::string("op2"), "B2", "20", 2, std::string(testing::kTodayIso), "tok-2");
        main = new MainScreen("op1");
        main->show();
    }
    // Opens the dialog through the main window's button, types the id and presses Delete.
    QPointer<Delete> press_delete(const QString& id_text, bool answer) {
        QTest::mouseClick(main->delete_button, Qt::LeftButton);
        QPointer<Delete> dialog = main->findChildren<Delete*>().constLast();
        QTest::keyClicks(dialog->id_entry, id_text);
        boxes->answer_yes_no(answer);
        QTest::mouseClick(dialog->delete_button1, Qt::LeftButton);
        flush_deletes();
        return dialog;
    }
    std::vector<std::string> stored_ids() {
        std::vector<std::string> ids;
        for (const auto& record : stored_records()) ids.push_back(record[0]);
        return ids;
    }
    long long first = 0;
    long long second = 0;
    MainScreen* main = nullptr;
};

TEST_F(DeleteTest, TheDialogShowsTheTextsOfTheLanguageReadWhenItOpens) {
    QTest::mouseClick(main->delete_button, Qt::LeftButton);
    write_config(R"({"language": "en"})");
    QTest::mouseClick(main->delete_button, Qt::LeftButton);
    const auto dialogs = main->findChildren<Delete*>();
    ASSERT_EQ(dialogs.size(), 2);
    const std::pair<const char*, const char*> texts[] = {{"Apagar", "Digite o númuero do ID para apagar:"},
                                                         {"Delete", "Type the ID numer to delete:"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dialogs[i]->windowTitle().toStdString(), texts[i].first);
        EXPECT_EQ(dialogs[i]->text->text().toStdString(), texts[i].second);
        EXPECT_EQ(dialogs[i]->id_entry->accessibleName().toStdString(), texts[i].second);
        EXPECT_EQ(dialogs[i]->delete_button1->text().toStdString(), "Delete");
        EXPECT_EQ(dialogs[i]->size(), QSize(650, 100));
        EXPECT_EQ(dialogs[i]->minimumSize(), dialogs[i]->maximumSize());
    }
    EXPECT_EQ(main->windowTitle().toStdString(), "Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System");

    boxes->answer_yes_no(false);
    QTest::mouseClick(dialogs[1]->delete_button1, Qt::LeftButton);
    testing::expect_boxes(boxes->shown,
                          {{BoxIcon::Warning, "Delete", "Are you sure you want to delete?", true}});
}

TEST_F(DeleteTest, YesDeletesTheRecordAndClosesTheDialog) {
    QTest::mouseClick(main->refresh_button, Qt::LeftButton);
    const auto listed = ui::table_view_texts(main->tree);

    const auto dialog = press_delete(" " + QString::number(first) + " ", true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_TRUE(dialog.isNull()) << "closed after the deletion";
    EXPECT_EQ(stored_ids(), std::vector<std::string>{std::to_string(second)});
    EXPECT_EQ(ui::table_view_texts(main->tree), listed) << "the day list keeps the record until Refresh";

    boxes->shown.clear();
    press_delete("+" + QString::number(second), true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_TRUE(stored_ids().empty());
}

TEST_F(DeleteTest, NoLeavesTheDialogAndTheRecord) {
    const auto dialog = press_delete(QString::number(first), false);
    testing::expect_boxes(boxes->shown, {kQuestion});
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->id_entry->text(), QString::number(first));
    EXPECT_EQ(stored_records().size(), 2u);
}

TEST_F(DeleteTest, AnIdThatMatchesNoRecordIsReportedAndTheDialogStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"999", "Record 999 was not found."}, {"0", "Record 0 was not found."}, {"-5", "Record -5 was not found."}};
    write_config(R"({"language": "en"})");
    for (const auto& [id, message] : cases) {
        SCOPED_TRACE(id);
        boxes->shown.clear();
        const auto dialog = press_delete(id, true);
        testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Delete", "Are you sure you want to delete?", true},
                                             {BoxIcon::Error, "Error", message}});
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(stored_records().size(), 2u);
}

TEST_F(DeleteTest, TheNotFoundTextFollowsTheLanguage) {
    const std::pair<const char*, const char*> cases[] = {{R"({"language": "pt"})", "O registro 999 não foi encontrado."},
                                                         {R"({"language": "es"})", "No se encontró el registro 999."}};
    for (const auto& [config, message] : cases) {
        SCOPED_TRACE(config);
        write_config(config);
        boxes->shown.clear();
        press_delete("999", true);
        ASSERT_EQ(boxes->shown.size(), 2u);
        EXPECT_EQ(boxes->shown[1].text.toStdString(), message);
    }
}

TEST_F(DeleteTest, TextThatIsNoWholeNumberIsRefusedAndKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"12.0", "Erro ao deletar: '12.0' is not a whole number"},
        {"abc", "Erro ao deletar: 'abc' is not a whole number"},
        {"12a", "Erro ao deletar: '12a' is not a whole number"},
        {"7.", "Erro ao deletar: '7.' is not a whole number"},
        {"", "Erro ao deletar: no id was typed"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        boxes->shown.clear();
        const auto dialog = press_delete(text, true);
        testing::expect_boxes(boxes->shown, {kQuestion, {BoxIcon::Error, "Error", message}});
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->id_entry->text().toStdString(), text);
    }
    EXPECT_EQ(stored_records().size(), 2u);
}

TEST_F(DeleteTest, ADatabaseFailureIsShownAndTheDialogStays) {
    database->execute("DROP TABLE requests");
    const auto dialog = press_delete("1", true);
    testing::expect_boxes(
        boxes->shown,
        {kQuestion,
         {BoxIcon::Error, "Error",
          QString::fromStdString("Erro ao deletar: 1146 (42S02): Table '" + database->schema() +
                                 ".requests' doesn't exist")}});
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace tarnvik::station
