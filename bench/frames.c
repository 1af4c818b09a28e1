/* Frames shown on the X server over SECONDS, whatever program draws them: a
 * damage object on the root window reports every drawing on the screen, and
 * reports that come within GAP ms of the one before are one frame (a frame
 * put up in several rectangles comes in one burst; 2 ms keeps frames of up
 * to 500 a second apart). The screen must show nothing else that changes.
 * Prints "FRAMES SECONDS REPORTS".
 * Usage: frames SECONDS [GAP_MS]
 * Exit: 0, 1 on errors. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: frames SECONDS [GAP_MS]\n");
        return 1;
    }
    const double seconds = atof(argv[1]);
    const double gap = argc > 2 ? atof(argv[2]) : 2.0;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "frames: no X server\n");
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
        fprintf(stderr, "frames: the X server has no DAMAGE extension\n");
        return 1;
    }
    XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
    XSync(d, False);
    const double start = now_ms(), end = start + seconds * 1e3;
    long frames = 0, reports = 0;
    double last = -1e9;
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != event_base + XDamageNotify) continue;
            const double t = now_ms();
            if (t >= end) break;
            ++reports;
            if (t - last > gap) ++frames;
            last = t;
        }
        const double left = end - now_ms();
        if (left <= 0) break;
        poll(&p, 1, (int)left + 1);
    }
    printf("%ld %.3f %ld\n", frames, (now_ms() - start) / 1e3, reports);
    XCloseDisplay(d);
    return 0;
}
