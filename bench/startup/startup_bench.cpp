// Start-up to the phone page painted: the program against a minimal WebKitGTK
// program that opens a window of the same size and paints a static page (the
// web engine's own start is the floor). Both run alternately on one private
// X display (Xvfb, compositor, tray), each in a fresh home; a run is timed
// from the spawn to the moment the screen shows the page: a window with the
// phone's title, at least a third of it white and its dark logo drawn.
//
// startup_bench [runs] [--program PATH] [--minimal PATH] [--also NAME=PATH]
// --also adds another build of the program to the rotation (an earlier one,
// to compare before and after a change in the same run).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace orvane::test;

struct Contender {
    const char* name;
    std::string program;
    std::vector<double> ms;
};

// The program in a process group of its own, with its own home.
pid_t spawn(const std::string& program, const fs::path& home) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    fs::create_directories(home / "data");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    if (freopen((home / "output.txt").c_str(), "w", stdout) && freopen((home / "output.txt").c_str(), "a", stderr)) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
}

// The window's pixels show the page: a third white, the logo's dark square.
bool shows_page(Display* d, const orvane::test::XGeometry& g) {
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    const int x = std::clamp(g.x, 0, sw), y = std::clamp(g.y, 0, sh);
    const int w = std::clamp(g.width, 0, sw - x), h = std::clamp(g.height, 0, sh - y);
    if (w < 100 || h < 100) return false;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return false;
    long white = 0, dark = 0;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            const int r = int(p >> 16) & 255, gr = int(p >> 8) & 255, b = int(p) & 255;
            white += r > 247 && gr > 247 && b > 247;
            dark += (r * 299 + gr * 587 + b * 114) / 1000 < 40;
        }
    XDestroyImage(image);
    return white > long(w) * h / 3 && dark > 2000;
}

// Milliseconds from the spawn to the page on the screen; none when it did
// not show within the limit.
std::optional<double> run_once(Contender& c, XProbe& probe, Display* d, const fs::path& home) {
    const auto t0 = Clock::now();
    const pid_t pid = spawn(c.program, home);
    if (pid < 0) return std::nullopt;
    std::optional<double> took;
    const auto limit = t0 + std::chrono::seconds(60);
    while (Clock::now() < limit) {
        unsigned long w = probe.find_toplevel("奥凡");
        auto g = w ? probe.geometry(w) : std::nullopt;
        if (g && g->viewable && shows_page(d, *g)) {
            took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Gone from the screen before the next run starts.
    poll_until([&] { return probe.find_toplevel("奥凡") == 0; }, std::chrono::seconds(30));
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<Contender> all{{"orvane", ORVANE_STARTUP_PROGRAM, {}}, {"minimal web view", ORVANE_STARTUP_MINIMAL, {}}};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) all[0].program = argv[++i];
        else if (a == "--minimal" && i + 1 < argc) all[1].program = argv[++i];
        else if (a == "--also" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
            const std::string v = argv[++i];
            names.push_back(v.substr(0, v.find('=')));
            all.push_back({nullptr, v.substr(v.find('=') + 1), {}});
        }
        else if (a.find_first_not_of("0123456789") == std::string::npos && std::atoi(a.c_str()) > 0) runs = std::atoi(a.c_str());
        else {
            std::fprintf(stderr, "usage: startup_bench [runs] [--program PATH] [--minimal PATH] [--also NAME=PATH]\n");
            return 2;
        }
    }

    for (std::size_t k = 2; k < all.size(); ++k) all[k].name = names[k - 2].c_str();
    XSession session;
    if (auto failed = session.start(1280, 800); !failed.empty()) {
        std::fprintf(stderr, "startup_bench: %s\n", failed.c_str());
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    XProbe probe;
    if (!d || !probe.ok()) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    char dir_template[] = "/tmp/orvane-startup-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;

    const std::string load_before = load_average();
    std::printf("start-up to the phone page painted, %d runs each, alternated (%u cores)\n", runs,
                std::thread::hardware_concurrency());
    std::printf("  %-4s %-18s %10s\n", "run", "program", "ms");
    bool failed = false;
    for (int i = 0; i < runs; ++i) {
        // Each round starts with the next contender, so none always goes first.
        for (std::size_t k = 0; k < all.size(); ++k) {
            Contender* c = &all[(k + std::size_t(i)) % all.size()];
            const fs::path home = fs::path(dir) / (std::to_string(i) + "-" + std::to_string(c - all.data()));
            auto took = run_once(*c, probe, d, home);
            if (!took) {
                std::printf("  %-4d %-18s %10s\n", i + 1, c->name, "no page");
                failed = true;
                continue;
            }
            c->ms.push_back(*took);
            std::printf("  %-4d %-18s %10.0f\n", i + 1, c->name, *took);
            std::fflush(stdout);
        }
    }
    const double floor = median(all[1].ms);
    std::printf("median: %s %.0f ms\n", all[1].name, floor);
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (k == 1) continue;
        const double m = median(all[k].ms);
        std::printf("median: %s %.0f ms, ratio %.2f to the minimal web view (target <= 1.10)\n", all[k].name, m,
                    floor > 0 ? m / floor : 0);
    }
    std::printf("load average: %s before, %s after\n", load_before.c_str(), load_average().c_str());
    XCloseDisplay(d);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed ? 1 : 0;
}
