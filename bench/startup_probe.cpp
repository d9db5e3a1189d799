// Starts a program and reports, in milliseconds from just before its exec, when its window was
// mapped and when a band of that window first showed text of a given colour on a given
// background. Driven by X events (map notifications on the root window, damage reports on the
// program's window), so it reads the screen only after the program drew something and adds no
// polling load of its own. Used by bench/startup_bench.sh.
//
//   larkspin_startup_probe [--band X,Y,W,H] [--text RRGGBB] [--bg RRGGBB] [--timeout S] -- PROGRAM ARGS...
//
// The band is in the window's own coordinates; a negative Y counts from the window's bottom edge.
// Text counts when at least 20 pixels are within 16 of the colour in each channel (glyph cores
// of antialiased text); with --bg, a quarter of the band must also be that background.
// Prints "mapped MS drawn MS" (or "-" for what did not happen in time), then ends the program's
// process group.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Colour {
  int r, g, b;
};

Colour parse_colour(const char* text) {
  unsigned long v = std::strtoul(text, nullptr, 16);
  return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
}

bool near(unsigned long pixel, Colour c, int tolerance) {
  int r = static_cast<int>((pixel >> 16) & 255), g = static_cast<int>((pixel >> 8) & 255), b = static_cast<int>(pixel & 255);
  return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance;
}

long window_pid(Display* dpy, Window w) {
  static Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  int band[4] = {40, 118, 200, 20};
  Colour text = parse_colour("c9d1d9"), bg{-1, -1, -1};
  double timeout_s = 30;
  int poll_ms = 0;  // also look every so often: only to check that the damage reports are timely
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    if (a == "--band") std::sscanf(argv[++i], "%d,%d,%d,%d", &band[0], &band[1], &band[2], &band[3]);
    else if (a == "--text") text = parse_colour(argv[++i]);
    else if (a == "--bg") bg = parse_colour(argv[++i]);
    else if (a == "--timeout") timeout_s = std::atof(argv[++i]);
    else if (a == "--poll") poll_ms = std::atoi(argv[++i]);
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--band X,Y,W,H] [--text RRGGBB] [--bg RRGGBB] [--timeout S] -- PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fprintf(stderr, "the display has no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  double t0 = now_ms();
  if (std::getenv("PROBE_DEBUG")) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::fprintf(stderr, "exec at %.0f\n", wall.tv_sec * 1e3 + wall.tv_nsec / 1e6);
  }
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }
  setpgid(child, child);

  Window win = 0;
  Damage damage = 0;
  double mapped = -1, drawn = -1;
  int width = 0, height = 0;

  auto band_shows_text = [&]() {
    int y = band[1] < 0 ? height + band[1] : band[1];
    int w = std::min(band[2], width - band[0]), h = std::min(band[3], height - y);
    if (w <= 0 || h <= 0 || y < 0) return false;
    XImage* image = XGetImage(dpy, win, band[0], y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    int text_pixels = 0, bg_pixels = 0;
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        unsigned long p = XGetPixel(image, xx, yy);
        if (near(p, text, 16)) ++text_pixels;
        else if (bg.r >= 0 && near(p, bg, 6)) ++bg_pixels;
      }
    XDestroyImage(image);
    return text_pixels >= 20 && (bg.r < 0 || bg_pixels >= w * h / 4);
  };

  int fd = ConnectionNumber(dpy);
  while (drawn < 0 && now_ms() - t0 < timeout_s * 1e3) {
    if (!XPending(dpy)) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, poll_ms > 0 ? poll_ms : 100);
      if (poll_ms > 0 && win && band_shows_text()) {
        drawn = now_ms() - t0;
        std::fprintf(stderr, "seen by looking, not by a damage report\n");
      }
      int status;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::fprintf(stderr, "the program ended before it drew\n");
        child = 0;
        break;
      }
      continue;
    }
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MapNotify && !win && event.xmap.event == root && !event.xmap.override_redirect &&
        window_pid(dpy, event.xmap.window) == child) {
      mapped = now_ms() - t0;
      win = event.xmap.window;
      XWindowAttributes attrs;
      XGetWindowAttributes(dpy, win, &attrs);
      width = attrs.width;
      height = attrs.height;
      XSelectInput(dpy, win, StructureNotifyMask);
      damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
      if (band_shows_text()) drawn = now_ms() - t0;
    } else if (win && event.type == ConfigureNotify && event.xconfigure.window == win) {
      width = event.xconfigure.width;
      height = event.xconfigure.height;
    } else if (damage && event.type == damage_event + XDamageNotify) {
      // drain the queued reports, clear the damage, then look once
      while (XCheckTypedEvent(dpy, damage_event + XDamageNotify, &event)) {
      }
      XDamageSubtract(dpy, damage, None, None);
      if (band_shows_text()) drawn = now_ms() - t0;
      if (std::getenv("PROBE_DEBUG")) std::fprintf(stderr, "damage %.0f\n", now_ms() - t0);
    }
  }
  auto fmt = [](double v) { return v < 0 ? std::string("-") : std::to_string(static_cast<long>(v + 0.5)); };
  std::printf("mapped %s drawn %s\n", fmt(mapped).c_str(), fmt(drawn).c_str());
  std::fflush(stdout);
  if (child > 0) {
    killpg(child, SIGTERM);
    for (int k = 0; k < 50 && waitpid(child, nullptr, WNOHANG) == 0; ++k) usleep(100000);
    killpg(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  XCloseDisplay(dpy);
  return 0;
}
