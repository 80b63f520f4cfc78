#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnvik::verify {
namespace {

bool chromium_installed() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// The page as headless Chromium holds it once loaded and its scripts have run.
std::string dom_after_load(const std::string& address) {
    namespace fs = std::filesystem;
    std::string profile = (fs::temp_directory_path() / "tarnvik-chromium-XXXXXX").string();
    if (!::mkdtemp(profile.data())) throw std::runtime_error("cannot make a browser profile folder");
    const std::string command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync --no-proxy-server "
        "--user-data-dir='" + profile + "' --dump-dom '" + address + "' 2>/dev/null";
    std::string dom;
    if (FILE* output = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, output)) > 0) dom.append(buffer, read);
        ::pclose(output);
    }
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    return dom;
}

TEST(VerificationPageInABrowser, StoredScriptsShowAsTextAndDoNotRun) {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed: the page was not opened in a browser";
    test::TestDatabase database;
    database.execute(db::schema::CREATE_REQUESTS);
    // The weight column holds 32 characters; this script needs more to show its effect.
    database.execute("ALTER TABLE requests MODIFY weight VARCHAR(200) NOT NULL");
    const std::string script =
        "<script>document.title='ran';document.body.append(Object.assign("
        "document.createElement('p'),{id:'injected'}))</script>";
    const std::string token = "3f9e2d1c-7b6a-4c5d-8e9f-0a1b2c3d4e5f";
    test::store_record(database, {.token = token,
                                  .user = std::string("<svg onload=document.title=1>"),
                                  .batch = "<b id=\"bold\">L-1</b>",
                                  .weight = script});
    test::ServingService serving;

    const std::string dom = dom_after_load(serving.service.address() + "/request/" + token);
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

}  // namespace
}  // namespace tarnvik::verify
