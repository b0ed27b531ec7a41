#include "qtsupport/WindowFit.h"

#include <gtest/gtest.h>

namespace {

// Where a window goes: as it is where the screen has room, otherwise onto
// the screen's available area, shrunk where it is larger. The viewer opens
// at 1064 x 757, the wizard at 839 x 700.
TEST(WindowFit, TheWindowLiesOnTheAvailableArea) {
    const QMargins title(0, 20, 0, 0);
    const struct {
        const char* what;
        QRect client;
        QMargins frame;
        QRect available;
        QRect fitted;
    } cases[] = {
        {"room", {0, 20, 1064, 757}, title, {0, 0, 1280, 1024}, {0, 20, 1064, 757}},
        {"just room", {100, 20, 1064, 757}, title, {0, 0, 1280, 800}, {100, 20, 1064, 757}},
        {"1024 x 768", {0, 20, 1064, 757}, title, {0, 0, 1024, 768}, {0, 20, 1024, 748}},
        {"past the corner", {900, 700, 1064, 757}, title, {0, 0, 1280, 1024}, {216, 267, 1064, 757}},
        {"panels left and on top", {0, 0, 1064, 757}, title, {50, 30, 1230, 994}, {50, 50, 1064, 757}},
        {"stored larger", {-300, -200, 3000, 2000}, {4, 24, 4, 4}, {0, 0, 1024, 768}, {4, 24, 1016, 740}},
        {"second screen", {1500, 100, 1064, 757}, title, {1280, 0, 1024, 768}, {1280, 20, 1024, 748}},
        {"the wizard with room", {200, 100, 839, 700}, title, {0, 0, 1280, 1024}, {200, 100, 839, 700}},
        {"the wizard with just room", {0, 20, 839, 700}, title, {0, 0, 1024, 720}, {0, 20, 839, 700}},
        {"the wizard on 800 x 600", {0, 0, 839, 700}, {0, 25, 0, 0}, {0, 0, 800, 600}, {0, 25, 800, 575}},
        {"the wizard above a panel", {0, 0, 839, 700}, {4, 24, 4, 4}, {0, 0, 800, 560}, {4, 24, 792, 532}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qtsupport::fittedWindowGeometry(c.client, c.frame, c.available), c.fitted) << c.what;
}

}  // namespace
