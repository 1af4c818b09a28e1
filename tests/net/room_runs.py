#!/usr/bin/env python3
"""A room server (blixo --server) on the loopback: rooms made and joined by
headless machines and by machines of the test's own, with the helpers of
shared_runs.py.

Usage: room_runs.py BLIXO WORKDIR SCENARIO
"""
import asyncio
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared_runs as sr  # noqa: E402  (reads BLIXO WORKDIR SCENARIO too)
import websockets  # noqa: E402

MAKE, ROOM = 16, 17
WRONG_CODE, FULL, SERVER_FULL, ENDED, TOO_MANY_ROOMS, NO_ROOMS = 1, 3, 9, 10, 11, 12


def make_message(peers=0, seed=5, watch=False, params=(), pilot=""):
    out = bytes([MAKE]) + b"BLXO" + bytes([sr.VERSION, 2 if watch else 1, 0]) + seed.to_bytes(8, "little")
    # The input delay (0: chosen) and the run-ahead (0: lockstep).
    out += sr.var(0) + sr.var(0) + bytes([peers, len(params)])
    for p in params:
        out += bytes([len(p)]) + p.encode()
    return out + bytes([len(pilot)]) + pilot.encode()


def server(*args):
    """A room server on a free port; (process, port)."""
    log = open(sr.path("server.err"), "w")
    p = sr.start([sr.BLIXO, "--server=0", *args], cwd=sr.WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    m = re.search(r"serving rooms on port (\d+)", line)
    assert m, "the server said: %r" % line
    sr.start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, int(m.group(1))


def stop(p):
    """The server ends cleanly on SIGTERM."""
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=sr.LIMIT) == 0
    return sr.read("server.err")


def maker(name, script, port, *args, at="127.0.0.1"):
    """A headless machine that makes a room; (process, the room's code)."""
    err = open(sr.path(name + ".err"), "w")
    p = sr.start([sr.BLIXO, "--headless=" + sr.write(name + ".script", script), "--join=%s:%d" % (at, port),
                  "--new", "--record=" + sr.path(name + ".rec"), *args],
                 cwd=sr.WORK, stdout=subprocess.PIPE, stderr=err, text=True)
    lines = [p.stdout.readline(), p.stdout.readline()]
    m = re.search(r"made the room (\w+);", lines[0])
    assert m, "%s said: %r %s" % (name, lines, sr.read(name + ".err"))
    code = m.group(1)
    assert "--code=%s" % code in lines[1] and "/?code=%s" % code in lines[1], lines
    sr.start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, code


def wait_for(what, test, within=sr.LIMIT):
    end = time.monotonic() + within
    while not test():
        assert time.monotonic() < end, "waited in vain for " + what
        time.sleep(0.02)


async def knock(port, message, source=None):
    """Connects (from the source address, if given) and says one message;
    (the connection, its first answer)."""
    ws = await websockets.connect("ws://127.0.0.1:%d/play" % port, max_size=None, ping_interval=None,
                                  open_timeout=5, close_timeout=1,
                                  **({"local_addr": (source, 0)} if source else {}))
    await ws.send(message)
    return ws, await asyncio.wait_for(ws.recv(), 5)


async def refusal(port, message, source=None):
    """The refusal a message gets; the server closes the connection after it."""
    ws, first = await knock(port, message, source)
    assert first[0] == sr.REFUSE, "not refused: %r" % first[:4]
    assert await sr.closed(ws)
    return first[2]


async def new_room(port, source=None, peers=0):
    """A room of a machine of the test's own: (connection, code)."""
    ws, first = await knock(port, make_message(peers=peers), source)
    assert first[0] == ROOM, "no room: %r" % first[:4]
    code = first[2:2 + first[1]].decode()
    welcome = await asyncio.wait_for(ws.recv(), 5)
    assert welcome[0] == sr.WELCOME and welcome[2] == 1, "the maker is not player 1: %r" % welcome[:4]
    return ws, code


# --- scenarios ---------------------------------------------------------------

A_SCRIPT = sr.TO_GAME.format(p="a_") + """press Enter
release Enter
wait 400
dump a_g1.txt
wait 300
press D
wait 30
release D
wait 700
dump a_g2.txt
wait 100
close
"""
B_SCRIPT = """wait 7840
dump b_menu.txt
wait 400
dump b_g1.txt
wait 100
press Down
wait 30
release Down
wait 900
dump b_g2.txt
wait 400
press Up
wait 30
release Up
wait 1800
dump b_g3.txt
wait 2000
dump b_g4.txt
wait 500
close
"""
C_SCRIPT = """wait 11000
press D
wait 30
release D
wait 470
dump c_g3.txt
wait 2000
dump c_g4.txt
wait 1000
close
"""


def one_room():
    """Two headless machines in a room, and a player of the test's own that
    paces the run; the room's first machine leaves and the run goes on; a
    machine comes late to the free seat and catches up; the room ends with
    its last machine, and its code is then told apart from a wrong one."""
    srv, port = server()
    a, code = maker("a", A_SCRIPT, port, "--peers=2")
    machines = {}

    async def pace():
        ws, first = await sr.connect(port, code=code)
        assert first[0] == sr.WELCOME and first[2] == 2, "the pacer is not player 2: %r" % first[:4]
        machines["b"] = sr.join("b", B_SCRIPT, port, code=code)
        at = 0
        started = False
        while not started:
            m = await asyncio.wait_for(ws.recv(), 10)
            if m[0] == sr.PING:
                await ws.send(bytes([sr.PONG]) + m[1:])
            started = m[0] == sr.START
        # About 4 s of program time a second, so that the late one comes
        # well into the run.
        while machines["b"].poll() is None or "c" not in machines or machines["c"].poll() is None:
            at += 80
            await ws.send(sr.horizon(at))
            if "c" not in machines and "player 1 (native, 127.0.0.1) left" in sr.read("server.err"):
                machines["c"] = sr.join("c", C_SCRIPT, port, code=code)
            try:
                while True:
                    m = await asyncio.wait_for(ws.recv(), 0.02)
                    if m[0] == sr.PING:
                        await ws.send(bytes([sr.PONG]) + m[1:])
            except (asyncio.TimeoutError, TimeoutError):
                pass
        await ws.close()

    sr.run(pace())
    sr.finish(a, "a")
    sr.finish(machines["b"], "b")
    assert "catching up" in sr.finish(machines["c"], "c")
    assert "joined as player 1" in sr.read("c.err"), sr.read("c.err")
    sr.same_dumps("a_", "b_", ["menu.txt", "g1.txt", "g2.txt"])
    sr.same_dumps("b_", "c_", ["g3.txt", "g4.txt"])
    # The run went on after its first machine left: the later machines'
    # keys are in it, after that leave.
    rec = sr.read("b.rec")
    left = sr.ended_at("a.rec")
    keys = [(t, l) for t, l in sr.absolute(rec) if l == "press 0x20"]
    assert [t for t, _ in keys if t > left], "the late machine's D is not in the run after %d:\n%s" % (left, rec)
    assert sr.read("c.rec").splitlines()[0] == rec.splitlines()[0], "the late machine plays another run"
    # Each recording alone replays the shared run.
    sr.replay("b.rec", sr.dumps_of(B_SCRIPT, "b_"), "r_")
    sr.same_dumps("b_", "r_", ["menu.txt", "g1.txt", "g2.txt", "g3.txt", "g4.txt"])
    sr.replay("c.rec", sr.dumps_of(C_SCRIPT, "c_"), "q_")
    sr.same_dumps("c_", "q_", ["g3.txt", "g4.txt"])
    wait_for("the room's end", lambda: "room %s: ends: its last machine left" % code in sr.read("server.err"))

    async def codes():
        assert await refusal(port, sr.hello(code)) == ENDED
        assert await refusal(port, sr.hello(code.lower())) == ENDED
        assert await refusal(port, sr.hello("NOSUCHRM")) == WRONG_CODE
    sr.run(codes())
    # A native machine says which it was.
    for name, asked, said in (("ended", code, "has ended"), ("wrong", "NOSUCHRM", "join code is wrong")):
        p = sr.join(name, "wait 100\n", port, code=asked)
        assert said in sr.finish(p, name, want=1)
    out = stop(srv)
    assert "player 1 (native, 127.0.0.1) left" in out and out.index("player 1 (native, 127.0.0.1) left") < out.index(
        "player 1 (native, 127.0.0.1) joined; it catches up"), out


ROOM_A = sr.TO_GAME.format(p="{p}") + """press Enter
release Enter
wait 1500
dump {p}g.txt
wait 100
close
"""
ROOM_B = """wait 7840
dump {p}menu.txt
wait 500
{keys}
wait 970
dump {p}g.txt
wait 100
close
"""


def two_rooms():
    """Two rooms at once on one server, each its own run."""
    srv, port = server()
    first, one = maker("x1", ROOM_A.format(p="x1_"), port, "--peers=1", "--seed=1")
    second, two = maker("x2", ROOM_A.format(p="x2_"), port, "--peers=1", "--seed=2", "25")
    assert one != two
    # Only the second room's joiner steers.
    others = [sr.join("y1", ROOM_B.format(p="y1_", keys="wait 30"), port, code=one),
              sr.join("y2", ROOM_B.format(p="y2_", keys="press Down\nwait 30\nrelease Down"), port, code=two)]
    for p, name in ((first, "x1"), (second, "x2"), (others[0], "y1"), (others[1], "y2")):
        sr.finish(p, name)
    sr.same_dumps("x1_", "y1_", ["menu.txt", "g.txt"])
    sr.same_dumps("x2_", "y2_", ["menu.txt", "g.txt"])
    heads = {n: sr.read(n + ".rec").splitlines()[0] for n in ("x1", "y1", "x2", "y2")}
    assert heads["x1"] == heads["y1"] and heads["x2"] == heads["y2"] and heads["x1"] != heads["x2"], heads
    assert "25" in heads["y2"] and "seed 2" in heads["y2"].replace("=", " "), heads
    assert sr.read("x1_g.txt") != sr.read("x2_g.txt"), "the second room's key did not change its own game"
    out = stop(srv)
    for code in (one, two):
        assert "room %s: ends: its last machine left" % code in out, out


def codes():
    """A room that stands still ends after the idle time, and its machines
    are told; a host makes no rooms."""
    srv, port = server("--room-idle=1")

    async def idle():
        ws, code = await new_room(port, peers=2)
        began = time.monotonic()
        while True:
            m = await asyncio.wait_for(ws.recv(), 10)
            if m[0] == sr.REFUSE:
                break
        assert m[2] == ENDED, m
        assert 1 <= time.monotonic() - began < 5
        assert await sr.closed(ws)
        assert await refusal(port, sr.hello(code)) == ENDED
    sr.run(idle())

    async def crowded():
        # Three players and eight watchers in a room, and no more.
        maker_ws, code = await new_room(port, peers=2)
        assert len(code) == 12, code
        players = [await sr.connect(port, code=code) for _ in range(2)]
        assert [first[2] for _, first in players] == [2, 3]
        assert await refusal(port, sr.hello(code)) == FULL
        watchers = [await sr.connect(port, code=code, watch=True) for _ in range(8)]
        assert all(first[0] == sr.WELCOME for _, first in watchers)
        assert await refusal(port, sr.hello(code, watch=True)) == FULL
        for ws in [maker_ws] + [w for w, _ in players + watchers]:
            await ws.close()
    sr.run(crowded())
    assert "its run stood still for 1 s" in stop(srv)
    h, hport = sr.host(sr.WAITING_HOST, "--peers=1")
    assert sr.run(refusal(hport, make_message())) == NO_ROOMS
    p = sr.start([sr.BLIXO, "--headless=" + sr.write("n.script", "wait 100\n"), "--join=127.0.0.1:%d" % hport, "--new"],
                 cwd=sr.WORK, stdout=subprocess.DEVNULL, stderr=open(sr.path("n.err"), "w"))
    sr.finish(p, "n", want=1)
    assert "not a room server" in sr.read("n.err"), sr.read("n.err")
    j = sr.join("j", sr.JOINER, hport)
    sr.finish(j, "j")
    sr.finish(h, "host")


def masked(payload):
    """One binary WebSocket frame as a client sends it (masked), for bytes
    written past the library."""
    key = bytes([0x5A, 0x13, 0xC7, 0x2E])
    return bytes([0x82, 0x80 | len(payload)]) + key + bytes(c ^ key[i % 4] for i, c in enumerate(payload))


async def answer(ws):
    """Answers the server's pings, as a machine that is there."""
    try:
        while True:
            m = await ws.recv()
            if m[0] == sr.PING:
                await ws.send(bytes([sr.PONG]) + m[1:])
    except websockets.ConnectionClosed:
        pass


def limits():
    """A full server, an address that makes too many rooms, an oversized
    message, a flood and a silent machine: each turned away or slowed alone,
    while a room of two headless machines plays on."""
    srv, port = server("--max-rooms=3", "--net-timeout=3")
    natives = {}

    async def hostile():
        # Three rooms fill the server.
        kept = [await new_room(port, source="127.0.0.2") for _ in range(3)]
        alive = asyncio.ensure_future(answer(kept[0][0]))
        assert await refusal(port, make_message(), source="127.0.0.3") == SERVER_FULL
        # A room ends with its last machine, and there is room again, but
        # one address makes only so many in a minute.
        await kept.pop()[0].close()
        wait_for("a room to end", lambda: sr.read("server.err").count("ends: its last machine left") == 1)
        made = 3
        while True:
            ws, first = await knock(port, make_message(), source="127.0.0.2")
            if first[0] == sr.REFUSE:
                assert first[2] == TOO_MANY_ROOMS, first
                break
            made += 1
            assert first[0] == ROOM and made <= 6, "room %d of one address in a minute" % made
            await ws.close()
            wait_for("a room to end", lambda: sr.read("server.err").count("ends: its last machine left") == made - 2)
        assert made == 6, made
        # Another address still makes its room: two headless machines play in it.
        natives["a"], code = maker("a", ROOM_A.format(p="a_"), port, "--peers=1")
        natives["b"] = sr.join("b", ROOM_B.format(p="b_", keys="wait 30"), port, code=code)
        room = kept[0][1]
        # An oversized message goes with its machine.
        ws, first = await sr.connect(port, code=room)
        assert first[0] == sr.WELCOME
        await ws.send(sr.horizon(1) + bytes(2000))
        assert await sr.closed(ws)
        # A flood of pings is answered no faster than the rate allows, and
        # the machine stays.
        ws, first = await sr.connect(port, code=room, watch=True)
        assert first[0] == sr.WELCOME
        began = time.monotonic()
        for i in range(3000):
            await ws.send(bytes([sr.PING]) + sr.var(i + 1))
        pongs = 0
        while time.monotonic() - began < 1.0:
            try:
                m = await asyncio.wait_for(ws.recv(), 0.1)
            except (asyncio.TimeoutError, TimeoutError):
                continue
            pongs += m[0] == sr.PONG
        took = time.monotonic() - began
        assert 500 <= pongs <= 1000 + 400 * took + 50, "%d pongs in %.2f s" % (pongs, took)
        assert not await sr.closed(ws, within=0.3), "the flooding machine was let go"
        await ws.close()
        # A WebSocket ping is answered, a message in two frames is one, and
        # a machine's close is answered with the server's.
        ws, first = await sr.connect(port, code=room, watch=True)
        assert first[0] == sr.WELCOME
        await asyncio.wait_for(await ws.ping(b"blixo"), 5)
        await ws.send([bytes([sr.PING]), sr.var(77)])
        while (m := await asyncio.wait_for(ws.recv(), 5))[0] != sr.PONG:
            pass
        assert m[1:] == sr.var(77), m
        # A message whole in a write with the start of another: the first
        # is answered at once, the second once the rest of it comes.
        first, second = masked(bytes([sr.PING]) + sr.var(78)), masked(bytes([sr.PING]) + sr.var(79))
        ws.transport.write(first + second[:3])
        while (m := await asyncio.wait_for(ws.recv(), 5))[0] != sr.PONG:
            pass
        assert m[1:] == sr.var(78), m
        ws.transport.write(second[3:])
        while (m := await asyncio.wait_for(ws.recv(), 5))[0] != sr.PONG:
            pass
        assert m[1:] == sr.var(79), m
        await ws.close()
        assert ws.close_code == 1000, ws.close_code
        # The maker of the other room has said nothing since: it is let go.
        assert await sr.closed(kept[1][0], within=5), "a silent machine stays"
        await kept[0][0].close()
        await alive

    sr.run(hostile())
    sr.finish(natives["a"], "a")
    sr.finish(natives["b"], "b")
    sr.same_dumps("a_", "b_", ["menu.txt", "g.txt"])
    out = stop(srv)
    assert "it stopped answering" in out and "it sent a message too long" in out, out


def desync():
    """The room's first machine says digests that differ from those of the
    two others: most of the room agree, so it alone is told it is out of
    step, and the others play on."""
    srv, port = server()
    natives = {}
    said = {}

    async def differ():
        ws, code = await new_room(port, peers=2)
        natives["a"] = sr.join("a", ROOM_B.format(p="a_", keys="wait 30"), port, code=code)
        natives["b"] = sr.join("b", ROOM_B.format(p="b_", keys="wait 30"), port, code=code)
        while True:
            m = await asyncio.wait_for(ws.recv(), 10)
            if m[0] == sr.PING:
                await ws.send(bytes([sr.PONG]) + m[1:])
            if m[0] == sr.START:
                break
        await ws.send(sr.digest(1, 500, 12345))
        at = 0
        try:
            while True:
                at += 80
                await ws.send(sr.horizon(at))
                try:
                    while True:
                        m = await asyncio.wait_for(ws.recv(), 0.02)
                        if m[0] == sr.PING:
                            await ws.send(bytes([sr.PONG]) + m[1:])
                        if m[0] == sr.DESYNC:
                            said["desync"] = sr.unvar(m[1:])[0]
                except (asyncio.TimeoutError, TimeoutError):
                    pass
        except websockets.ConnectionClosed:
            pass
    sr.run(differ())
    assert "desync" in said, "the odd machine was not told"
    for name in ("a", "b"):
        sr.finish(natives[name], name)
    sr.same_dumps("a_", "b_", ["menu.txt", "g.txt"])
    out = stop(srv)
    assert "player 1 (native, 127.0.0.1) is let go: its run is out of step with the room's" in out, out
    assert out.count("out of step") == 1, out


SCENARIOS = {
    "desync": desync,
    "one_room": one_room,
    "two_rooms": two_rooms,
    "codes": codes,
    "limits": limits,
}

if __name__ == "__main__":
    os.makedirs(sr.WORK, exist_ok=True)
    for f in os.listdir(sr.WORK):
        os.remove(os.path.join(sr.WORK, f))
    SCENARIOS[sr.SCENARIO]()
    print("%s: 1 passed, 0 failed" % sr.SCENARIO)
