/* Key-to-screen latency of a window: sends a key press to the window (an X
 * event, as xdotool key --window does), then reads the window back with
 * XGetImage in a loop until a pixel differs, and prints the time between, in
 * milliseconds, one line a press. Reading only the part of the window where
 * the key changes something (X Y W H) makes the readings finer.
 * Usage: keylat WINDOW KEYSYM COUNT GAP_MS [X Y W H] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The window's pixels, as the server has them; the caller frees them. */
static int area_x = 0, area_y = 0;

static char* picture(Display* d, Window w, int width, int height, size_t* size) {
    XImage* img = XGetImage(d, w, area_x, area_y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (img == NULL) return NULL;
    *size = (size_t)img->bytes_per_line * (size_t)img->height;
    char* copy = malloc(*size);
    if (copy != NULL) memcpy(copy, img->data, *size);
    XDestroyImage(img);
    return copy;
}

static void send_key(Display* d, Window w, KeyCode code, int press) {
    XKeyEvent e = {0};
    e.type = press ? KeyPress : KeyRelease;
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = code;
    XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, (XEvent*)&e);
    XFlush(d);
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 9) {
        fputs("usage: keylat WINDOW KEYSYM COUNT GAP_MS [X Y W H]\n", stderr);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fputs("keylat: cannot open the display\n", stderr);
        return 1;
    }
    const Window w = (Window)strtoul(argv[1], NULL, 0);
    const KeySym sym = XStringToKeysym(argv[2]);
    const KeyCode code = XKeysymToKeycode(d, sym);
    const int count = atoi(argv[3]);
    const int gap = atoi(argv[4]);
    XWindowAttributes a;
    if (sym == NoSymbol || code == 0 || !XGetWindowAttributes(d, w, &a)) {
        fputs("keylat: no such key or window\n", stderr);
        return 1;
    }
    if (argc == 9) {
        area_x = atoi(argv[5]);
        area_y = atoi(argv[6]);
        a.width = atoi(argv[7]);
        a.height = atoi(argv[8]);
    }
    double read_time = 0;
    long reads = 0;
    for (int i = 0; i < count; ++i) {
        size_t size = 0;
        char* before = picture(d, w, a.width, a.height, &size);
        if (before == NULL) {
            fputs("keylat: cannot read the window\n", stderr);
            return 1;
        }
        const double t0 = now_ms();
        send_key(d, w, code, 1);
        double t1 = -1;
        for (;;) {
            const double r0 = now_ms();
            size_t seen_size = 0;
            char* seen = picture(d, w, a.width, a.height, &seen_size);
            const double r1 = now_ms();
            read_time += r1 - r0;
            ++reads;
            const int changed = seen != NULL && (seen_size != size || memcmp(seen, before, size) != 0);
            free(seen);
            if (changed) {
                t1 = r1;
                break;
            }
            if (r1 - t0 > 2000) break;
        }
        free(before);
        send_key(d, w, code, 0);
        if (t1 < 0) {
            fputs("keylat: the window did not change within 2 s\n", stderr);
            return 1;
        }
        printf("%.3f\n", t1 - t0);
        fflush(stdout);
        struct timespec pause = {gap / 1000, (long)(gap % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "keylat: one read of the window takes %.3f ms\n", read_time / (double)reads);
    XCloseDisplay(d);
    return 0;
}
