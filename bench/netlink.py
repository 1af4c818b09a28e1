#!/usr/bin/env python3
"""A link between two machines on the loopback, for the network benchmark:
forwards TCP from LISTEN_PORT to 127.0.0.1:TARGET_PORT, each way delayed by
DELAY ms plus up to JITTER ms, a chunk now and then (LOSS, 0..1) held back
200 ms more as a lost TCP segment would be until sent again; order is kept.
Writes "UP DOWN TIME UP_FRAMES DOWN_FRAMES UP_READS DOWN_READS" lines to
COUNTS four times a second and at the end: the bytes from the listening side
and back, the time, the WebSocket frames each way (one message each) and the
reads each way (each one TCP segment or more that came together).
Usage: netlink.py LISTEN_PORT TARGET_PORT DELAY JITTER LOSS COUNTS
"""
import asyncio
import os
import random
import signal
import sys
import time

listen, target = int(sys.argv[1]), int(sys.argv[2])
delay, jitter, loss = float(sys.argv[3]) / 1000, float(sys.argv[4]) / 1000, float(sys.argv[5])
counts_file = sys.argv[6]
counts = {"up": 0, "down": 0}
frames = {"up": 0, "down": 0}
reads = {"up": 0, "down": 0}
random.seed(1)


class Frames:
    """Counts the WebSocket frames of one way, past the HTTP upgrade."""

    def __init__(self, key):
        self.key, self.buf, self.upgraded = key, bytearray(), False

    def feed(self, data):
        self.buf += data
        if not self.upgraded:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                del self.buf[:-3]
                return
            del self.buf[:end + 4]
            self.upgraded = True
        while len(self.buf) >= 2:
            size, head = self.buf[1] & 0x7F, 2
            if size == 126:
                head = 4
            elif size == 127:
                head = 10
            if len(self.buf) < head:
                return
            if head > 2:
                size = int.from_bytes(self.buf[2:head], "big")
            if self.buf[1] & 0x80:
                head += 4
            if len(self.buf) < head + size:
                return
            del self.buf[:head + size]
            frames[self.key] += 1


async def pipe(reader, writer, key):
    last = 0.0
    queue = asyncio.Queue()

    async def sender():
        while True:
            at, data = await queue.get()
            if data is None:
                break
            wait = at - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(sender())
    parse = Frames(key)
    while True:
        data = await reader.read(65536)
        if not data:
            break
        counts[key] += len(data)
        reads[key] += 1
        parse.feed(data)
        at = time.monotonic() + delay + random.uniform(0, jitter)
        if random.random() < loss:
            at += 0.2
        last = max(last, at)  # TCP keeps the order
        queue.put_nowait((last, data))
    queue.put_nowait((0, None))
    await task


async def serve(r, w):
    tr, tw = await asyncio.open_connection("127.0.0.1", target)
    await asyncio.gather(pipe(r, tw, "up"), pipe(tr, w, "down"), return_exceptions=True)


def dump():
    # Whole lines only: the benchmark reads the file at any moment.
    with open(counts_file + ".new", "w") as f:
        f.write("%d %d %f %d %d %d %d\n" % (counts["up"], counts["down"], time.monotonic(), frames["up"],
                                            frames["down"], reads["up"], reads["down"]))
    os.replace(counts_file + ".new", counts_file)


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    while not stop.is_set():
        dump()
        try:
            await asyncio.wait_for(stop.wait(), 0.25)
        except asyncio.TimeoutError:
            pass
    dump()
    server.close()


asyncio.run(main())
