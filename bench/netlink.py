#!/usr/bin/env python3
"""A link between two machines on the loopback, for the network benchmark:
forwards TCP from LISTEN_PORT to 127.0.0.1:TARGET_PORT, each way delayed by
DELAY ms plus up to JITTER ms, a chunk now and then (LOSS, 0..1) held back
200 ms more as a lost TCP segment would be until sent again; order is kept.
Writes "up DOWN_BYTES" lines (bytes from the listening side, bytes back) to
COUNTS at every second and at the end.
Usage: netlink.py LISTEN_PORT TARGET_PORT DELAY JITTER LOSS COUNTS
"""
import asyncio
import random
import signal
import sys
import time

listen, target = int(sys.argv[1]), int(sys.argv[2])
delay, jitter, loss = float(sys.argv[3]) / 1000, float(sys.argv[4]) / 1000, float(sys.argv[5])
counts_file = sys.argv[6]
counts = {"up": 0, "down": 0}
random.seed(1)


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
    while True:
        data = await reader.read(65536)
        if not data:
            break
        counts[key] += len(data)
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
    with open(counts_file, "w") as f:
        f.write("%d %d %f\n" % (counts["up"], counts["down"], time.monotonic()))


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
