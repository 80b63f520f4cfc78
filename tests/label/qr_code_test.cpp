#include "label_fixture.h"

namespace tarnvik::label::testing {
namespace {

TEST(EncodeQr, StationAddressIsVersionFiveAtTenPixelsAModule) {
    const RgbImage qr = encode_qr(kAddress);
    ASSERT_EQ(qr.width, 450);  // (37 + 2 × 4) × 10
    ASSERT_EQ(qr.height, 450);
    ASSERT_EQ(qr.rgb.size(), 450u * 450 * 3);

    // Every module is a uniform 10 × 10 block of pure black or white.
    for (int y = 0; y < 450; ++y) {
        for (int x = 0; x < 450; ++x) {
            const Pixel p = pixel_at(qr, x, y);
            ASSERT_TRUE(p == (Pixel{0, 0, 0}) || p == kWhite) << x << ", " << y;
            ASSERT_EQ(p, pixel_at(qr, x / 10 * 10, y / 10 * 10)) << x << ", " << y;
        }
    }
    // Quiet zone of 4 modules on every side.
    for (int i = 0; i < 450; ++i) {
        for (int d = 0; d < 40; ++d) {
            ASSERT_EQ(pixel_at(qr, i, d), kWhite);
            ASSERT_EQ(pixel_at(qr, i, 449 - d), kWhite);
            ASSERT_EQ(pixel_at(qr, d, i), kWhite);
            ASSERT_EQ(pixel_at(qr, 449 - d, i), kWhite);
        }
    }
    // The top-left finder: dark ring, light ring, dark centre.
    EXPECT_EQ(pixel_at(qr, 45, 45), (Pixel{0, 0, 0}));
    EXPECT_EQ(pixel_at(qr, 55, 55), kWhite);
    EXPECT_EQ(pixel_at(qr, 75, 75), (Pixel{0, 0, 0}));
}

TEST(EncodeQr, TakesTheSmallestVersion) {
    EXPECT_EQ(encode_qr("A").width, (21 + 8) * 10);
}

TEST(EncodeQr, RefusesWhatItCannotEncode) {
    for (const std::string& text : {std::string(), std::string(3000, 'a'), std::string("ab\0cd", 5)}) {
        EXPECT_THROW(encode_qr(text), LabelError) << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace tarnvik::label::testing
