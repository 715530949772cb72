#include "shell/work_area.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "base/logging.h"

namespace orvane::shell {
namespace {

auto log() { return base::log::logger("shell"); }

// The widest title bar and borders a window manager is taken to draw round a window, on either axis.
constexpr double most_frame_edge = 200;
// How long the window manager's framing and placing of a new window, and its answer to a fit, are
// taken to last.
constexpr auto settling_time = std::chrono::seconds(2);

// "WxH at X,Y", for the log.
std::string describe(double x, double y, double width, double height) {
    const auto n = [](double v) { return std::to_string(std::lround(v)); };
    return n(width) + "x" + n(height) + " at " + n(x) + "," + n(y);
}

// What one look at the window found.
enum class Fit { Unknown, Fitted, Inside };

// Fits the window when it can tell where it is.
Fit fit_once(Window& window, LogicalSize min) {
    const auto placement = window.placement();
    if (!placement) return Fit::Unknown;
    const auto& frame = placement->frame;
    const auto content = LogicalSize{static_cast<int>(std::lround(placement->content.width)),
                                     static_cast<int>(std::lround(placement->content.height))};
    const auto place = fit_into_work_area(frame, content, placement->work_area, min);
    if (!place) return Fit::Unknown;
    if (*place == WindowPlace{frame.x, frame.y, content}) return Fit::Inside;
    log()->info("the window did not fit the screen's work area; fitted{}",
                base::log::fields({{"from", describe(frame.x, frame.y, content.width, content.height)},
                                   {"to", describe(place->x, place->y, place->size.width, place->size.height)},
                                   {"work_area", describe(placement->work_area.x, placement->work_area.y,
                                                          placement->work_area.width, placement->work_area.height)}}));
    if (place->size != content) window.resize_to(place->size.width, place->size.height);
    if (place->x != frame.x || place->y != frame.y) window.move_to(place->x, place->y);
    return Fit::Fitted;
}

}  // namespace

std::optional<WindowPlace> fit_into_work_area(const Bounds& frame, LogicalSize content, const Bounds& work,
                                              LogicalSize min) {
    WindowPlace place{frame.x, frame.y, content};
    if (!(work.width > 0) || !(work.height > 0)) return std::nullopt;
    // What the window manager adds round the content keeps its size.
    const auto edge_x = std::max(0.0, frame.width - content.width),
               edge_y = std::max(0.0, frame.height - content.height);
    // A frame is a title bar and borders: more than that is a frame read before it caught up with a
    // resize of the content, and tells nothing yet.
    if (edge_x > most_frame_edge || edge_y > most_frame_edge) return std::nullopt;
    const auto side = [](int wanted, double room, int least) {
        return std::max(least, std::min(wanted, static_cast<int>(std::floor(room))));
    };
    place.size = {side(content.width, work.width - edge_x, min.width),
                  side(content.height, work.height - edge_y, min.height)};
    // Into the area from whichever side it stuck out of; the top left wins when it cannot fit at all.
    const auto into = [](double at, double length, double start, double room) {
        return std::max(start, std::min(at, start + room - length));
    };
    place.x = into(frame.x, place.size.width + edge_x, work.x, work.width);
    place.y = into(frame.y, place.size.height + edge_y, work.y, work.height);
    return place;
}

WindowPlace new_window_place(const Bounds& opener, LogicalSize size, const Bounds& work, LogicalSize min) {
    const double offset = new_window_offset;
    if (!(work.width > 0) || !(work.height > 0)) return {opener.x + offset, opener.y + offset, size};
    // The frame's height beside the content: the new window is framed only once it shows.
    const double frame = new_window_frame_allowance;
    // Room for the offset on each axis, so the new window never has to cover its opener's corner.
    const auto side = [](int wanted, double room, int least) {
        return std::max(least, std::min(wanted, static_cast<int>(std::floor(room))));
    };
    const LogicalSize fitted{side(size.width, work.width - offset, min.width),
                             side(size.height, work.height - offset - frame, min.height)};
    // Ahead of the opener, else behind it where that stands further off once kept inside the area.
    const auto along = [offset](double from, double length, double start, double room) {
        const auto inside = [&](double at) { return std::max(start, std::min(at, start + room - length)); };
        const double ahead = inside(from + offset), behind = inside(from - offset);
        return std::abs(ahead - from) >= offset || std::abs(ahead - from) >= std::abs(behind - from) ? ahead : behind;
    };
    return {along(opener.x, fitted.width, work.x, work.width),
            along(opener.y, fitted.height + frame, work.y, work.height), fitted};
}

void keep_inside_work_area(Window& window, LogicalSize min) {
    // The window manager frames and places a new window over several events, and a busy machine can
    // hand over a reading taken halfway (not framed yet, or a frame still of the old size), or frame
    // the window only after a fit: it is looked at again at each move and resize until the window has
    // been left alone for a moment, since it showed or since the last fit. A move after that is the
    // user's own.
    using clock = std::chrono::steady_clock;
    struct Fitting {
        std::optional<clock::time_point> since;
        bool done = false;
    };
    auto fitting = std::make_shared<Fitting>();
    const auto look = [w = &window, min](Fitting& f) {
        const Fit fit = fit_once(*w, min);
        if (fit == Fit::Fitted || (fit == Fit::Inside && !f.since)) f.since = clock::now();
    };
    look(*fitting);
    window.add_event_listener([fitting, look](const WindowEvent& event) {
        if (fitting->done || event.kind == WindowEvent::Kind::Destroyed) return;
        if (event.kind == WindowEvent::Kind::Shown && !fitting->since) fitting->since = clock::now();
        if (fitting->since && clock::now() - *fitting->since > settling_time) {
            fitting->done = true;
            return;
        }
        look(*fitting);
    });
}

}  // namespace orvane::shell
