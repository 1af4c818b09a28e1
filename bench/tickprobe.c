/* The moments a running program passes given instructions, from the
 * kernel's uprobes (perf_event_open, no tracing file system needed): one
 * line a hit, CLOCK_MONOTONIC in nanoseconds, until the program ends or
 * this one is stopped by SIGINT/SIGTERM.
 * Usage: tickprobe PID BINARY OFFSET... (file offsets, hexadecimal) */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Opens one perf event with its own shared ring for each offset, then loops until told to stop.
   Each round waits in poll, lets drain empty every ring into one array, sorts that array and
   prints it, so hits of different probes come out in time order within a round. The kernel fills
   the rings and this program empties them; data_head and data_tail are the only hand-over between
   the two. */
enum { kMaxProbes = 8, kPages = 64 };

static volatile sig_atomic_t stop = 0;
static void on_signal(int sig) { (void)sig; stop = 1; }

struct ring {
    int fd;
    struct perf_event_mmap_page* meta;
    unsigned char* data;
    uint64_t size;
};

/* Samples of one ring into out[], returns how many. */
static size_t drain(struct ring* r, uint64_t* out, size_t room) {
    size_t n = 0;
    /* The acquire load makes the record bytes below data_head visible before they are read. */
    uint64_t head = __atomic_load_n(&r->meta->data_head, __ATOMIC_ACQUIRE);
    uint64_t tail = r->meta->data_tail;
    while (tail < head) {
        struct perf_event_header h;
        unsigned char buf[256];
        /* Head and tail are running byte counts, so only the index wraps: with 4096-byte pages the
           size is 262144, and tail 262150 reads from byte 6. Copying byte by byte lets a record
           run over the ring's end. */
        for (size_t i = 0; i < sizeof h; ++i) ((unsigned char*)&h)[i] = r->data[(tail + i) % r->size];
        if (h.size < sizeof h || h.size > sizeof buf) break;
        for (size_t i = 0; i < h.size; ++i) buf[i] = r->data[(tail + i) % r->size];
        if (h.type == PERF_RECORD_SAMPLE && n < room) {
            uint64_t t;
            /* PERF_SAMPLE_TIME is the only sample field asked for, so the time directly follows
               the header. */
            memcpy(&t, buf + sizeof h, sizeof t);
            out[n++] = t;
        } else if (h.type == PERF_RECORD_LOST) {
            fputs("tickprobe: samples lost\n", stderr);
        }
        tail += h.size;
    }
    /* The release store hands the space back only after the records have been copied out. */
    __atomic_store_n(&r->meta->data_tail, tail, __ATOMIC_RELEASE);
    return n;
}

static int cmp(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    /* Gives -1, 0 or 1; a 64-bit difference could be cut wrongly to int. */
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 4 || argc - 3 > kMaxProbes) {
        fputs("usage: tickprobe PID BINARY OFFSET...\n", stderr);
        return 2;
    }
    const pid_t pid = (pid_t)atoi(argv[1]);
    FILE* tf = fopen("/sys/bus/event_source/devices/uprobe/type", "r");
    int type = -1;
    if (tf == NULL || fscanf(tf, "%d", &type) != 1) {
        fputs("tickprobe: this kernel has no uprobes\n", stderr);
        return 1;
    }
    fclose(tf);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    struct ring rings[kMaxProbes];
    const int probes = argc - 3;
    const long page = sysconf(_SC_PAGESIZE);
    for (int i = 0; i < probes; ++i) {
        struct perf_event_attr a;
        memset(&a, 0, sizeof a);
        a.size = sizeof a;
        a.type = (uint32_t)type;
        a.config1 = (uint64_t)(uintptr_t)argv[2];
        a.config2 = strtoull(argv[3 + i], NULL, 16);
        a.sample_period = 1;
        a.sample_type = PERF_SAMPLE_TIME;
        a.use_clockid = 1;
        a.clockid = CLOCK_MONOTONIC;
        a.wakeup_events = 1;
        const int fd = (int)syscall(SYS_perf_event_open, &a, pid, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "tickprobe: cannot probe %s+0x%s: %s\n", argv[2], argv[3 + i], strerror(errno));
            return 1;
        }
        /* One page for the metadata, then the data pages, whose number must be a power of two. */
        void* m = mmap(NULL, (size_t)(page * (kPages + 1)), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            fprintf(stderr, "tickprobe: mmap: %s\n", strerror(errno));
            return 1;
        }
        rings[i].fd = fd;
        rings[i].meta = m;
        rings[i].data = (unsigned char*)m + page;
        rings[i].size = (uint64_t)page * kPages;
    }
    fputs("tickprobe: ready\n", stderr);
    static uint64_t times[1 << 16];
    while (!stop) {
        struct pollfd p[kMaxProbes];
        for (int i = 0; i < probes; ++i) p[i] = (struct pollfd){rings[i].fd, POLLIN, 0};
        /* The timeout lets the loop notice an ended process even when no probe is hit. */
        const int r = poll(p, (nfds_t)probes, 200);
        size_t n = 0;
        /* Draining comes before the hang-up test, so the last hits are still printed. */
        for (int i = 0; i < probes; ++i) n += drain(&rings[i], times + n, sizeof times / sizeof *times - n);
        qsort(times, n, sizeof *times, cmp);
        for (size_t k = 0; k < n; ++k) printf("%llu\n", (unsigned long long)times[k]);
        fflush(stdout);
        if (r > 0) {
            int hup = 0;
            for (int i = 0; i < probes; ++i) hup |= (p[i].revents & POLLHUP) != 0;
            if (hup) break;
        }
        /* Signal 0 sends nothing and only tests that the process can be signalled. */
        if (kill(pid, 0) != 0) break;
    }
    return 0;
}
