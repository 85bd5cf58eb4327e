// A test helper for a bare X server without a window manager: waits for a mapped top-level window
// with a given name, or asks such windows to close as a window manager would (WM_DELETE_WINDOW).
//   x11_window wait <name> <timeout-ms>
//   x11_window close <name>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window the program creates and destroys while starting (such as its GPU probe) can vanish
// between the tree query and the attribute query; that window is simply not the one we want.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::vector<Window> mapped_windows_named(Display* display, const std::string& name) {
  std::vector<Window> found;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    char* window_name = nullptr;
    if (XFetchName(display, children[i], &window_name) != 0 && window_name != nullptr) {
      if (name == window_name) found.push_back(children[i]);
      XFree(window_name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_window wait <name> <timeout-ms> | close <name>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_window: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  std::string command = argv[1], name = argv[2];
  int status = 1;
  if (command == "wait" && argc >= 4) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
      auto windows = mapped_windows_named(display, name);
      if (!windows.empty()) {
        std::printf("0x%lx\n", windows.front());
        status = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (command == "close") {
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (Window w : mapped_windows_named(display, name)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w, False, NoEventMask, &event);
      status = 0;
    }
    XFlush(display);
  }
  XCloseDisplay(display);
  return status;
}
