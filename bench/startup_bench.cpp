// Start-up of the main window beside a bare WebKitGTK window (the engine's MiniBrowser) showing the
// same page: the web UI as built, served from loopback for the bare window. Each start gets an Xvfb
// server and a data folder of its own; rounds alternate between the two programs so that a busy
// machine slows both alike.
//
// First paint: the time from the program's start until a row across the window shows the page's own
// colours (neither the X root, an empty view nor the window's background) over most of its width,
// read from the X server every 2 ms. UI shown: from the start until sampled rows across the window
// hold more than one background (the UI's text and controls).
// Idle memory: after a settling time, the resident and proportional set sizes of the program's
// process tree, web and network processes included.
//
//   startup_bench <orvane-desktop> <ui-dist folder> [rounds, default 5] [settle seconds, default 8]
//                 [bare browser, default the engine's MiniBrowser]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Before the page paints, the row shows the root window (black), the empty view (white) or the
// window's own background (the GTK theme's grey); the UI paints its own background over all of them.
constexpr unsigned long gtk_window_background = 0xf6f5f4;
constexpr int probe_row = 420;  // below any toolbar, inside both windows
constexpr int probe_width = 1000;
constexpr double painted_share = 0.5;
constexpr auto paint_deadline = std::chrono::seconds(20);

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (keep_fd >= 0) dup2(keep_fd, 3);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void stop(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Xserver {
    pid_t pid = -1;
    std::string display;
};

Xserver start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    Xserver x;
    x.pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, {},
                  fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "startup_bench: Xvfb gave no display\n");
        std::exit(1);
    }
    x.display = ":" + number;
    return x;
}

// Every process under `root`, itself included: each thread lists the children it started.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(all[i]) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            pid_t child;
            while (children >> child) all.push_back(child);
        }
    }
    return all;
}

// Kilobytes of a "Name:   123 kB" line of a /proc file.
long field_kb(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return 0;
}

struct Memory {
    long rss_kb = 0;
    long pss_kb = 0;
    std::size_t processes = 0;
    double rss_mb() const { return static_cast<double>(rss_kb) / 1024.0; }
    double pss_mb() const { return static_cast<double>(pss_kb) / 1024.0; }
};

Memory tree_memory(pid_t root) {
    Memory m;
    for (const pid_t pid : process_tree(root)) {
        const std::string dir = "/proc/" + std::to_string(pid);
        m.rss_kb += field_kb(dir + "/status", "VmRSS:");
        m.pss_kb += field_kb(dir + "/smaps_rollup", "Pss:");
        ++m.processes;
    }
    return m;
}

bool painted(Display* display) {
    XImage* row = XGetImage(display, DefaultRootWindow(display), 0, probe_row, probe_width, 1, AllPlanes, ZPixmap);
    if (row == nullptr) return false;
    int hits = 0;
    for (int x = 0; x < probe_width; ++x) {
        const unsigned long pixel = XGetPixel(row, x, 0) & 0xffffff;
        hits += pixel != 0x000000 && pixel != 0xffffff && pixel != gtk_window_background ? 1 : 0;
    }
    XDestroyImage(row);
    return hits >= static_cast<int>(probe_width * painted_share);
}

// Whether the window shows more than a background: sampled rows where at least 1% of the pixels
// differ from the rows' most common colour (text, borders and controls of the UI).
bool shows_content(Display* display) {
    constexpr int first_row = 100, last_row = 760, step = 60;
    std::vector<unsigned long> pixels;
    for (int y = first_row; y <= last_row; y += step) {
        XImage* row = XGetImage(display, DefaultRootWindow(display), 0, y, probe_width, 1, AllPlanes, ZPixmap);
        if (row == nullptr) return false;
        for (int x = 0; x < probe_width; ++x) pixels.push_back(XGetPixel(row, x, 0) & 0xffffff);
        XDestroyImage(row);
    }
    std::vector<unsigned long> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    unsigned long common = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        if (j - i > best) {
            best = j - i;
            common = sorted[i];
        }
        i = j;
    }
    std::size_t other = 0;
    for (const unsigned long p : pixels) {
        other += p != common && p != 0x000000 && p != 0xffffff && p != gtk_window_background ? 1 : 0;
    }
    return other * 100 >= pixels.size();
}

struct Run {
    std::optional<double> paint_ms;
    std::optional<double> content_ms;
    Memory memory;
};

Run measure(const std::vector<std::string>& argv, int settle_s) {
    const Xserver x = start_xvfb();
    Display* display = nullptr;
    for (int i = 0; i < 200 && display == nullptr; ++i) {
        display = XOpenDisplay(x.display.c_str());
        if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: cannot open %s\n", x.display.c_str());
        std::exit(1);
    }
    char home_template[] = "/tmp/orvane-startup-XXXXXX";
    const std::string home = mkdtemp(home_template);
    const std::vector<std::string> env = {"DISPLAY=" + x.display,
                                          "HOME=" + home,
                                          "XDG_DATA_HOME=" + home + "/data",
                                          "XDG_CONFIG_HOME=" + home + "/config",
                                          "XDG_CACHE_HOME=" + home + "/cache",
                                          "NO_AT_BRIDGE=1"};
    Run run;
    const auto start = Clock::now();
    const pid_t app = spawn(argv, env);
    while (Clock::now() - start < paint_deadline) {
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!run.paint_ms && painted(display)) run.paint_ms = at;
        if (run.paint_ms && shows_content(display)) {
            run.content_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // With STARTUP_BENCH_DEBUG set, what the screen showed when the paint was seen (or given up on).
    if (std::getenv("STARTUP_BENCH_DEBUG") != nullptr) {
        for (int y = 0; y < 1000; y += 50) {
            XImage* row = XGetImage(display, DefaultRootWindow(display), 0, y, 1600, 1, AllPlanes, ZPixmap);
            std::printf("y %4d:", y);
            for (int x = 0; x < 1600; x += 100) std::printf(" %06lx", XGetPixel(row, x, 0) & 0xffffff);
            std::printf("\n");
            XDestroyImage(row);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    run.memory = tree_memory(app);
    stop(app);
    XCloseDisplay(display);
    stop(x.pid);
    std::error_code ec;
    fs::remove_all(home, ec);
    return run;
}

// A loopback server for the built UI: python's, on a port the kernel picks.
struct PageServer {
    pid_t pid = -1;
    int port = 0;
};

PageServer serve(const std::string& folder) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "startup_bench: no loopback port\n");
        std::exit(1);
    }
    PageServer s;
    s.port = ntohs(addr.sin_port);
    close(probe);
    s.pid = spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder,
                   std::to_string(s.port)},
                  {});
    for (int i = 0; i < 200; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        const bool up = connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(c);
        if (up) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::fprintf(stderr, "startup_bench: the page server did not start\n");
    std::exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> paint_ms, content_ms, rss_mb, pss_mb;
    int missed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: startup_bench <orvane-desktop> <ui-dist folder> [rounds] [settle s] [bare browser]\n");
        return 2;
    }
    const std::string desktop = fs::absolute(argv[1]);
    const std::string dist = fs::absolute(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int settle = argc > 4 ? std::atoi(argv[4]) : 8;
    const std::string bare = argc > 5 ? argv[5] : "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
    signal(SIGPIPE, SIG_IGN);

    const PageServer server = serve(dist);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/index.html";
    std::vector<Series> series = {{"bare WebKitGTK window", {bare, url}, {}, {}, {}, {}, 0},
                                  {"orvane main window", {desktop}, {}, {}, {}, {}, 0}};
    for (int r = 0; r < rounds; ++r) {
        for (Series& s : series) {
            const Run run = measure(s.argv, settle);
            if (run.paint_ms && run.content_ms) {
                s.paint_ms.push_back(*run.paint_ms);
                s.content_ms.push_back(*run.content_ms);
            } else {
                ++s.missed;
            }
            s.rss_mb.push_back(run.memory.rss_mb());
            s.pss_mb.push_back(run.memory.pss_mb());
            std::printf(
                "round %d  %-22s first paint %7.1f ms  UI shown %7.1f ms  RSS %6.1f MB  PSS %6.1f MB  (%zu processes)\n",
                r + 1, s.name.c_str(), run.paint_ms.value_or(-1), run.content_ms.value_or(-1), run.memory.rss_mb(),
                run.memory.pss_mb(), run.memory.processes);
            std::fflush(stdout);
        }
    }
    stop(server.pid);
    std::printf("\nmedians over %d rounds, idle memory %d s after the start\n", rounds, settle);
    for (const Series& s : series) {
        std::printf("%-22s first paint %7.1f ms  UI shown %7.1f ms  RSS %6.1f MB  PSS %6.1f MB%s\n", s.name.c_str(),
                    median(s.paint_ms), median(s.content_ms), median(s.rss_mb), median(s.pss_mb),
                    s.missed ? "  (some starts never painted)" : "");
    }
    const Series& b = series[0];
    const Series& o = series[1];
    std::printf("ratio orvane / bare: first paint %.2f  UI shown %.2f  RSS %.2f  PSS %.2f\n",
                median(o.paint_ms) / median(b.paint_ms), median(o.content_ms) / median(b.content_ms),
                median(o.rss_mb) / median(b.rss_mb), median(o.pss_mb) / median(b.pss_mb));
    return 0;
}
