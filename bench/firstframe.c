/* Start to first frame, as the player sees it: runs COMMAND and tells how
 * long after its exec the first pixel that is not black stood in one of its
 * windows on the X server. No polling: every top-level window that appears
 * gets a damage object, the X server reports each drawing into it, and the
 * drawn area is read back with XGetImage. The frame's moment is the arrival
 * of the last damage report the X server sent before that read, so the
 * figure is exact to the report's way over the socket; the read's own time
 * is printed beside it. The screen's root must be black (Xvfb -br).
 * Writes the program's process id to OUT, then, once it is there, a line
 * "FIRST_MS READ_MS WINDOW", and leaves the program running.
 * Usage: firstframe OUT COMMAND [ARGS...]
 * Exit: 0, 1 on errors, 3 when nothing was drawn within 30 s. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Every top-level window that appeared, with what was drawn into it and
 * not read back yet. */
enum { kMaxWindows = 64, kBand = 32 };
static struct watch {
    Window window;
    Damage damage;
    int pending;
    XRectangle box;      /* drawn and not yet read */
    double report;       /* the last damage report's arrival */
} watched[kMaxWindows];
static int n_watched;
static int damage_event;
/* When the reads last found a report queued that came in during them. */
static double seen_at;

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;  /* a window gone before it was read: its report is dropped */
    return 0;
}

static void unite(XRectangle* a, const XRectangle* b) {
    const int x0 = a->x < b->x ? a->x : b->x, y0 = a->y < b->y ? a->y : b->y;
    const int x1 = a->x + a->width > b->x + b->width ? a->x + a->width : b->x + b->width;
    const int y1 = a->y + a->height > b->y + b->height ? a->y + a->height : b->y + b->height;
    a->x = (short)x0;
    a->y = (short)y0;
    a->width = (unsigned short)(x1 - x0);
    a->height = (unsigned short)(y1 - y0);
}

static int damage_queued(Display* d) {
    XEvent e;
    return XCheckTypedEvent(d, damage_event + XDamageNotify, &e) ? (XPutBackEvent(d, &e), 1) : 0;
}

/* Reads what was drawn into the window back in bands: 1 when a pixel that
 * is not black stands there, 0 when none does, -1 when the X server
 * reported new drawing before the read was through (then the rest is read
 * with it). *clean: no report came in while the band that found it was read. */
static int read_back(Display* d, struct watch* w, int* clean) {
    while (w->box.height > 0) {
        const int rows = w->box.height < kBand ? w->box.height : kBand;
        XImage* img = w->box.width > 0 ? XGetImage(d, w->window, w->box.x, w->box.y, w->box.width, (unsigned)rows,
                                                   AllPlanes, ZPixmap)
                                       : NULL;
        int found = 0;
        for (int j = 0; img != NULL && j < rows && !found; ++j) {
            if (img->bits_per_pixel == 32) {
                const unsigned int* row = (const unsigned int*)(img->data + (size_t)j * (size_t)img->bytes_per_line);
                for (int i = 0; i < w->box.width && !found; ++i) found = (row[i] & 0xFFFFFFu) != 0;
            } else {
                for (int i = 0; i < w->box.width && !found; ++i) found = (XGetPixel(img, i, j) & 0xFFFFFFul) != 0;
            }
        }
        if (img != NULL) XDestroyImage(img);
        w->box.y = (short)(w->box.y + rows);
        w->box.height = (unsigned short)(w->box.height - rows);
        const int more = damage_queued(d);
        if (more) seen_at = now_ms();
        if (found) {
            *clean = !more;
            return 1;
        }
        if (more) return -1;
    }
    w->pending = 0;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: firstframe OUT COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fputs("firstframe: cannot open the display\n", stderr);
        return 1;
    }
    int damage_error, fixes_event, fixes_error;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error) ||
        !XFixesQueryExtension(d, &fixes_event, &fixes_error)) {
        fputs("firstframe: the X server has no DAMAGE or XFIXES\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        close(pipefd[0]);
        close(ConnectionNumber(d));
        const double t = now_ms();
        if (write(pipefd[1], &t, sizeof t) != (ssize_t)sizeof t) _exit(127);
        close(pipefd[1]);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(pipefd[1]);
    double start = 0;
    if (read(pipefd[0], &start, sizeof start) != (ssize_t)sizeof start) {
        fputs("firstframe: the program did not start\n", stderr);
        return 1;
    }
    close(pipefd[0]);
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) {
        fputs("firstframe: cannot write the file\n", stderr);
        return 1;
    }
    fprintf(out, "%d\n", (int)pid);
    fflush(out);

    const XserverRegion parts = XFixesCreateRegion(d, NULL, 0);
    for (;;) {
        /* Everything the X server sent so far, then the windows' reads. A
         * report that came in during a read arrived by the end of its band. */
        int early = XEventsQueued(d, QueuedAlready);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            const double t = early-- > 0 ? seen_at : now_ms();
            if (e.type == CreateNotify && e.xcreatewindow.parent == root && n_watched < kMaxWindows) {
                struct watch* w = &watched[n_watched++];
                w->window = e.xcreatewindow.window;
                w->damage = XDamageCreate(d, w->window, XDamageReportNonEmpty);
                w->pending = 0;
                continue;
            }
            if (e.type != damage_event + XDamageNotify) continue;
            const XDamageNotifyEvent* de = (const XDamageNotifyEvent*)&e;
            for (int i = 0; i < n_watched; ++i) {
                struct watch* w = &watched[i];
                if (w->damage != de->damage) continue;
                /* Takes the damage so far: the next drawing reports anew. */
                XDamageSubtract(d, w->damage, None, parts);
                int n = 0;
                XRectangle bounds;
                XRectangle* rects = XFixesFetchRegionAndBounds(d, parts, &n, &bounds);
                if (rects != NULL) XFree(rects);
                w->report = t;
                seen_at = now_ms();
                early = XEventsQueued(d, QueuedAlready);
                if (n == 0) break;
                if (w->pending) {
                    unite(&w->box, &bounds);
                } else {
                    w->box = bounds;
                }
                w->pending = 1;
            }
        }
        int busy = 0;
        for (int i = 0; i < n_watched && !busy; ++i) {
            struct watch* w = &watched[i];
            if (!w->pending) continue;
            const double r0 = now_ms();
            int clean = 0;
            const int r = read_back(d, w, &clean);
            const double r1 = now_ms();
            if (r < 0) busy = 1;
            if (r <= 0) continue;
            /* The frame stood there at the last report before the read,
             * or, when another came in during the band that found it, by
             * the band's end. */
            fprintf(out, "%.3f %.3f 0x%lx\n", (clean ? w->report : r1) - start, r1 - r0, (unsigned long)w->window);
            goto done;
        }
        if (busy) continue;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        if (now_ms() - start > 30000) {
            fputs("firstframe: nothing was drawn within 30 s\n", stderr);
            return 3;
        }
        if (XPending(d) == 0) poll(&p, 1, 100);
    }
done:
    fclose(out);
    for (int i = 0; i < n_watched; ++i) XDamageDestroy(d, watched[i].damage);
    XFixesDestroyRegion(d, parts);
    XCloseDisplay(d);
    return 0;
}
