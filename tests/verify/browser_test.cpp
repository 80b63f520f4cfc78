/*
 * Opens the verification page in headless Chromium twice. The first run stores fields that hold
 * markup and a script, then checks that they reach the loaded DOM only as escaped text and that
 * none of them ran. The second run takes a 375-dot-wide screenshot of each page a visitor can get
 * and checks that the card's border sits 20 px inside each edge, with nothing drawn in the
 * margins. Both tests skip when the browser is missing. Each test builds its own database and
 * serving service, so they share no state.
 */
#include "tests/verify/chromium.h"
#include "tests/verify/verify_fixture.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarnvik::verify {
namespace {

TEST(VerificationPageInABrowser, StoredScriptsShowAsTextAndDoNotRun) {
    if (!test::chromium_installed()) GTEST_SKIP() << "chromium is not installed: the page was not opened in a browser";
    test::TestDatabase database;
    // Creates the table here so that the ALTER below has a weight column to widen.
    database.execute(db::schema::CREATE_REQUESTS);
    // The weight column holds 32 characters; this script needs more to show its effect.
    database.execute("ALTER TABLE requests MODIFY weight VARCHAR(200) NOT NULL");
    // If it ran, this script would set the title to "ran" and append a paragraph with id
    // "injected"; the title check and the injected check below each look for one of these effects.
    const std::string script =
        "<script>document.title='ran';document.body.append(Object.assign("
        "document.createElement('p'),{id:'injected'}))</script>";
    const std::string token = "3f9e2d1c-7b6a-4c5d-8e9f-0a1b2c3d4e5f";
    // The user and batch values would each create an element if they were parsed as markup, which
    // the searches for "<svg" and "<b id" would then find.
    test::store_record(database, {.token = token,
                                  .user = std::string("<svg onload=document.title=1>"),
                                  .batch = "<b id=\"bold\">L-1</b>",
                                  .weight = script});
    test::ServingService serving;

    const std::string dom = test::dom_after_load(serving.service.address() + "/request/" + token);
    // This guard gives the negative checks below their meaning: an empty dump or an error page
    // would pass every "not found" check.
    ASSERT_NE(dom.find("<h1>Verificação de Pesagem</h1>"), std::string::npos) << "the page did not load:\n" << dom;
    EXPECT_NE(dom.find("<title>Verificação de Pesagem</title>"), std::string::npos) << "no script changed the title";
    EXPECT_EQ(dom.find("id=\"injected\""), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<svg"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<b id"), std::string::npos) << dom;
    // The stored texts are there, as text.
    EXPECT_NE(dom.find("<strong>Peso:</strong> &lt;script&gt;document.title='ran';"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<strong>Usuário:</strong> &lt;svg onload=document.title=1&gt;"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<strong>Lote:</strong> &lt;b id=\"bold\"&gt;L-1&lt;/b&gt;"), std::string::npos) << dom;
}

// Any pixel with a lightness of 250 or more counts as background; anything darker counts as a
// mark.
bool is_white(const QImage& image, int x, int y) { return image.pixelColor(x, y).lightness() >= 250; }

// At a phone's width the page's own style still applies under the content policy
// (the card's border sits 20 px in from each edge) and nothing runs off the screen.
TEST(VerificationPageInABrowser, AtAPhonesWidthTheCardFitsTheScreen) {
    if (!test::chromium_installed()) GTEST_SKIP() << "chromium is not installed: the page was not opened in a browser";
    test::TestDatabase database;
    const std::string token = "c2a1b0f9-8e7d-4c6b-a5f4-e3d2c1b0a987";
    test::store_record(database, {.token = token, .user = std::string("op-marta"), .batch = "L-2024-031"});
    // The three paths cover a stored record, a withdrawn one and a token never issued, so that
    // each kind of page is measured.
    test::withdraw_record(database, {.token = "withdrawn-token", .batch = "L-2024-007"}, "2024-03-10 08:30:00");
    test::ServingService serving;
    // The process id in the folder name keeps concurrent runs from writing to the same file.
    const auto folder = std::filesystem::temp_directory_path() / ("tarnvik-phone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    for (const std::string& path : {"/request/" + token, std::string("/request/withdrawn-token"),
                                   std::string("/request/never-issued")}) {
        SCOPED_TRACE(path);
        constexpr int WIDTH = 375;
        const std::string png = (folder / "phone.png").string();
        // The width check confirms the image is one dot per CSS pixel, since the margins below are
        // measured in dots.
        ASSERT_TRUE(test::screenshot(serving.service.address() + path, WIDTH, 667, png));
        const QImage shot(QString::fromStdString(png));
        ASSERT_EQ(shot.width(), WIDTH);

        // The row through the card's heading: its first and last marks are the border.
        const int row = 40;
        // Both values stay -1 when the whole row is white, which makes both border checks fail.
        int left = -1, right = -1;
        for (int x = 0; x < WIDTH; ++x) {
            if (is_white(shot, x, row)) continue;
            if (left < 0) left = x;
            right = x;
        }
        // With WIDTH 375, the right border is expected at 375 - 1 - 20 = 354, give or take 2 dots.
        EXPECT_NEAR(left, 20, 2) << "the card's left border";
        EXPECT_NEAR(right, WIDTH - 1 - 20, 2) << "the card's right border";
        // Nothing is drawn beyond the card but its soft shadow.
        for (int y = 0; y < shot.height(); ++y)
            for (int x : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, WIDTH - 11, WIDTH - 1})
                ASSERT_TRUE(is_white(shot, x, y)) << "a mark at " << x << "," << y << ", outside the card and its margin";
    }
    // This line is reached only when every ASSERT in the loop has passed.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnvik::verify
