/* Key to screen of a turn in a running game, as the player sees it: starts
 * the game that waits for its first key, then turns player 1's rider up and
 * left by turns, a staircase towards the top left corner of the arena. Each
 * turn key goes in through XTest (as a keyboard would); the strip of the
 * window beside the rider's track, where only the turn can light a pixel, is
 * read back with XGetImage in a loop until it changes. One line a turn, the
 * milliseconds from the key going down to the first changed pixel.
 * REACH_MS: the longest a turn may take to show (the strip is long enough
 * for the rider to run on meanwhile; 60 without it). OTHER_WINDOW: another
 * machine's window of the same shared run, whose strip is watched too; the
 * line then gives both times, the other -1 when it did not change in 2 s.
 * Usage: keylat WINDOW DELAY_MS COUNT UP_KEY LEFT_KEY START_KEY [REACH_MS [OTHER_WINDOW]]
 * Exit: 0 after COUNT turns or when the staircase has no room left, 3 when
 * the window did not change within 2 s (the game is over), 1 on errors. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kWidth = 320, kHeight = 200, kStartX = 106, kStartY = 99, kMargin = 12 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void pause_ms(double ms) {
    if (ms <= 0) return;
    struct timespec t = {(time_t)(ms / 1000), (long)((ms - (double)(time_t)(ms / 1000) * 1000) * 1e6)};
    nanosleep(&t, NULL);
}

/* Where the picture lies in the window: 4:3, as large as fits, centred. */
static int pic_x, pic_y, pic_w, pic_h;

static void letterbox(int w, int h) {
    if ((long)w * 3 >= (long)h * 4) {
        pic_h = h;
        pic_w = (int)(((long)h * 4 + 1) / 3);
    } else {
        pic_w = w;
        pic_h = (int)(((long)w * 3 + 2) / 4);
    }
    pic_x = (w - pic_w) / 2;
    pic_y = (h - pic_h) / 2;
}

/* The picture's place in each window watched. */
struct place {
    Window w;
    int x, y, width, height;
};

static struct place place_of(Display* d, Window w) {
    XWindowAttributes a;
    struct place p = {w, 0, 0, 0, 0};
    if (!XGetWindowAttributes(d, w, &a)) return p;
    letterbox(a.width, a.height);
    p.x = pic_x, p.y = pic_y, p.width = pic_w, p.height = pic_h;
    return p;
}

static void use(const struct place* p) { pic_x = p->x, pic_y = p->y, pic_w = p->width, pic_h = p->height; }

/* The middle of a game pixel, in the window. */
static int wx(int gx) { return pic_x + (int)(((long)(2 * gx + 1) * pic_w) / (2 * kWidth)); }
static int wy(int gy) { return pic_y + (int)(((long)(2 * gy + 1) * pic_h) / (2 * kHeight)); }

/* A strip of game pixels: a column (x fixed, y0..y1) or a row (y fixed,
 * x0..x1), read as one line of window pixels through their middles. */
struct strip {
    int column;
    int fixed, from, to;
};

static XImage* read_strip(Display* d, Window w, const struct strip* s) {
    if (s->column) {
        const int y0 = wy(s->from), y1 = wy(s->to);
        return XGetImage(d, w, wx(s->fixed), y0, 1, (unsigned)(y1 - y0 + 1), AllPlanes, ZPixmap);
    }
    const int x0 = wx(s->from), x1 = wx(s->to);
    return XGetImage(d, w, x0, wy(s->fixed), (unsigned)(x1 - x0 + 1), 1, AllPlanes, ZPixmap);
}

static int same(const XImage* a, const XImage* b) {
    return a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
           memcmp(a->data, b->data, (size_t)a->bytes_per_line * (size_t)a->height) == 0;
}

/* The game pixel of the strip that is lit, -1 when none is. */
static int lit_pixel(Display* d, Window w, const struct strip* s) {
    XImage* img = read_strip(d, w, s);
    if (img == NULL) return -1;
    int found = -1;
    for (int g = s->from; g <= s->to && found < 0; ++g) {
        const unsigned long px = s->column ? XGetPixel(img, 0, wy(g) - wy(s->from))
                                           : XGetPixel(img, wx(g) - wx(s->from), 0);
        if ((px & 0xffffff) != 0) found = g;
    }
    XDestroyImage(img);
    return found;
}

static void key(Display* d, KeyCode code, int down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
}

static KeyCode code_of(Display* d, const char* name) {
    const KeySym sym = XStringToKeysym(name);
    return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
}

int main(int argc, char** argv) {
    if (argc < 7 || argc > 9) {
        fputs("usage: keylat WINDOW DELAY_MS COUNT UP_KEY LEFT_KEY START_KEY [REACH_MS [OTHER_WINDOW]]\n", stderr);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fputs("keylat: cannot open the display\n", stderr);
        return 1;
    }
    int ev, err, major, minor;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        fputs("keylat: the X server has no XTest\n", stderr);
        return 1;
    }
    const Window w = (Window)strtoul(argv[1], NULL, 0);
    const int delay = atoi(argv[2]);
    const int count = atoi(argv[3]);
    const KeyCode up = code_of(d, argv[4]), left = code_of(d, argv[5]), start = code_of(d, argv[6]);
    XWindowAttributes a;
    if (delay < 1 || up == 0 || left == 0 || start == 0 || !XGetWindowAttributes(d, w, &a)) {
        fputs("keylat: no such key, delay or window\n", stderr);
        return 1;
    }
    const double late = argc > 7 ? atof(argv[7]) : 60;
    const struct place own = place_of(d, w);
    struct place other = {0, 0, 0, 0, 0};
    if (argc > 8) {
        other = place_of(d, (Window)strtoul(argv[8], NULL, 0));
        if (other.width == 0) {
            fputs("keylat: no such window\n", stderr);
            return 1;
        }
    }
    use(&own);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    srand((unsigned)time(NULL));

    /* How far the rider may get from its last corner before it turns: the
     * longest gap and the longest from the key to the turn. */
    const int reach = (int)((2.5 * delay + late) / delay) + 2;
    /* The riders are off once the track above the rider's start grows: in
     * network play the start key may take a round trip. */
    const struct strip off = {1, kStartX, kStartY - 4, kStartY - 1};
    XImage* still = read_strip(d, w, &off);
    key(d, start, 1);
    key(d, start, 0);
    for (const double pressed = now_ms(); still != NULL && now_ms() - pressed < 5000;) {
        XImage* seen = read_strip(d, w, &off);
        const int moved = seen != NULL && !same(seen, still);
        if (seen != NULL) XDestroyImage(seen);
        if (moved) break;
    }
    if (still != NULL) XDestroyImage(still);
    const double started = now_ms();
    int cx = kStartX, cy = kStartY, heading_up = 1;  /* the last corner */
    double read_time = 0;
    long reads = 0;
    int done = 0, status = 0;
    double last_turn = started;
    while (done < count) {
        if (cx - reach < kMargin || cy - reach < kMargin) {
            /* No room left: the rider runs into the frame and the game ends. */
            pause_ms((double)(reach + kMargin + 10) * delay + 200);
            break;
        }
        /* A gap of random length, so that keys come at every moment of a tick. */
        const double gap = (0.5 + 2.0 * rand() / (double)RAND_MAX) * delay;
        pause_ms(last_turn + gap - now_ms());
        /* Up: the turn lights a pixel of the column left of the track,
         * left: one of the row above it. */
        const struct strip s = heading_up ? (struct strip){1, cx - 1, cy - reach, cy}
                                          : (struct strip){0, cy - 1, cx - reach, cx};
        XImage* before = read_strip(d, w, &s);
        XImage* other_before = NULL;
        if (other.w != 0) {
            use(&other);
            other_before = read_strip(d, other.w, &s);
            use(&own);
        }
        if (before == NULL || (other.w != 0 && other_before == NULL)) {
            fputs("keylat: cannot read the window\n", stderr);
            return 1;
        }
        const KeyCode turn = heading_up ? left : up;
        const double t0 = now_ms();
        key(d, turn, 1);
        double t1 = -1, t2 = other.w != 0 ? -1 : 0;
        for (;;) {
            if (t1 < 0) {
                const double r0 = now_ms();
                XImage* seen = read_strip(d, w, &s);
                const double r1 = now_ms();
                read_time += r1 - r0;
                ++reads;
                const int changed = seen != NULL && !same(seen, before);
                if (seen != NULL) XDestroyImage(seen);
                if (changed) t1 = r1;
            }
            if (t2 < 0) {
                use(&other);
                XImage* seen = read_strip(d, other.w, &s);
                use(&own);
                const double r1 = now_ms();
                const int changed = seen != NULL && !same(seen, other_before);
                if (seen != NULL) XDestroyImage(seen);
                if (changed) t2 = r1;
            }
            if (t1 >= 0 && t2 >= 0) break;
            if (now_ms() - t0 > 2000) break;
        }
        XDestroyImage(before);
        if (other_before != NULL) XDestroyImage(other_before);
        key(d, turn, 0);
        if (t1 < 0) {
            fputs("keylat: the window did not change within 2 s: the game is over\n", stderr);
            status = 3;
            break;
        }
        const int at = lit_pixel(d, w, &s);
        if (at < 0) {
            fputs("keylat: the turn is not where it was looked for\n", stderr);
            status = 1;
            break;
        }
        if (heading_up) {
            cx = cx - 1;
            cy = at;
        } else {
            cx = at;
            cy = cy - 1;
        }
        heading_up = !heading_up;
        last_turn = t2 > t1 ? t2 : t1;
        if (other.w != 0)
            printf("%.3f %.3f\n", t1 - t0, t2 < 0 ? -1.0 : t2 - t0);
        else
            printf("%.3f\n", t1 - t0);
        fflush(stdout);
        ++done;
    }
    if (reads > 0) fprintf(stderr, "keylat: %d turns; one read of the strip takes %.3f ms\n", done, read_time / (double)reads);
    XCloseDisplay(d);
    return status;
}
