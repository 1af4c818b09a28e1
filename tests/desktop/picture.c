/* What a window shows: "W H X0 Y0 X1 Y1 SUM", its size, the box around every
 * pixel that is not black (X1, Y1 exclusive; all 0 when none is) and a
 * checksum of all its pixels. Usage: picture WINDOW */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: picture WINDOW\n", stderr);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fputs("picture: cannot open the display\n", stderr);
        return 1;
    }
    const Window w = (Window)strtoul(argv[1], NULL, 0);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) {
        fputs("picture: no such window\n", stderr);
        return 1;
    }
    XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (img == NULL) {
        fputs("picture: cannot read the window\n", stderr);
        return 1;
    }
    int x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
    unsigned long long sum = 1469598103934665603ull;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFFul;
            sum = (sum ^ p) * 1099511628211ull;
            if (p == 0) continue;
            if (x < x0) x0 = x;
            if (y < y0) y0 = y;
            if (x + 1 > x1) x1 = x + 1;
            if (y + 1 > y1) y1 = y + 1;
        }
    }
    if (x1 == 0) x0 = y0 = 0;
    printf("%d %d %d %d %d %d %llx\n", a.width, a.height, x0, y0, x1, y1, sum);
    XDestroyImage(img);
    XCloseDisplay(d);
    return 0;
}
