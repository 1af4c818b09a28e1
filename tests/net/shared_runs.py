#!/usr/bin/env python3
"""Shared runs of several real machines (blixo processes) on the loopback.

Each scenario starts a headless host and headless joiners, or speaks the
game's messages itself as a machine that misbehaves, and checks what every
machine showed. Usage: shared_runs.py BLIXO WORKDIR SCENARIO
"""
import asyncio
import atexit
import os
import re
import signal
import socket
import subprocess
import sys
import time

import websockets

BLIXO, WORK, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
# More options for every host, which chooses the run's mode (--rollback=0:
# lockstep throughout).
MORE = os.environ.get("BLIXO_NET_OPTIONS", "").split()
LIMIT = 30  # seconds any one machine may take

# --- the game's messages, as much as a test machine needs -------------------
VERSION = 4
HELLO, WELCOME, REFUSE, INPUT, HORIZON, EVENTS, FINAL, HASH = 1, 2, 3, 4, 5, 6, 7, 8
DESYNC, LIVE, PING, PONG, START, ROSTER, AWAY = 9, 10, 11, 12, 13, 14, 15


def var(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def hello(code, watch=False, seat=0, version=VERSION):
    c = code.encode()
    return bytes([HELLO]) + b"BLXO" + bytes([version, 2 if watch else 1, seat, len(c)]) + c


def horizon(at):
    return bytes([HORIZON]) + var(at)


def key_input(at, code, down=True):
    return bytes([INPUT]) + var(at) + (bytes([0, code, 0, 0]) if down else bytes([1, code]))


def digest(index, at, value):
    return bytes([HASH]) + var(index) + var(at) + value.to_bytes(8, "little")


def unvar(data):
    """The number at the start of data, and the rest."""
    v, shift, i = 0, 0, 0
    while True:
        b = data[i]
        v |= (b & 0x7F) << shift
        shift += 7
        i += 1
        if b < 0x80:
            return v, data[i:]


# Bytes after an event's type, by type: a key down, a key up, focus lost,
# quit, a controller.
EVENT_SIZES = {0: 3, 1: 1, 2: 0, 3: 0, 4: 3}


def final_of(m):
    """The stream's final time a message from the host gives: a Final's, or
    that of Events with the final time after them; None for others."""
    if m[0] == FINAL:
        return unvar(m[1:])[0]
    if m[0] != EVENTS:
        return None
    rest = m[2:]
    for _ in range(m[1]):
        rest = unvar(rest)[1]
        rest = rest[1 + EVENT_SIZES[rest[0]]:]
    return unvar(rest)[0] if rest else None


def welcome(seat, seed, params=()):
    out = bytes([WELCOME, VERSION, seat, 0]) + seed.to_bytes(8, "little") + var(0) + bytes([len(params)])
    for p in params:
        out += bytes([len(p)]) + p.encode()
    return out


# --- machines ------------------------------------------------------------------

STARTED = []


@atexit.register
def _end_all():
    # A failed check leaves no machine running.
    for p in STARTED:
        if p.poll() is None:
            p.kill()


def start(*args, **kwargs):
    p = subprocess.Popen(*args, **kwargs)
    STARTED.append(p)
    return p


def path(name):
    return os.path.join(WORK, name)


def write(name, text):
    with open(path(name), "w") as f:
        f.write(text)
    return path(name)


def host(script, *args):
    """A headless host on a free port; returns (process, port)."""
    log = open(path("host.out"), "w")
    p = start([BLIXO, "--headless=" + write("host.script", script), "--host=0", "--code=S3CRET",
                          "--record=" + path("host.rec"), *MORE, *args],
                         cwd=WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    m = re.search(r"hosting on port (\d+)", line)
    assert m, "the host said: %r" % line
    # The rest of what it says is not needed; keep its pipe from filling.
    start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, int(m.group(1))


def join(name, script, port, *args, code="S3CRET"):
    err = open(path(name + ".err"), "w")
    return start([BLIXO, "--headless=" + write(name + ".script", script),
                             "--join=127.0.0.1:%d" % port, "--code=" + code,
                             "--record=" + path(name + ".rec"), *args],
                            cwd=WORK, stdout=subprocess.DEVNULL, stderr=err)


def joined(name):
    """Waits until a joiner says it has been let in: starting a program takes
    a busy machine a while."""
    end = time.monotonic() + LIMIT
    while "joined as" not in read(name + ".err"):
        assert time.monotonic() < end, "%s was not let in: %s" % (name, read(name + ".err"))
        time.sleep(0.05)


def finish(p, name, want=0):
    rc = p.wait(timeout=LIMIT)
    err = open(path(name + ".err" if name != "host" else "host.out")).read()
    assert rc == want, "%s ended with %d, not %d: %s" % (name, rc, want, err)
    return err


def read(name):
    with open(path(name)) as f:
        return f.read()


def same_dumps(a, b, names):
    for n in names:
        assert read(a + n) == read(b + n), "%s%s and %s%s differ" % (a, n, b, n)


def absolute(text):
    """A script as (time, line) pairs."""
    t, out = 0, []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("wait "):
            t += int(line.split()[1])
            continue
        out.append((t, line))
    return out


def replay(recording, dumps, prefix, drop=None):
    """Plays a recording alone with dumps at the given times."""
    rec = read(recording)
    events = [(t, l) for t, l in absolute(rec) if drop is None or not re.match(drop, l)]
    merged = sorted(events + [(t, "dump %s%s" % (prefix, n)) for t, n in dumps], key=lambda x: x[0])
    lines, t = [rec.splitlines()[0]], 0
    for at, line in merged:
        if at > t:
            lines.append("wait %d" % (at - t))
            t = at
        lines.append(line)
    script = write(prefix + "replay.script", "\n".join(lines) + "\n")
    rc = subprocess.run([BLIXO, "--headless=" + script], cwd=WORK, timeout=LIMIT,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    assert rc == 0, "the replay ended with %d" % rc


def ended_at(recording):
    """The program time a recording runs to."""
    return sum(int(l.split()[1]) for l in read(recording).splitlines() if l.startswith("wait "))


def replays_alone(recording, prefix):
    """A recording replays to its end by itself; a dump there."""
    replay(recording, [(ended_at(recording), "end.txt")], prefix)
    return read(prefix + "end.txt")


def dumps_of(script, prefix):
    return [(t, l.split()[1][len(prefix):]) for t, l in absolute(script) if l.startswith("dump " + prefix)]


# From the title to a game: Enter at the title, Enter in the menu.
TO_GAME = """wait 7540
press Enter
release Enter
wait 300
dump {p}menu.txt
"""


# --- scenarios ---------------------------------------------------------------

def two_machines():
    h_script = TO_GAME.format(p="h_") + """press Enter
release Enter
wait 400
dump h_g1.txt
wait 300
press D
wait 30
release D
wait 700
dump h_g2.txt
wait 300
close
"""
    j_script = """wait 7840
dump j_menu.txt
wait 400
dump j_g1.txt
wait 100
press Down
wait 30
release Down
wait 900
dump j_g2.txt
"""
    h, port = host(h_script, "--peers=1")
    j = join("j", j_script, port)
    finish(j, "j")
    finish(h, "host")
    names = ["menu.txt", "g1.txt", "g2.txt"]
    same_dumps("h_", "j_", names)
    rec = read("host.rec")
    assert re.search(r"^press 0x50$", rec, re.M), "the joiner's Down is not in the run"
    assert re.search(r"^press 0x20$", rec, re.M), "the host's D is not in the run"
    # Each recording alone replays the shared run.
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", names)
    replay("j.rec", dumps_of(h_script, "h_"), "q_")
    same_dumps("h_", "q_", names)
    # And the joiner's move is in the picture: without it the game differs.
    replay("host.rec", dumps_of(h_script, "h_"), "x_", drop=r"(press|release) 0x50")
    assert read("x_g2.txt") != read("h_g2.txt"), "the joiner's key changed nothing"


def levels():
    """The host's pilot levels are everyone's: the joiner's own give way, and
    both machines and both recordings play the same levels' game."""
    enter = "press Enter\nwait 20\nrelease Enter\nwait 20\n"
    h_script = TO_GAME.format(p="h_") + "type n\nwait 50\n" + enter * 3 + """wait 100
type x
wait 100
type x
wait 3000
dump h_g.txt
wait 100
close
"""
    j_script = "wait 7840\ndump j_menu.txt\nwait 3370\ndump j_g.txt\n"
    h, port = host(h_script, "--peers=1", "--pilot=3,1")
    j = join("j", j_script, port, "--pilot=2")
    err = finish(j, "j")
    finish(h, "host")
    assert "pilot levels; this machine's own (--pilot=2) are not used" in err, err
    same_dumps("h_", "j_", ["menu.txt", "g.txt"])
    for rec in ("host.rec", "j.rec"):
        first = read(rec).splitlines()[0]
        assert "--pilot=3,1" in first, "%s begins %r" % (rec, first)
    replay("j.rec", dumps_of(h_script, "h_"), "q_")
    same_dumps("h_", "q_", ["g.txt"])
    # Without the levels the computer's riders ride another game.
    write("classic.rec", read("host.rec").replace(" --pilot=3,1", "", 1))
    replay("classic.rec", dumps_of(h_script, "h_"), "c_")
    assert read("c_g.txt") != read("h_g.txt"), "the levels changed nothing"


def three_machines():
    h_script = TO_GAME.format(p="h_") + """type p
wait 100
dump h_three.txt
press Enter
release Enter
wait 60
press D
wait 30
release D
wait 500
dump h_g1.txt
wait 600
dump h_g2.txt
wait 100
close
"""
    a_script = """wait 7940
dump a_three.txt
wait 60
press Down
wait 30
release Down
wait 500
dump a_g1.txt
wait 600
dump a_g2.txt
"""
    b_script = """wait 7940
dump b_three.txt
wait 60
press L
wait 30
release L
wait 500
dump b_g1.txt
wait 600
dump b_g2.txt
"""
    h, port = host(h_script, "--peers=2")
    a = join("a", a_script, port)
    joined("a")  # the seats go in order of joining
    b = join("b", b_script, port)
    finish(a, "a")
    finish(b, "b")
    finish(h, "host")
    names = ["three.txt", "g1.txt", "g2.txt"]
    same_dumps("h_", "a_", names)
    same_dumps("h_", "b_", names)
    rec = read("host.rec")
    for code in ("0x20", "0x50", "0x26"):
        assert re.search(r"^press %s$" % code, rec, re.M), "key %s is not in the run" % code
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", names)
    replay("host.rec", dumps_of(h_script, "h_"), "x_", drop=r"(press|release) 0x26")
    assert read("x_g2.txt") != read("h_g2.txt"), "player 3's key changed nothing"



# --- machines of the test's own, speaking the game's messages -----------------

async def connect(port, code="S3CRET", watch=False, seat=0, version=VERSION):
    ws = await websockets.connect("ws://127.0.0.1:%d/play" % port, max_size=None, ping_interval=None,
                                  open_timeout=5, close_timeout=1)
    await ws.send(hello(code, watch, seat, version))
    first = await asyncio.wait_for(ws.recv(), 5)
    return ws, first


async def started(ws):
    """Answers the host's round-trip pings until the run starts."""
    while True:
        m = await asyncio.wait_for(ws.recv(), 10)
        if m[0] == PING:
            await ws.send(bytes([PONG]) + m[1:])
        if m[0] == START:
            return


async def closed(ws, within=5):
    """True when the host closes the connection within the time."""
    try:
        async with asyncio.timeout(within) if hasattr(asyncio, "timeout") else _nothing():
            while True:
                await ws.recv()
    except websockets.ConnectionClosed:
        return True
    except (asyncio.TimeoutError, TimeoutError):
        return False


class _nothing:
    async def __aenter__(self):
        return self

    async def __aexit__(self, *a):
        return False


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, LIMIT))


WAITING_HOST = TO_GAME.format(p="h_") + """wait 200
dump h_end.txt
wait 100
close
"""
JOINER = """wait 7840
dump j_menu.txt
wait 300
dump j_end.txt
"""


def refused():
    h, port = host(WAITING_HOST, "--peers=1")
    for n in range(2):
        j = join("w%d" % n, "wait 10\n", port, code="WRONG")
        assert "the join code is wrong" in finish(j, "w%d" % n, want=1)

    async def other_version(version):
        ws, first = await connect(port, version=version)
        assert first[0] == REFUSE and first[2] == 2, "version %d: %r" % (version, first)
        assert await closed(ws)
    # An older machine (one that cannot play ahead) and a newer one.
    for version in (VERSION - 1, VERSION + 1):
        run(other_version(version))
    # The third wrong code pauses this address: the right one waits too.
    j = join("w2", "wait 10\n", port, code="WRONG")
    assert "the join code is wrong" in finish(j, "w2", want=1)
    j = join("w3", "wait 10\n", port)
    assert "too many wrong codes" in finish(j, "w3", want=1)
    # The host waits on for its player, and ends when asked to, its
    # recording ended there as by a closed window.
    assert h.poll() is None, "the host ended"
    h.send_signal(signal.SIGTERM)
    assert "the run ends before it started" in finish(h, "host")
    rec = read("host.rec")
    assert re.search(r"^(close|# the run ended here, waiting for a key)$", rec.splitlines()[-1]), rec
    replays_alone("host.rec", "r_")


def hostile_port():
    h, port = host(WAITING_HOST, "--peers=1")

    def raw(data, answer=True):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
            c.sendall(data)
            if not answer:
                return b""
            got = b""
            try:
                while True:
                    part = c.recv(65536)
                    if not part:
                        break
                    got += part
            except (ConnectionResetError, socket.timeout):
                pass
            return got

    raw(os.urandom(3000), answer=False)
    raw(b"\x00\xff" * 500)
    idle = socket.create_connection(("127.0.0.1", port))  # says nothing at all
    for target in (b"/%00", b"/../etc/passwd", b"/%2e%2e/x", b"/.hidden"):
        got = raw(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert got.startswith(b"HTTP/1.1 400"), "%r: %r" % (target, got[:40])
    got = raw(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert got.startswith(b"HTTP/1.1 404"), got[:40]
    got = raw(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
    assert got == b"" or got.startswith(b"HTTP/1.1 405"), got[:40]
    raw(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n")
    raw(b"GET /play HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
    many = [socket.create_connection(("127.0.0.1", port)) for _ in range(80)]

    async def bad_machines():
        # Each is let go; none ends the host.
        for send in (b"\x01BLXO", "text, not binary", bytes([EVENTS, 1, 0, 2]), b"\x02" * 2000):
            ws = await websockets.connect("ws://127.0.0.1:%d/play" % port, max_size=None, ping_interval=None)
            await ws.send(send)
            assert await closed(ws), "kept after %r" % (send[:10],)
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await ws.send(bytes([EVENTS, 1, 0, 2]))  # only the host sends the stream
        assert await closed(ws)
    for c in many:
        c.close()
    run(bad_machines())
    # After all that, a real joiner plays the run through.
    j = join("j", JOINER, port)
    finish(j, "j")
    finish(h, "host")
    idle.close()
    same_dumps("h_", "j_", ["menu.txt", "end.txt"])


LEAVES = {
    # state: (host's keys after the menu, what the host does after the leave)
    "menu": ("", "type p\n"),
    "names": ("type n\n", "type Zed\n"),
    "keys": ("type r\n", "press Q\nrelease Q\nwait 100\npress W\nrelease W\n"),
    "game": ("press Enter\nrelease Enter\n", "press D\nwait 30\nrelease D\n"),
}


def leaving():
    for state, (into, after) in LEAVES.items():
        h_script = TO_GAME.format(p="h_") + into + "wait 300\n" + after + "wait 300\ndump h_after.txt\nwait 100\nclose\n"
        # The joiner leaves holding its Up key, in that state.
        j_script = "wait 7900\npress Up\nwait 50\nclose\n"
        h, port = host(h_script, "--peers=1")
        j = join("j", j_script, port)
        finish(j, "j")
        finish(h, "host")
        rec = read("host.rec")
        assert re.search(r"^press 0x48\n(.*\n)*release 0x48$", rec, re.M), "%s: Up stays held:\n%s" % (state, rec)
        replay("host.rec", dumps_of(h_script, "h_"), "r_")
        same_dumps("h_", "r_", ["after.txt"])
        os.rename(path("host.rec"), path(state + ".rec"))


def dropped():
    """A machine that vanishes mid-run, holding a key: it goes up, the run goes on."""
    h_script = TO_GAME.format(p="h_") + "wait 1000\ndump h_end.txt\nclose\n"
    h, port = host(h_script, "--peers=1")

    async def vanish():
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await started(ws)
        await ws.send(key_input(8000, 0x48))
        await ws.send(horizon(8500))
        await asyncio.sleep(0.3)
        ws.transport.abort()  # no close, no goodbye
    run(vanish())
    finish(h, "host")
    rec = read("host.rec")
    assert re.search(r"^press 0x48\n(.*\n)*release 0x48$", rec, re.M), rec
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["end.txt"])


def silent():
    h, port = host(WAITING_HOST, "--peers=1", "--net-timeout=1")
    began = time.monotonic()

    async def say_nothing():
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await ws.send(horizon(3000))
        assert await closed(ws, within=LIMIT), "a silent machine is kept"
    run(say_nothing())
    finish(h, "host")
    took = time.monotonic() - began
    assert 1 <= took < 8, "let go after %.1f s" % took
    assert "stopped answering" in read("host.out")


def host_leaves():
    # The host's end is everyone's.
    j_script = "wait 7840\ndump j_menu.txt\nwait 5000\ndump j_never.txt\n"
    h, port = host(WAITING_HOST, "--peers=1")
    j = join("j", j_script, port)
    assert "the host ended the run" in finish(j, "j")
    finish(h, "host")
    assert not os.path.exists(path("j_never.txt"))
    assert read("j.rec").splitlines()[-1] == read("host.rec").splitlines()[-1]
    # A host that vanishes: the joiner says so and ends, it does not hang.
    h, port = host(WAITING_HOST, "--peers=2")
    j = join("k", "wait 10000\n", port)
    joined("k")
    h.kill()
    h.wait()
    began = time.monotonic()
    assert "lost the connection" in finish(j, "k", want=1)
    assert time.monotonic() - began < 5
    # Its recording is whole, to where it stopped.
    rec = read("k.rec")
    assert rec.startswith("# args:") and rec.rstrip().endswith("# the run stopped here"), rec
    replays_alone("k.rec", "k_r_")


def desync():
    """A player's and a watcher's digests that differ from the host's: each
    alone is told and goes, the host names it, and the host and the other
    joiner play on to the end."""
    h_script = TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 600\ndump h_game.txt\nwait 100\nclose\n"
    h, port = host(h_script, "--peers=2")
    seats = {}

    async def until_told(ws):
        while True:
            m = await asyncio.wait_for(ws.recv(), LIMIT)
            if m[0] == DESYNC:
                break
        assert await closed(ws), "kept after it was told"

    async def differ():
        p, first = await connect(port)
        assert first[0] == WELCOME
        seats["p"] = first[2]
        w, first = await connect(port, watch=True)
        assert first[0] == WELCOME
        seats["j"] = join("j", "wait 7840\ndump j_menu.txt\nwait 600\ndump j_game.txt\n", port)
        await started(p)
        # The host's digest from 7.5 s of the run on will not be this,
        # whether it comes before or after; the watcher's neither.
        await p.send(digest(15, 7500, 12345))
        await p.send(horizon(9000))
        await w.send(digest(2, 1000, 999))
        await asyncio.gather(until_told(p), until_told(w))
    run(differ())
    finish(seats["j"], "j")
    out = finish(h, "host")
    assert "player %d (native, 127.0.0.1) is let go: its run is out of step" % seats["p"] in out, out
    assert "a watcher (native, 127.0.0.1) is let go: its run is out of step" in out, out
    # The other joiner is told the player left.
    assert "player %d (native) left the run" % seats["p"] in read("j.err"), read("j.err")
    same_dumps("h_", "j_", ["menu.txt", "game.txt"])


def left_digest():
    """A digest for a later moment, from a machine that left at once,
    counts for nothing."""
    h, port = host(WAITING_HOST, "--peers=1")

    async def leave():
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await started(ws)
        await ws.send(digest(15, 7500, 12345))
        await ws.send(horizon(300))
        await ws.close()
    run(leave())
    out = finish(h, "host")
    assert "out of step" not in out, out


async def pace(port, on_final=lambda final: None, hold=lambda: False):
    """A player of the test's own that holds the run to about 4 s of program
    time a second, never promising far past the stream, until the run ends;
    on_final(final) is told the final time at every step, and while hold()
    it stands still."""
    ws, first = await connect(port)
    assert first[0] == WELCOME
    at, final = 0, 0
    while True:
        if not hold():
            at = min(at + 80, final + 5000)
        try:
            await ws.send(horizon(at))
        except websockets.ConnectionClosed:
            return  # the host's script closed the run between a read and this send
        try:
            while True:
                m = await asyncio.wait_for(ws.recv(), 0.02)
                if final_of(m) is not None:
                    final = final_of(m)
        except (asyncio.TimeoutError, TimeoutError):
            pass
        except websockets.ConnectionClosed:
            return
        on_final(final)


def held(rec, code):
    """The program times of each press and release of the key."""
    return [(t, l.split()[0]) for t, l in absolute(rec) if re.match(r"(press|release) %s\b" % code, l)]


def far_horizon():
    """A player that holds a key and promises to the end of time, or only far
    ahead, and leaves: its key goes up at the first time still open."""
    h_script = TO_GAME.format(p="h_") + "wait 1000\ndump h_end.txt\nclose\n"
    h, port = host(h_script, "--peers=1")

    async def forever():
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await started(ws)
        await ws.send(key_input(300, 0x48))
        await ws.send(horizon(2 ** 40 - 1))
        assert await closed(ws), "a promise to the end of time is taken"
    run(forever())
    finish(h, "host")
    assert [k for _, k in held(read("host.rec"), "0x48")] == ["press", "release"], read("host.rec")
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["end.txt"])

    # Promised to 9 s, gone at about 2 s: not held to 9 s.
    h, port = host(h_script, "--peers=2")
    gone = {}

    async def promise():
        ws, first = await connect(port)
        assert first[0] == WELCOME
        await ws.send(horizon(100))
        await started(ws)
        await ws.send(key_input(300, 0x48))
        await ws.send(horizon(9000))
        await gone["at"].wait()
        await ws.close()
        gone["done"] = True

    async def both():
        gone["at"] = asyncio.Event()
        # The run stands while it goes, however long that takes.
        await asyncio.gather(pace(port, lambda f: f >= 2000 and gone["at"].set(),
                                  lambda: gone["at"].is_set() and "done" not in gone), promise())
    run(both())
    finish(h, "host")
    keys = held(read("host.rec"), "0x48")
    assert [k for _, k in keys] == ["press", "release"], read("host.rec")
    assert 2000 <= keys[1][0] < 9000, "let go at %d" % keys[1][0]


def script_ends_held():
    """A scripted joiner whose script ends with a key held lets go of it."""
    h_script = TO_GAME.format(p="h_") + "wait 1000\ndump h_end.txt\nclose\n"
    h, port = host(h_script, "--peers=1")
    j = join("j", "wait 7900\npress Up\n", port)
    finish(j, "j")
    finish(h, "host")
    keys = held(read("host.rec"), "0x48")
    assert [k for _, k in keys] == ["press", "release"], read("host.rec")
    assert keys[1][0] - keys[0][0] < 500, "let go %d ms later" % (keys[1][0] - keys[0][0])
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["end.txt"])


def out_of_step_recording():
    """A joiner told it is out of step, at the start and later: exit 3, the
    desync message, and a recording that replays to where it stopped."""
    for name, stop_after in (("start", None), ("later", 5000)):
        async def fake_host():
            told = asyncio.get_running_loop().create_future()

            async def serve(ws, *path):
                await ws.recv()  # its Hello
                await ws.send(welcome(2, 77, ["5"]))
                await ws.send(bytes([START]) + var(20) + var(0) + var(20))
                at = 0
                if stop_after is not None:
                    await ws.send(bytes([FINAL]) + var(12000))
                    # Once it has played that far, by its own digests.
                    while at < stop_after:
                        m = await asyncio.wait_for(ws.recv(), LIMIT)
                        if m[0] == HASH:
                            at = unvar(unvar(m[1:])[1])[0]
                await ws.send(bytes([DESYNC]) + var(at))
                await closed(ws)
                told.set_result(at)
            async with websockets.serve(serve, "127.0.0.1", 0, ping_interval=None) as server:
                port = server.sockets[0].getsockname()[1]
                j = join(name, "wait 20000\n", port)
                at = await told
            return j, at
        j, at = run(fake_host())
        err = finish(j, name, want=3)
        assert "differs from the host's at program time %d (desync)" % at in err, err
        rec = read(name + ".rec")
        assert rec.startswith("# args: --seed=77 5\n"), rec
        assert rec.rstrip().endswith("# the run stopped here"), rec
        assert ended_at(name + ".rec") >= at, rec
        replays_alone(name + ".rec", name + "_r_")


def killed():
    """A joiner ended by a signal and a watcher killed outright mid-run: the
    host plays on, each kept recording replays, and the killed one's hidden
    file goes when the same file is next written."""
    h_script = TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 3000\ndump h_end.txt\nwait 100\nclose\n"
    h, port = host(h_script, "--peers=2")
    a = join("a", "wait 7900\npress Down\nwait 50\nrelease Down\n", port)
    w = join("w", "", port, "--watch")
    joined("a")
    joined("w")
    m = {"final": 0}

    def took_its_keys():
        # As its recording, which goes out a line at a time, shows.
        parts = [f for f in os.listdir(WORK) if f.startswith(".a.rec.") and f.endswith(".part")]
        return any("release 0x50" in read(f) for f in parts)

    def on_final(final):
        m["final"] = final
        if final >= 9000 and "ended" not in m and took_its_keys():
            m["ended"] = a.send_signal(signal.SIGTERM)
        if final >= 9500 and "killed" not in m:
            m["killed"] = w.kill()
    # The run stands at 9 s until the joiner has been ended there.
    run(pace(port, on_final, lambda: m["final"] >= 9000 and "ended" not in m))
    finish(h, "host")
    finish(a, "a")
    assert w.wait(timeout=LIMIT) == -signal.SIGKILL
    left = [f for f in os.listdir(WORK) if f.startswith(".w.rec.") and f.endswith(".part")]
    assert left, "the killed watcher left no file behind"
    # The host's run, its recording, and the one ended by the signal.
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["end.txt"])
    t = ended_at("a.rec")
    assert t > 7900, read("a.rec")  # past its keys, wherever the signal found it
    replay("a.rec", [(t, "end.txt")], "ra_")
    replay("host.rec", [(t, "end.txt")], "rh_")
    same_dumps("ra_", "rh_", ["end.txt"])
    # A stale file of a process that is gone goes; one of a live one stays.
    live = ".w.rec.%d-1.part" % os.getpid()
    write(live, "")
    subprocess.run([BLIXO, "--headless=" + write("short.script", "wait 10\n"), "--record=w.rec"], cwd=WORK,
                   timeout=LIMIT, check=True)
    left = sorted(f for f in os.listdir(WORK) if f.startswith(".w.rec."))
    assert left == [live], left
    assert read("w.rec").startswith("# args:")


def watcher():
    h, port = host(TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 600\ndump h_game.txt\nwait 100\nclose\n",
                   "--peers=1")
    w = join("w", "wait 7700\npress Esc\nwait 10\nrelease Esc\nwait 130\ndump w_menu.txt\nwait 600\ndump w_game.txt\n",
             port, "--watch")
    joined("w")
    # Its own seed and tick delay give way to the host's, and it says so.
    j = join("j", "wait 7840\ndump j_menu.txt\nwait 600\ndump j_game.txt\n", port, "--seed=5", "30")
    for p, n in ((w, "w"), (j, "j"), (h, "host")):
        finish(p, n)
    assert "this machine's own (--seed=5 30) are not used" in read("j.err"), read("j.err")
    assert "are not used" not in read("w.err")
    same_dumps("h_", "w_", ["menu.txt", "game.txt"])
    same_dumps("h_", "j_", ["menu.txt", "game.txt"])
    assert "0x01" not in read("host.rec"), "the watcher's Esc counted"


def late_joiner():
    h_script = TO_GAME.format(p="h_") + """press Enter
release Enter
wait 100
press D
wait 30
release D
wait 3000
dump h_a.txt
wait 2000
dump h_b.txt
wait 100
close
"""
    h, port = host(h_script, "--peers=1")
    late = {}

    async def pace():
        # The test's player holds the run to about 4 s of program time a
        # second, so the late one comes well into it.
        ws, first = await connect(port)
        assert first[0] == WELCOME
        at = 0
        while True:
            at += 80
            try:
                await ws.send(horizon(at))
            except websockets.ConnectionClosed:
                # The host's script has closed the run: it may come
                # between a read and this send. The dumps tell whether the
                # run got that far.
                return
            if at == 9600:
                late["p"] = join("l", "wait 11000\ndump l_a.txt\nwait 2000\ndump l_b.txt\n", port)
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), 0.02)
            except (asyncio.TimeoutError, TimeoutError):
                pass
            except websockets.ConnectionClosed:
                return
    run(pace())
    assert "catching up" in finish(late["p"], "l")
    finish(h, "host")
    same_dumps("h_", "l_", ["a.txt", "b.txt"])
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["a.txt", "b.txt"])


# --- joining late at every screen ---------------------------------------------

GAME_ON = TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 200\npress Enter\nrelease Enter\n"
# screen: (the host's keys up to it, what the host does after standing there)
# The game's tick is 50 ms, so that a game lasts seconds of the run.
LATE_SCREENS = {
    "title": ("wait 8000\n", "press Enter\nrelease Enter\n"),
    "menu": (TO_GAME.format(p="h_"), "type p\n"),
    "names": (TO_GAME.format(p="h_") + "type n\n", "type Zed\n"),
    "keys": (TO_GAME.format(p="h_") + "type r\n", "press Q\nrelease Q\nwait 100\npress W\nrelease W\n"),
    "game": (GAME_ON, "press D\nwait 30\nrelease D\n"),
    "crashed": (GAME_ON + "wait 8000\n", "press Enter\nrelease Enter\n"),
    "winners": (GAME_ON + "wait 8000\npress Enter\nrelease Enter\nwait 500\n", "press Enter\nrelease Enter\n"),
}
STAND = 4000  # program ms the run stands at the screen before the host goes on


def total(script):
    return sum(int(l.split()[1]) for l in script.splitlines() if l.strip().startswith("wait "))


async def pacer(port, joins):
    """The test's player holds the run to about 4 s of program time a second.
    joins: [(program time, start(), live())]: at that time the machine is
    started and the run held until live() says it plays along."""
    ws, first = await connect(port)
    assert first[0] == WELCOME
    at = 0
    joins = list(joins)
    while True:
        if joins and at >= joins[0][0]:
            _, begin, live = joins.pop(0)
            begin()
            end = time.monotonic() + LIMIT
            while not live():
                assert time.monotonic() < end, "the late machine did not catch up"
                try:
                    await asyncio.wait_for(ws.recv(), 0.02)
                except (asyncio.TimeoutError, TimeoutError):
                    pass
                except websockets.ConnectionClosed:
                    return
        at += 80
        try:
            await ws.send(horizon(at))
        except websockets.ConnectionClosed:
            # The host's script has closed the run: it may come between a
            # read and this send. The dumps tell whether the run got that far.
            return
        try:
            while True:
                m = await asyncio.wait_for(ws.recv(), 0.02)
                if m[0] == PING:
                    await ws.send(bytes([PONG]) + m[1:])
        except (asyncio.TimeoutError, TimeoutError):
            pass
        except websockets.ConnectionClosed:
            return


def late_at(screen, rejoin=False, mode=()):
    """A machine joins while the run stands at a screen, and stays in to the
    end of the run, ending on the host's picture. Its script has a key due
    before the run's time at the join, as a window's clock would: it goes
    in at the first time still open. With rejoin, the first machine drops
    without a word once it plays along, and a new one takes its seat."""
    into, after = LATE_SCREENS[screen]
    s = total(into)
    h_script = into + "wait %d\n" % STAND + after + "wait 300\ndump h_end.txt\nwait 100\nclose\n"
    end_dump = s + STAND + total(after) + 300
    h, port = host(h_script, "--peers=1", "50", *mode)

    def joiner(name, at):
        # A key of no meaning anywhere, a second before the join.
        script = "wait %d\npress RShift\nwait 20\nrelease RShift\nwait %d\ndump %s_end.txt\n" % (
            at - 1000, end_dump - at + 980, name)
        return join(name, script, port)

    machines = {}

    def starter(name, at):
        def begin():
            machines[name] = joiner(name, at)
        return begin

    def live(name):
        return lambda: "caught up" in read(name + ".err")

    joins = [(s + 2500, starter("l", s + 2500), live("l"))]
    if rejoin:
        def drop_and_rejoin():
            machines["l"].kill()
            machines["l"].wait()
            machines["m"] = joiner("m", s + 3200)
        joins.append((s + 3200, drop_and_rejoin, live("m")))
    run(pacer(port, joins))
    last = "m" if rejoin else "l"
    err = finish(machines[last], last)
    assert "catching up" in err and "the host ended the run" in err, err
    finish(h, "host")
    same_dumps("h_", last + "_", ["end.txt"])
    # In the game the host plays ahead of the stream, unless the run is in
    # lockstep.
    ahead = not {"--rollback=0"} & set(mode + tuple(MORE))
    out = read("host.out")
    if screen == "game":
        assert bool(re.search(r"[1-9]\d* ticks played ahead", out)) == ahead, "ahead: %s, but: %s" % (ahead, out)
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["end.txt"])


# --- each keyboard plays its own rider ------------------------------------------

def presses(rec):
    return set(re.findall(r"^press (0x[0-9a-fA-F]+)", rec, re.M))


def own_keys():
    """A joiner's keys of another player's set steer its own rider."""
    h_script = TO_GAME.format(p="h_") + """press Enter
release Enter
wait 200
press Enter
release Enter
wait 1490
dump h_g.txt
wait 100
close
"""
    # D is player 1's Right; the joiner plays player 2. In the menu its p
    # stays a p: the menu's keyboard is one.
    # D is held past a tick's end (50 ms): a tap inside one tick is no key
    # at its step, wherever it is played.
    j_script = "wait 7700\ntype p\nwait 800\npress D\nwait 100\nrelease D\nwait 930\ndump j_g.txt\n"
    h, port = host(h_script, "--peers=1", "50")
    j = join("j", j_script, port)
    finish(j, "j")
    finish(h, "host")
    same_dumps("h_", "j_", ["g.txt"])
    rec = read("host.rec")
    keys = presses(rec)
    assert "0x4d" in keys.union(k.lower() for k in keys), "the joiner's D is not player 2's Right:\n" + rec
    assert not {"0x20"} & {k.lower() for k in keys}, "the joiner's D steered player 1:\n" + rec
    assert re.search(r"^press 0x19$", rec, re.M | re.I), "the joiner's p in the menu is not a p:\n" + rec
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["g.txt"])
    replay("host.rec", dumps_of(h_script, "h_"), "x_", drop=r"(press|release) 0x4[dD]")
    assert read("x_g.txt") != read("h_g.txt"), "the joiner's key changed nothing"


def two_at_host():
    """Two players at the host's keyboard, a joiner as the third."""
    h_script = TO_GAME.format(p="h_") + """type p
wait 100
press Enter
release Enter
wait 200
press Enter
release Enter
wait 500
press Down
wait 30
release Down
wait 100
press L
wait 30
release L
wait 800
dump h_g.txt
wait 100
close
"""
    # A is player 1's Left: the joiner's own Left is J.
    j_script = "wait 8900\npress A\nwait 30\nrelease A\nwait 670\ndump j_g.txt\n"
    h, port = host(h_script, "--peers=1", "50")
    j = join("j", j_script, port, "--seat=3")
    finish(j, "j")
    finish(h, "host")
    same_dumps("h_", "j_", ["g.txt"])
    rec = read("host.rec")
    keys = {k.lower() for k in presses(rec)}
    # Player 2's Down passes (no machine plays player 2); player 3's Right
    # at the host is the host's own Right (D); the joiner's A is player 3's J.
    for want, what in (("0x50", "player 2's Down"), ("0x20", "the host's L as its own Right"),
                       ("0x24", "the joiner's A as player 3's Left")):
        assert want in keys, "%s is not in the run:\n%s" % (what, rec)
    assert not {"0x26", "0x1e"} & keys, "a key of another machine's player went in as it was:\n" + rec
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["g.txt"])


def joiner_esc():
    """A joiner's Esc is its own: nothing in the menu, and at the winner
    screen it leaves the run, alone."""
    h_script = TO_GAME.format(p="h_") + """press Enter
release Enter
wait 200
press Enter
release Enter
wait 4000
press Enter
release Enter
wait 1500
press Enter
release Enter
wait 300
dump h_menu2.txt
wait 100
close
"""
    j_script = "wait 7700\npress Esc\nwait 30\nrelease Esc\nwait 4800\npress Esc\nwait 30\nrelease Esc\nwait 5000\n"
    h, port = host(h_script, "--peers=1")
    j = join("j", j_script, port)
    err = finish(j, "j")
    assert "you left the run" in err, err
    finish(h, "host")
    assert os.path.exists(path("h_menu2.txt")), "the host's run ended with the joiner's"
    rec = read("host.rec")
    assert not re.search(r"^(press|release) 0x01$", rec, re.M), "the joiner's Esc is in the run:\n" + rec
    assert "player 2 (native, 127.0.0.1) left the run" in read("host.out"), read("host.out")


def silent_in_game():
    """A player silent in a game is set away in about a second: its keys go
    up and the run goes on without it; when it speaks again it plays on and
    the run waits for it as before."""
    h_script = TO_GAME.format(p="h_") + "press Enter\nrelease Enter\nwait 200\npress Enter\nrelease Enter\nwait 10000\nclose\n"
    h, port = host(h_script, "--peers=2", "500")
    seen = {}

    async def players():
        a, first = await connect(port)
        assert first[0] == WELCOME
        b, first = await connect(port)
        assert first[0] == WELCOME
        finals = {"a": 0, "b": 0}
        aways = []

        async def drain(ws, name):
            try:
                while True:
                    m = await asyncio.wait_for(ws.recv(), 0.005)
                    if m[0] == PING:
                        await ws.send(bytes([PONG]) + m[1:])
                    elif final_of(m) is not None:
                        finals[name] = final_of(m)
                    elif m[0] == AWAY and name == "b":
                        aways.append((time.monotonic(), unvar(m[1:])[0]))
            except (asyncio.TimeoutError, TimeoutError):
                pass

        at, quiet_from, phase = 0, None, "pace"
        while True:
            at += 40
            try:
                await a.send(horizon(at))
                if phase == "pace" or phase == "back":
                    await b.send(horizon(max(at, seen.get("live", 0))))
                if phase == "pace" and at == 8400:
                    await b.send(key_input(8500, 0x48))  # player 3 holds Up
                if phase == "pace" and at >= 9000:
                    phase, quiet_from = "quiet", time.monotonic()
                await drain(a, "a")
                await drain(b, "b")
            except websockets.ConnectionClosed:
                return
            if phase == "quiet" and aways:
                seen["away_after"] = aways[0][0] - quiet_from
                seen["final_away"] = finals["a"]
                phase = "gone"
            if phase == "gone" and finals["b"] >= seen["final_away"] + 2000:
                # The run went on without it; it has caught up and plays on.
                seen["went_on"] = finals["b"] - 9000
                seen["live"] = finals["b"] + 1
                await b.send(bytes([LIVE]) + var(seen["live"]))
                phase, quiet_from = "held", time.monotonic()
            if phase == "held" and time.monotonic() - quiet_from > 0.4:
                # Silent for less than the bound: the run waits for it again.
                seen["held_at"] = finals["a"]
                phase = "back"
            await asyncio.sleep(0.01)
    run(players())
    finish(h, "host")
    assert "away_after" in seen, "the silent player was never set away: %s" % read("host.out")
    assert 0.9 <= seen["away_after"] < 3, "set away after %.2f s" % seen["away_after"]
    assert seen["held_at"] <= seen["live"] + 100, "the run did not wait for the player that came back: %r" % seen
    out = read("host.out")
    assert "is away (it stopped answering in a game)" in out and "is back" in out, out
    rec = read("host.rec")
    assert re.search(r"^press 0x48\n(.*\n)*release 0x48$", rec, re.M), "its Up stays held:\n" + rec


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def delaying_link(port, ms):
    """The benchmark's link to the host's port, each way `ms` late; its port.
    Each link counts into a file of its own: an earlier run's link still
    runs, and two that swap one file in turn lose it under each other."""
    listen = free_port()
    start([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "netlink.py"),
           str(listen), str(port), str(ms), "0", "0", path("link-%d.counts" % listen)])
    end = time.monotonic() + LIMIT
    while True:
        try:
            socket.create_connection(("127.0.0.1", listen), timeout=1).close()
            return listen
        except OSError:
            assert time.monotonic() < end, "the delaying link did not come up"
            time.sleep(0.05)


def rollback():
    """Both machines play ahead of the stream in the game (their own keys at
    once, the other's predicted) through a link that delays the joiner by
    60 ms each way. Player 2 turns away from the top of the frame nine ticks
    before it would hit it: the host, running ahead, sees it crash there and
    the game end, until the joiner's turn comes and undoes it. Player 1 turns
    right and runs into player 2's trail. The run is one run, and the one
    the same keys make in lockstep: the same recordings, the same winner
    screen, which the recording replayed alone shows too, and so does a
    watcher."""
    h_script = TO_GAME.format(p="h_") + """press Enter
release Enter
wait 200
press G
release G
wait 450
press Space
wait 50
press D
wait 30
release D
wait 20
release Space
wait 2480
press Space
release Space
wait 300
dump h_winner.txt
wait 200
close
"""
    # The joiner also holds Space (no rider's key in a game of two) for a
    # moment while the host holds it: one keyboard, so its release is no
    # release, though it played one ahead.
    j_script = """wait 8530
press Space
wait 20
release Space
wait 390
press Right
wait 30
release Right
wait 2400
dump j_winner.txt
"""
    def shared(mode, link_ms):
        h, port = host(h_script, "--peers=1", "--seed=7", *mode)
        link = delaying_link(port, link_ms) if link_ms else port
        # A watcher plays no keys of its own: it follows the stream as it
        # is. It comes first: the run starts with the player.
        w = join("w", "wait 11370\ndump w_winner.txt\n", link, "--watch")
        joined("w")
        j = join("j", j_script, link)
        for p, n in ((j, "j"), (w, "w"), (h, "host")):
            finish(p, n)
        return {n: read(n) for n in ("host.out", "j.err", "host.rec", "j.rec", "h_winner.txt", "j_winner.txt",
                                     "w_winner.txt")}

    # The same keys in lockstep, with the same input delay, straight to the
    # host: what the run is.
    lockstep = shared(["--net-delay=1"], 0)
    ahead = shared(["--net-delay=1", "--rollback=250"], 60)
    herr = ahead["host.out"]
    assert re.search(r"[1-9]\d* rollbacks", herr), "the host played no tick again: " + herr
    assert re.search(r"[1-9]\d* ends of a game undone", herr), "no crash predicted and undone: " + herr
    # The joiner had the host's keys forwarded before they were final (they
    # wait for its own horizon). Not the host: of two machines, the joiner's
    # horizon comes right behind its key, and the host often takes both in
    # one read, its key final at once.
    assert re.search(r"[1-9]\d* keys of the others foreseen", ahead["j.err"]), \
        "the joiner foresaw none of the host's keys: " + ahead["j.err"]
    for n in ("host.rec", "j.rec", "h_winner.txt", "j_winner.txt", "w_winner.txt"):
        assert ahead[n] == lockstep[n], "%s ahead of the stream is not %s in lockstep" % (n, n)
    assert len(re.findall(r"^release 0x39$", ahead["host.rec"], re.M)) == 2, "a key held elsewhere went up"
    assert re.search(r"^press 0x4D$", ahead["host.rec"], re.M), "the joiner's turn is not in the run"
    same_dumps("h_", "w_", ["winner.txt"])
    same_dumps("h_", "j_", ["winner.txt"])
    replay("host.rec", dumps_of(h_script, "h_"), "r_")
    same_dumps("h_", "r_", ["winner.txt"])
    # Player 2 won: without its turn it would have crashed first.
    replay("host.rec", dumps_of(h_script, "h_"), "x_", drop=r"(press|release) 0x4D")
    assert read("x_winner.txt") != read("h_winner.txt"), "the joiner's turn changed nothing"


def menu_link():
    """Outside a game the run is in lockstep, with an input delay that makes
    room for the round trip; inside one it is short. Through a link that
    delays the joiner by 100 ms each way, the joiner's keys at the names, a
    second apart, are all taken, each at its own time, and the run is the
    one the same keys make in lockstep straight to the host. Then a game,
    and the winner screen, where the delay is long again."""
    h_script = TO_GAME.format(p="h_") + """type n
wait 4700
dump h_names.txt
wait 300
press Enter
release Enter
wait 500
press Enter
release Enter
wait 8000
dump h_winner.txt
wait 1000
close
"""
    j_script = """wait 8500
type Z
wait 1000
type e
wait 1000
type d
wait 2400
dump j_names.txt
wait 9300
dump j_winner.txt
"""
    def shared(mode, link_ms):
        h, port = host(h_script, "--peers=1", "--seed=7", *mode)
        link = delaying_link(port, link_ms) if link_ms else port
        j = join("j", j_script, link)
        jerr = finish(j, "j")
        finish(h, "host")
        return {n: read(n) for n in ("host.out", "host.rec", "j.rec", "h_names.txt", "j_names.txt",
                                     "h_winner.txt", "j_winner.txt")}, jerr

    def typed(rec):
        """The program times of the joiner's Z, e and d."""
        return [t for c in ("0x2C", "0x12", "0x20") for t, l in absolute(rec) if l == "press " + c]

    # Both through the link, with the delay the host chooses from the round
    # trips (the most there is: 200 ms for 200 ms and more).
    lockstep, _ = shared(["--rollback=0"], 100)
    ahead, _ = shared([], 100)
    m = re.search(r"input delay (\d+) ms, in a game 1\b", ahead["host.out"])
    assert m and int(m.group(1)) == 200, "the delay outside a game makes no room for the round trip: " + ahead["host.out"]
    assert "input delay 200 ms, in a game 200)" in lockstep["host.out"], lockstep["host.out"]
    for n in ("host.rec", "j.rec", "h_names.txt", "j_names.txt", "h_winner.txt", "j_winner.txt"):
        assert ahead[n] == lockstep[n], "%s played ahead in games is not %s in lockstep" % (n, n)
    # Each key at its own time, a second apart, its script's time plus the
    # delay: none bunched, none lost.
    assert typed(ahead["host.rec"]) == [8700, 9700, 10700], typed(ahead["host.rec"])
    # --net-delay gives the delay outside a game; inside one it stays short.
    given, _ = shared(["--net-delay=250", "--rollback=250"], 0)
    assert "input delay 250 ms, in a game 1)" in given["host.out"], given["host.out"]
    assert typed(given["host.rec"]) == [8750, 9750, 10750], typed(given["host.rec"])

SCENARIOS = {
    "rollback": rollback,
    "menu_link": menu_link,
    "two_machines": two_machines,
    "three_machines": three_machines,
    "refused": refused,
    "hostile_port": hostile_port,
    "leaving": leaving,
    "dropped": dropped,
    "silent": silent,
    "host_leaves": host_leaves,
    "desync": desync,
    "left_digest": left_digest,
    "far_horizon": far_horizon,
    "script_ends_held": script_ends_held,
    "out_of_step_recording": out_of_step_recording,
    "killed": killed,
    "watcher": watcher,
    "late_joiner": late_joiner,
    "rejoin": lambda: late_at("menu", rejoin=True),
    "own_keys": own_keys,
    "two_at_host": two_at_host,
    "joiner_esc": joiner_esc,
    "levels": levels,
    "silent_in_game": silent_in_game,
}
SCENARIOS.update({"late_" + screen: (lambda screen=screen: late_at(screen)) for screen in LATE_SCREENS})
# A machine comes late to a game while the host plays ahead of the stream
# (late_game), and while one drops and another takes its seat.
SCENARIOS["rejoin_game"] = lambda: late_at("game", rejoin=True)

if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    for f in os.listdir(WORK):
        os.remove(os.path.join(WORK, f))
    SCENARIOS[SCENARIO]()
    print("%s: 1 passed, 0 failed" % SCENARIO)
