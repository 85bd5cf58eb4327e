// Prints whether another client holds the keyboard grab of the X display: "grabbed" when a grab
// of our own is refused as already taken, "free" when it succeeds (it is let go at once).
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no display\n", stderr);
    return 2;
  }
  const int result =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  std::puts(result == GrabSuccess ? "free" : result == AlreadyGrabbed ? "grabbed" : "refused");
  XCloseDisplay(display);
  return 0;
}
