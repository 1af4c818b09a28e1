#!/usr/bin/env python3
"""The host's port as the network sees it: IPv6, codes, the page's files,
and machines that do not play fair. Real blixo processes on the loopback,
with the machines and helpers of shared_runs.py.

Usage: transport_runs.py BLIXO WORKDIR SCENARIO (exit 77: skipped)
"""
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared_runs as sr  # noqa: E402  (reads BLIXO WORKDIR SCENARIO too)

SKIP = 77


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def http_get(port, target, host="127.0.0.1", family=socket.AF_INET, source=None):
    """(status, body) of one GET on its own connection."""
    with socket.socket(family, socket.SOCK_STREAM) as c:
        c.settimeout(10)
        if source:
            c.bind((source, 0))
        c.connect((host, port))
        c.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got = b""
        while True:
            part = c.recv(1 << 16)
            if not part:
                break
            got += part
    head, _, body = got.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    m = re.search(rb"(?im)^content-length: *(\d+)", head)
    if m:
        assert int(m.group(1)) == len(body), "%r: %s bytes said, %d came" % (target, m.group(1), len(body))
    return status, body


def ipv6():
    """A joiner on ::1 plays the run with an IPv4 one."""
    if not has_ipv6_loopback():
        print("ipv6: skipped, no IPv6 loopback here")
        sys.exit(SKIP)
    h_script = sr.TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 600\ndump h_game.txt\nwait 100\nclose\n"
    h, port = sr.host(h_script, "--peers=2")
    err = open(sr.path("six.err"), "w")
    six = sr.start([sr.BLIXO, "--headless=" + sr.write("six.script", "wait 7840\ndump s_menu.txt\nwait 600\ndump s_game.txt\n"),
                    "--join=[::1]:%d" % port, "--code=S3CRET"], cwd=sr.WORK, stdout=sr.subprocess.DEVNULL, stderr=err)
    sr.joined("six")
    four = sr.join("four", "wait 7840\ndump f_menu.txt\nwait 600\ndump f_game.txt\n", port)
    for p, n in ((six, "six"), (four, "four"), (h, "host")):
        sr.finish(p, n)
    sr.same_dumps("h_", "s_", ["menu.txt", "game.txt"])
    sr.same_dumps("h_", "f_", ["menu.txt", "game.txt"])
    assert "player 2" in sr.read("six.err"), sr.read("six.err")


def code_case():
    """The host prints its code in capitals and takes it in any case."""
    log = open(sr.path("host.out"), "w")
    h = sr.start([sr.BLIXO, "--headless=" + sr.write("host.script", sr.WAITING_HOST), "--host=0", "--code=late",
                  "--peers=1"], cwd=sr.WORK, stdout=sr.subprocess.PIPE, stderr=log, text=True)
    line = h.stdout.readline()
    m = re.search(r"hosting on port (\d+) with the code (\S+);", line)
    assert m and m.group(2) == "LATE", "the host said: %r" % line
    sr.start(["cat"], stdin=h.stdout, stdout=sr.subprocess.DEVNULL, stderr=sr.subprocess.DEVNULL)
    j = sr.join("j", sr.JOINER, int(m.group(1)), code="late")
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])


def site_files():
    """Regular files of the site folder, whole, and nothing through a link."""
    site = sr.path("site")
    os.makedirs(os.path.join(site, "sub"))
    outside = sr.write("secret.txt", "not for the page\n")
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<p>the page</p>\n")
    big = os.urandom(3 << 20)
    with open(os.path.join(site, "sub", "big.wasm"), "wb") as f:
        f.write(big)
    os.symlink(outside, os.path.join(site, "leak.txt"))
    os.symlink(sr.WORK, os.path.join(site, "up"))
    h, port = sr.host(sr.WAITING_HOST, "--peers=1", "--site=" + site)
    assert http_get(port, b"/?code=S3CRET") == (200, b"<p>the page</p>\n")
    status, body = http_get(port, b"/sub/big.wasm")
    assert status == 200 and body == big, "the large file came as %d bytes" % len(body)
    for target in (b"/leak.txt", b"/up/secret.txt", b"/up/site/index.html", b"/sub", b"/nothing.js"):
        status, body = http_get(port, target)
        assert status == 404 and b"not for the page" not in body, "%r: %d %r" % (target, status, body[:40])
    if has_ipv6_loopback():
        assert http_get(port, b"/", host="::1", family=socket.AF_INET6)[0] == 200
    j = sr.join("j", sr.JOINER, port)
    sr.finish(j, "j")
    sr.finish(h, "host")


def _var(data, i):
    v, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        v |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return v, i


def idle_slots():
    """Idle, trickling and silent connections, kept coming, do not keep a
    real joiner out; a trickle is cut at the door's deadline."""
    h, port = sr.host(sr.WAITING_HOST, "--peers=1")
    crowd, stop = [], threading.Event()

    def connect_from(source):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.bind((source, 0))
        c.settimeout(5)
        c.connect(("127.0.0.1", port))
        return c

    def keep_crowding():
        n = 0
        while not stop.is_set():
            try:
                # Idle ones from the joiner's own address and from others,
                # upgrades that never say Hello, and half requests.
                c = connect_from("127.0.0.1" if n % 2 else "127.0.3.%d" % (n % 50 + 1))
                if n % 3 == 0:
                    c.sendall(b"GET /play HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                elif n % 3 == 1:
                    c.sendall(b"GET / HTTP/1.1\r\n")
                crowd.append(c)
            except OSError:
                pass
            n += 1
            time.sleep(0.005)

    # A trickler alone: a byte of its request every half second.
    trickle = connect_from("127.0.0.1")
    began = time.monotonic()
    cut = None
    for byte in b"GET / HTTP/1.1\r\nHost: a-very-slow-machine-that-never-ends\r\n":
        try:
            trickle.sendall(bytes([byte]))
            time.sleep(0.25)
            if trickle.recv(1, socket.MSG_DONTWAIT) == b"":
                cut = time.monotonic() - began
                break
        except BlockingIOError:
            continue
        except OSError:
            cut = time.monotonic() - began
            break
    assert cut is not None and 2.5 < cut < 6, "a trickling request was kept %s s" % cut
    crowder = threading.Thread(target=keep_crowding, daemon=True)
    crowder.start()
    while len(crowd) < 150:
        time.sleep(0.01)
    began = time.monotonic()
    j = sr.join("j", sr.JOINER, port)
    sr.joined("j")
    took = time.monotonic() - began
    stop.set()
    crowder.join()
    print("idle_slots: %d connections crowded the door; the joiner was in after %.2f s, a trickle cut after %.1f s"
          % (len(crowd), took, cut))
    sr.finish(j, "j")
    sr.finish(h, "host")
    for c in crowd:
        c.close()
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])


def wrong_codes():
    """Guesses from many addresses are checked at the bounded rate in all,
    and a real joiner gets in once they stop."""
    h, port = sr.host(sr.WAITING_HOST, "--peers=1")
    answers = {}

    async def guess(source, tries):
        for _ in range(tries):
            try:
                ws = await sr.websockets.connect("ws://127.0.0.1:%d/play" % port, local_addr=(source, 0),
                                                 ping_interval=None, open_timeout=10, close_timeout=1)
                await ws.send(sr.hello("WRONG%s" % source))
                first = await sr.asyncio.wait_for(ws.recv(), 10)
                await ws.close()
            except (OSError, sr.websockets.WebSocketException, sr.asyncio.TimeoutError):
                answers["lost"] = answers.get("lost", 0) + 1
                continue
            assert first[0] == sr.REFUSE, first
            answers[first[2]] = answers.get(first[2], 0) + 1

    async def flood():
        # A few at a time, so that the door lets each say its Hello.
        gate = sr.asyncio.Semaphore(8)

        async def one(source):
            async with gate:
                await guess(source, 3)
        began = time.monotonic()
        sources = ["127.0.%d.%d" % (4 + i // 200, i % 200 + 1) for i in range(400)]
        await sr.asyncio.gather(*(one(s) for s in sources))
        return time.monotonic() - began
    took = sr.run(flood())
    checked = answers.get(1, 0)  # the join code is wrong
    # The burst and the rate in all, with a second's slack for the clocks.
    most = 24 + 8 * (took + 1)
    print("wrong_codes: %d guesses from 400 addresses in %.2f s: %d checked (%.0f a second), %d told to wait, %d lost"
          % (sum(answers.values()), took, checked, checked / took, answers.get(8, 0), answers.get("lost", 0)))
    assert 0 < checked <= most, "%d codes checked in %.2f s" % (checked, took)
    # Told the host is busy, unchecked; no address made three wrong tries.
    assert answers.get(8, 0) > 0 and answers.get("lost", 0) == 0, answers
    time.sleep(0.5)
    j = sr.join("j", sr.JOINER, port)
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])


DOWNLOADER = r"""
import socket, sys
port, target, rounds = int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3])
for _ in range(rounds):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
        c.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        n = 0
        while True:
            part = c.recv(1 << 18)
            if not part:
                break
            n += len(part)
    print(n, flush=True)
"""


def downloads():
    """Large page files go out in pieces beside the run: the players'
    messages are not held up, the host's memory stays small, and one
    address's requests are bounded."""
    site = sr.path("site")
    os.makedirs(site)
    size = 64 << 20
    with open(os.path.join(site, "big.wasm"), "wb") as f:
        f.truncate(size)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<p>the page</p>\n")
    script = sr.TO_GAME.format(p="h_") + "wait 60000\nclose\n"
    h, port = sr.host(script, "--peers=1", "--site=" + site)

    def rss_mb():
        with open("/proc/%d/status" % h.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024

    async def play():
        ws, first = await sr.connect(port)
        assert first[0] == sr.WELCOME
        await sr.started(ws)
        at = 0

        async def round_trip():
            nonlocal at
            at += 10
            began = time.monotonic()
            await ws.send(sr.horizon(at))
            while True:
                m = await sr.asyncio.wait_for(ws.recv(), 10)
                if m[0] == sr.PING:
                    await ws.send(bytes([sr.PONG]) + m[1:])
                elif sr.final_of(m) is not None and sr.final_of(m) >= at:
                    return time.monotonic() - began

        quiet = sorted([await round_trip() for _ in range(40)])
        loaders = [sr.start([sys.executable, "-c", DOWNLOADER, str(port), "/big.wasm", "3"],
                            stdout=sr.subprocess.PIPE, text=True) for _ in range(6)]
        busy, most_rss = [], 0
        while any(p.poll() is None for p in loaders) or len(busy) < 100:
            busy.append(await round_trip())
            most_rss = max(most_rss, rss_mb())
            await sr.asyncio.sleep(0.005)
        got = [p.stdout.read().split() for p in loaders]
        await ws.close()
        return quiet, sorted(busy), most_rss, got

    quiet, busy, most_rss, got = sr.run(play())
    h.kill()
    h.wait()
    for sizes in got:
        assert sizes and all(int(n) > size for n in sizes), "downloads cut short: %r" % sizes

    def p(v, q):
        return v[min(len(v) - 1, int(len(v) * q))] * 1000
    print("downloads: players' round trips p50 %.1f / p95 %.1f / max %.1f ms quiet, %.1f / %.1f / %.1f ms while 6 "
          "clients fetched %d MB 3 times each; the host's memory at most %.0f MB"
          % (p(quiet, .5), p(quiet, .95), quiet[-1] * 1000, p(busy, .5), p(busy, .95), busy[-1] * 1000, size >> 20,
             most_rss))
    assert p(busy, .5) < 50 and p(busy, .95) < 250, "the run's messages waited for the downloads"
    assert most_rss < 200, "the host took %.0f MB" % most_rss


def page_requests():
    """One address's requests are bounded; another's are still served."""
    site = sr.path("site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<p>the page</p>\n")
    h, port = sr.host(sr.WAITING_HOST, "--peers=1", "--site=" + site)
    statuses = [http_get(port, b"/")[0] for _ in range(100)]
    assert statuses[:60] == [200] * 60 and 429 in statuses, statuses
    other = [http_get(port, b"/", source="127.0.0.2")[0] for _ in range(5)]
    assert other == [200] * 5, other
    time.sleep(0.3)  # a few come due again
    assert http_get(port, b"/")[0] == 200
    j = sr.join("j", sr.JOINER, port)
    sr.finish(j, "j")
    sr.finish(h, "host")


SCENARIOS = {
    "ipv6": ipv6,
    "code_case": code_case,
    "site_files": site_files,
    "idle_slots": idle_slots,
    "wrong_codes": wrong_codes,
    "downloads": downloads,
    "page_requests": page_requests,
}

if __name__ == "__main__":
    os.makedirs(sr.WORK, exist_ok=True)
    for f in os.listdir(sr.WORK):
        p = os.path.join(sr.WORK, f)
        if os.path.isdir(p) and not os.path.islink(p):
            sr.subprocess.run(["rm", "-rf", p], check=True)
        else:
            os.remove(p)
    SCENARIOS[sr.SCENARIO]()
    print("%s: 1 passed, 0 failed" % sr.SCENARIO)
