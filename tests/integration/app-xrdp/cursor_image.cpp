// Prints the cursor the X server on $DISPLAY shows now: "WIDTH HEIGHT XHOT YHOT", then one line
// per row of WIDTH ARGB values in hex.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  XFixesCursorImage* image =
      XFixesQueryExtension(display, &event_base, &error_base) ? XFixesGetCursorImage(display) : nullptr;
  if (image == nullptr) {
    std::fprintf(stderr, "the server gives no cursor image\n");
    return 1;
  }
  std::printf("%u %u %u %u\n", image->width, image->height, image->xhot, image->yhot);
  // Xlib hands 32-bit pixels in unsigned long, whatever its width.
  for (unsigned y = 0; y < image->height; ++y) {
    for (unsigned x = 0; x < image->width; ++x) {
      std::printf(x == 0 ? "%08lx" : " %08lx", image->pixels[y * image->width + x] & 0xffffffffUL);
    }
    std::printf("\n");
  }
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
