// The main window's remembered size as the file holds it: a size the window cannot take, or a file
// spoilt by hand, gives the default size instead of a window that is off or unusable. And where a
// window goes to lie whole inside a screen's work area.
#include <gtest/gtest.h>

#include "app/window_size.h"
#include "shell/app.h"

namespace orvane::app {
namespace {

TEST(WindowSize, ReadsBackWhatItWritesAndRefusesWhatNoWindowCanBe) {
    const WindowSize min{800, 500};
    EXPECT_EQ(parse_window_size(window_size_json({1000, 700}), min), (WindowSize{1000, 700}));
    const struct {
        const char* text;
    } refused[] = {
        {R"({"width": 799, "height": 700})"},     // below the window's minimum
        {R"({"width": 1000, "height": 20000})"},  // no screen is that tall
        {R"({"width": 1000.5, "height": 700})"},
        {R"({"width": "1000", "height": 700})"},
        {R"({"width": 1000})"},
        {R"([1000, 700])"},
        {R"({"width": 1000, "height": 700, "width": 900})"},
        {"{"},
        {""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_window_size(c.text, min), std::nullopt);
    }
}

TEST(WindowSize, AWindowMovesAndShrinksOnlyAsFarAsTheWorkAreaAsks) {
    const WindowSize min{800, 500};
    // 1400 x 900 with a 40 px panel at the top; the window manager adds 2 px at the sides, 25 at the top.
    const shell::Bounds area{0, 40, 1400, 860};
    const struct {
        const char* what;
        shell::Bounds frame, work;
        WindowSize content;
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

}  // namespace
}  // namespace orvane::app
