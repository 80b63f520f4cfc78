// Draws the verification page through headless Chromium into <folder>:
// verify-phone.png (a record at a phone's width) and verify-withdrawn.png (a
// weighing deleted at the station). Runs against the test database instance:
//   verify_page_screenshots docs
#include "tests/verify/chromium.h"
#include "tests/verify/verify_fixture.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace tarnvik;
    // The output folder is the first argument; when none is given, the images are written to the
    // current directory.
    const std::string folder = argc > 1 ? argv[1] : ".";
    // Without the browser no image can be drawn, so the program stops with status 1 before it sets
    // up any database.
    if (!test::chromium_installed()) {
        std::cerr << "chromium is not installed\n";
        return 1;
    }
    try {
        test::TestDatabase database;
        // The first token keeps its stored record and so answers the found page. The second token
        // ends with only a logged deletion, so it answers the withdrawn page.
        test::store_record(database, {.token = "7f3c9a10-52b4-4e8d-9c61-0d2e4f6a8b13",
                                      .user = std::string("op-marta"),
                                      .batch = "L-2024-031",
                                      .weight = "12,5",
                                      .amount = 24});
        test::withdraw_record(database,
                              {.token = "1e5d7c3b-9a28-4f60-b4d1-7c8e2a6f0b35", .batch = "L-2024-031", .amount = 24},
                              "2024-03-11 16:42:05");
        test::ServingService serving;
        const std::string address = serving.service.address();
        // Sizes are in pixels, and 375 by 667 is a phone's screen. The second shot is taken even
        // when the first fails, because &= does not short-circuit. The status is 1 if either image
        // was not written.
        bool ok = test::screenshot(address + "/request/7f3c9a10-52b4-4e8d-9c61-0d2e4f6a8b13", 375, 667,
                                   folder + "/verify-phone.png");
        ok &= test::screenshot(address + "/request/1e5d7c3b-9a28-4f60-b4d1-7c8e2a6f0b35", 760, 230,
                               folder + "/verify-withdrawn.png");
        if (!ok) std::cerr << "a screenshot was not written\n";
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        // Any failure while setting up the database or the service ends here and gives exit status
        // 1.
        std::cerr << error.what() << '\n';
        return 1;
    }
}
