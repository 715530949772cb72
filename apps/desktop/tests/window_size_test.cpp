// The main window's remembered size as the file holds it: a size the window cannot take, or a file
// spoilt by hand, gives the default size instead of a window that is off or unusable.
#include <gtest/gtest.h>

#include "app/window_size.h"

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

}  // namespace
}  // namespace orvane::app
