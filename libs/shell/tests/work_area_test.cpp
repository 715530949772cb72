// Where a window goes to lie whole inside a screen's work area.
#include "shell/work_area.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(WorkArea, AWindowMovesAndShrinksOnlyAsFarAsTheWorkAreaAsks) {
    const LogicalSize min{800, 500};
    // 1400 x 900 with a 40 px panel at the top; the window manager adds 2 px at the sides, 25 at the top.
    const Bounds area{0, 40, 1400, 860};
    const struct {
        const char* what;
        Bounds frame, work;
        LogicalSize content;
        WindowPlace place;
        bool tells = true;  // false: the reading tells nothing, and the window stays as it is
    } cases[] = {
        {"fits: stays as it is", {100, 100, 1002, 725}, area, {1000, 700}, {100, 100, {1000, 700}}},
        {"saved on a bigger screen", {0, 40, 1922, 1105}, area, {1920, 1080}, {0, 40, {1398, 835}}},
        {"as big as the screen, under the panel", {0, 40, 1402, 925}, area, {1400, 900}, {0, 40, {1398, 835}}},
        {"off the right edge", {1000, 100, 1002, 725}, area, {1000, 700}, {398, 100, {1000, 700}}},
        {"under the panel", {50, 0, 1002, 725}, area, {1000, 700}, {50, 40, {1000, 700}}},
        {"off the bottom", {50, 500, 1002, 725}, area, {1000, 700}, {50, 175, {1000, 700}}},
        {"where a monitor that is gone was", {-3000, -2000, 1002, 725}, area, {1000, 700}, {0, 40, {1000, 700}}},
        {"on a second monitor", {100, 100, 1002, 725}, {1920, 0, 1280, 1024}, {1000, 700}, {1920, 100, {1000, 700}}},
        {"an area smaller than the window can be",
         {10, 10, 1002, 725},
         {0, 0, 640, 480},
         {1000, 700},
         {0, 0, {800, 500}}},
        {"no area known", {10, 10, 1002, 725}, {0, 0, 0, 0}, {1000, 700}, {}, false},
        // Seen on a busy machine: the manager had shrunk the content, and the frame was still the old size.
        {"a frame not caught up with its content", {0, 0, 1920, 1080}, area, {1398, 835}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto place = fit_into_work_area(c.frame, c.content, c.work, min);
        ASSERT_EQ(place.has_value(), c.tells);
        if (!place) continue;
        EXPECT_EQ(place->x, c.place.x);
        EXPECT_EQ(place->y, c.place.y);
        EXPECT_EQ(place->size, c.place.size) << place->size.width << "x" << place->size.height;
    }
}

// A new window stands a title bar's height off its opener, whole on the screen, whatever the opener does.
TEST(WorkArea, ANewWindowStandsOffItsOpenerInsideTheWorkArea) {
    const LogicalSize min{100, 100};
    const Bounds screen{0, 0, 1600, 1000};
    const struct {
        const char* what;
        Bounds opener, work;
        LogicalSize size;
        WindowPlace place;
    } cases[] = {
        {"right and down", {200, 100, 1200, 800}, screen, {1200, 800}, {232, 132, {1200, 800}}},
        {"a smaller size the page asked for", {200, 100, 1200, 800}, screen, {500, 400}, {232, 132, {500, 400}}},
        {"an opener as big as the screen: a little smaller",
         {0, 0, 1600, 1000},
         screen,
         {1600, 1000},
         {32, 32, {1568, 936}}},
        {"an opener at the bottom right: left and up", {700, 500, 900, 468}, screen, {900, 468}, {668, 468, {900, 468}}},
        {"under a panel, on a second monitor",
         {1700, 60, 800, 600},
         {1600, 40, 1280, 984},
         {800, 600},
         {1732, 92, {800, 600}}},
        {"an opener partly off the screen", {-100, -50, 800, 600}, screen, {800, 600}, {0, 0, {800, 600}}},
        {"a size bigger than the screen", {10, 10, 800, 600}, screen, {4000, 3000}, {32, 32, {1568, 936}}},
        {"no area known: offset only", {10, 10, 800, 600}, {0, 0, 0, 0}, {800, 600}, {42, 42, {800, 600}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowPlace place = new_window_place(c.opener, c.size, c.work, min);
        EXPECT_EQ(place.x, c.place.x);
        EXPECT_EQ(place.y, c.place.y);
        EXPECT_EQ(place.size, c.place.size) << place.size.width << "x" << place.size.height;
    }
}

}  // namespace
}  // namespace orvane::shell
