#!/usr/bin/env python3
"""Room codes a maker draws, and several room servers behind nginx routing
by them (dist/blixo-balancer.conf): Debian's nginx on the loopback with its
own configuration in a scratch folder, TLS at nginx with a self-signed
certificate made here, real blixo servers and headless machines.

Usage: balancer_runs.py BLIXO WORKDIR SCENARIO
"""
import asyncio
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared_runs as sr  # noqa: E402  (reads BLIXO WORKDIR SCENARIO too)
import proxy_runs  # noqa: E402
import room_runs  # noqa: E402
import tls_runs  # noqa: E402
import websockets  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WRONG_CODE, PAUSED, CODE_TAKEN = 1, 4, 13


def drawn_make(code, **kwargs):
    """A Make that carries the code its maker drew."""
    return room_runs.make_message(**kwargs) + bytes([len(code)]) + code.encode()


def room_of(first):
    assert first[0] == room_runs.ROOM, "no room: %r" % first[:4]
    return first[2:2 + first[1]].decode()


def server(name, *args):
    """A room server on a free port; (process, port). What it says goes to NAME.err."""
    log = open(sr.path(name + ".err"), "w")
    p = sr.start([sr.BLIXO, "--server=0", *args], cwd=sr.WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    m = re.search(r"serving rooms on port (\d+)", p.stdout.readline())
    assert m, "%s did not start: %s" % (name, sr.read(name + ".err"))
    sr.start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, int(m.group(1))


def drawn_codes():
    """A Make with the code its maker drew makes the room under it (in
    capitals); a taken code, one of a room that ended and a malformed one
    are refused, and a taken one counts as a wrong guess; a native maker
    puts its drawn code in the WebSocket's URL and in its Make."""
    srv, port = server("server")

    async def makes():
        first_ws, first = await room_runs.knock(port, drawn_make("q7wz4kmdh2tr"))
        assert room_of(first) == "Q7WZ4KMDH2TR"
        # The same code from another address: taken, whatever its case.
        assert await room_runs.refusal(port, drawn_make("Q7WZ4KMDH2TR"), "127.0.0.3") == CODE_TAKEN
        for bad in ("Q7WZ4KMDH2T", "Q7WZ4KMDH2T0", "Q7WZ4KMDH2TRQ"):
            assert await room_runs.refusal(port, drawn_make(bad), "127.0.0.6") == WRONG_CODE, bad
        # Probing for rooms by Make is guessing: a pause after a few.
        for _ in range(2):
            assert await room_runs.refusal(port, drawn_make("Q7WZ4KMDH2TR"), "127.0.0.3") == CODE_TAKEN
        assert await room_runs.refusal(port, drawn_make("ABCDEFGHJKLM"), "127.0.0.3") == PAUSED
        assert await room_runs.refusal(port, sr.hello("Q7WZ4KMDH2TR"), "127.0.0.3") == PAUSED
        # A Make without a code still gets one the server draws.
        ws, other = await room_runs.knock(port, room_runs.make_message(), "127.0.0.4")
        assert len(room_of(other)) == 12 and room_of(other) != "Q7WZ4KMDH2TR"
        await ws.close()
        await first_ws.close()
        room_runs.wait_for("the room's end", lambda: "room Q7WZ4KMDH2TR: ends" in sr.read("server.err"))
        # An ended room's code is not made again.
        assert await room_runs.refusal(port, drawn_make("Q7WZ4KMDH2TR"), "127.0.0.5") == CODE_TAKEN
    sr.run(makes())
    room_runs.stop(srv)

    # A server of the test's own that finds every code taken: the native
    # maker draws again, a new code each time, in its URL as in its Make,
    # and gives up after a few.
    seen = []

    async def taken_always():
        async def answer(ws, path=None):
            path = path or ws.path
            make = await asyncio.wait_for(ws.recv(), 5)
            assert make[0] == room_runs.MAKE, make[:4]
            seen.append((path, make))
            await ws.send(bytes([sr.REFUSE, sr.VERSION, CODE_TAKEN]))
            await ws.close()
        async with websockets.serve(answer, "127.0.0.1", 0) as fake:
            fake_port = fake.sockets[0].getsockname()[1]
            p = await asyncio.create_subprocess_exec(
                sr.BLIXO, "--headless=" + sr.write("m.script", "wait 100\n"), "--join=127.0.0.1:%d" % fake_port,
                "--new", cwd=sr.WORK, stdout=subprocess.DEVNULL, stderr=open(sr.path("m.err"), "w"))
            assert await asyncio.wait_for(p.wait(), 20) == 1
    sr.run(taken_always())
    assert "the room code drawn is taken" in sr.read("m.err"), sr.read("m.err")
    assert len(seen) == 4, seen
    codes = []
    for path, make in seen:
        m = re.fullmatch(r"/play\?code=([A-Z2-9]{12})", path)
        assert m, path
        code = m.group(1)
        assert make.endswith(bytes([12]) + code.encode()), "the Make does not carry the URL's code %s: %r" % (code, make)
        codes.append(code)
    assert len(set(codes)) == 4, codes


# The rooms' machines: each dumps its screen in the game at g1 and, if its
# room is still there, at g2.
MAKER = sr.TO_GAME.format(p="{p}") + """press Enter
release Enter
wait 400
dump {p}g1.txt
wait 3000
dump {p}g2.txt
wait 100
close
"""
JOINER = """wait 7840
dump {p}menu.txt
wait 100
press {key}
wait 30
release {key}
wait 270
dump {p}g1.txt
wait 3000
dump {p}g2.txt
wait 100
close
"""


def balancer_block(listen, upstreams, cert, key):
    """The shipped block, made to listen on the loopback with the test's
    certificate and to pass to the test's servers."""
    text = open(os.path.join(SOURCE, "dist", "blixo-balancer.conf")).read()
    text, n = re.subn(r"(?m)^\s*listen \[::\]:443 ssl;\n", "", text)
    assert n == 1, "the block has no IPv6 listen line"
    for pattern, value in ((r"listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % listen),
                           (r"ssl_certificate +\S+;", "ssl_certificate %s;" % cert),
                           (r"ssl_certificate_key +\S+;", "ssl_certificate_key %s;" % key)):
        text, n = re.subn(pattern, value, text)
        assert n == 1, "the block has no line %r" % pattern
    servers = re.findall(r"(?m)^ *server 127\.0\.0\.1:\d+;\n", text)
    assert len(servers) == len(upstreams), "the block has %d servers" % len(servers)
    for line, port in zip(servers, upstreams):
        text = text.replace(line, "        server 127.0.0.1:%d;\n" % port, 1)
    assert "hash $arg_code consistent;" in text
    return text


def relay(source, port):
    """A port on 127.0.0.1 whose connections go on to `port` from the
    loopback address `source`, as a machine of another computer's would:
    each maker counts for the rooms an address may make by its own."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def pipe(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve():
        while True:
            try:
                near, _ = listener.accept()
            except OSError:
                return
            far = socket.socket()
            far.bind((source, 0))
            far.connect(("127.0.0.1", port))
            threading.Thread(target=pipe, args=(near, far), daemon=True).start()
            threading.Thread(target=pipe, args=(far, near), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def balancer():
    """Two room servers behind nginx: two rooms of two headless machines
    each, routed to different servers by their codes, the machines of each
    room all on its server; one server stops while its room plays, its
    machines say the room has ended, and the other room plays on to its
    end, exact: equal screens on its machines and recordings that replay
    alone. The stopped server's code then finds no room."""
    if shutil.which("nginx") is None:
        raise AssertionError("nginx is missing ('make test-deps')")
    cert, key = tls_runs.certificate("proxy", "IP:127.0.0.1,DNS:localhost")
    # Each server's page says which it is.
    servers = {}
    for n in (1, 2):
        site = sr.path("site%d" % n)
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<!doctype html><title>BLIXO</title>server %d" % n)
        servers[n] = server("s%d" % n, "--site=" + site, "--trusted-proxy=127.0.0.1")
    listen = proxy_runs.free_port()
    proxy = proxy_runs.nginx(balancer_block(listen, [servers[1][1], servers[2][1]], cert, key))
    trusted = ssl.create_default_context(cafile=cert)

    def routed(code):
        """The server nginx sends the code's requests to, by its page."""
        c = http.client.HTTPSConnection("127.0.0.1", listen, timeout=10, context=trusted)
        c.request("GET", "/?code=" + code)
        body = c.getresponse().read().decode()
        c.close()
        return int(re.search(r"server (\d)", body).group(1))

    def machine(name, script, *args, out=subprocess.DEVNULL, port=listen):
        err = open(sr.path(name + ".err"), "w")
        return sr.start([sr.BLIXO, "--headless=" + sr.write(name + ".script", script),
                         "--join=wss://127.0.0.1:%d" % port, "--tls-trust=" + cert,
                         "--record=" + sr.path(name + ".rec"), *args],
                        cwd=sr.WORK, stdout=out, stderr=err, text=True)

    def make(name, seed):
        # Deliberate: each maker from an address of its own, so that codes
        # drawn to one server again and again do not reach its rooms a
        # minute for one address.
        p = machine(name, MAKER.format(p=name + "_"), "--new", "--peers=2", "--seed=%d" % seed, out=subprocess.PIPE,
                    port=relay("127.0.0.%d" % (10 + seed), listen))
        m = re.search(r"made the room (\w+);", p.stdout.readline())
        assert m, "%s made no room: %s" % (name, sr.read(name + ".err"))
        sr.start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return p, m.group(1)

    # Two rooms on different servers: makers draw their codes, so the
    # second is drawn again until it routes to the other server.
    rooms = {}
    for tries in range(40):
        name = "m%d" % tries
        p, code = make(name, 1 + tries)
        on = routed(code)
        made_on = [n for n in (1, 2) if "room %s: made by" % code in sr.read("s%d.err" % n)]
        assert made_on == [on], "room %s made on %s, its code routes to server %d" % (code, made_on, on)
        if on in rooms:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=sr.LIMIT)
            continue
        rooms[on] = (name, p, code)
        if len(rooms) == 2:
            break
    assert len(rooms) == 2, "40 codes drawn and all of them routed to one server"
    joiners = {}
    for on, (name, p, code) in rooms.items():
        # Player 2 turns the other way in each room.
        joiners[on] = machine("j%d" % on, JOINER.format(p="j%d_" % on, key="Down" if on == 1 else "Up"),
                              "--code=" + code.lower())

    # Headless machines run as fast as the stream lets them: a player of
    # the test's own in each room paces its run at twice real time.
    async def pace(code, until):
        ws = await websockets.connect("wss://127.0.0.1:%d/play?code=%s" % (listen, code), ssl=trusted,
                                      max_size=None, ping_interval=None, open_timeout=10, close_timeout=1)
        await ws.send(sr.hello(code, seat=3))
        try:
            began = None
            while not until():
                try:
                    while True:
                        m = await asyncio.wait_for(ws.recv(), 0.02)
                        if m[0] == sr.PING:
                            await ws.send(bytes([sr.PONG]) + m[1:])
                        elif m[0] == sr.START:
                            began = time.monotonic()
                except (asyncio.TimeoutError, TimeoutError):
                    pass
                if began is not None:
                    await ws.send(sr.horizon(int((time.monotonic() - began) * 2000)))
            await ws.close()
        except websockets.ConnectionClosed:
            pass

    # Server 2 stops once both machines of its room are in the game.
    doomed_maker = rooms[2][0]
    kept_maker = rooms[1][0]

    async def play():
        def room_2_in_game():
            return os.path.exists(sr.path(doomed_maker + "_g1.txt")) and os.path.exists(sr.path("j2_g1.txt"))

        def room_1_over():
            return rooms[1][1].poll() is not None and joiners[1].poll() is not None
        paced = [asyncio.ensure_future(pace(rooms[1][2], room_1_over)),
                 asyncio.ensure_future(pace(rooms[2][2], lambda: False))]
        while not room_2_in_game():
            assert not room_1_over(), "room 1 ended before room 2 was in the game"
            await asyncio.sleep(0.02)
        servers[2][0].send_signal(signal.SIGTERM)
        await asyncio.gather(*paced)
    sr.run(play())
    assert servers[2][0].wait(timeout=sr.LIMIT) == 0
    for name, p in ((doomed_maker, rooms[2][1]), ("j2", joiners[2])):
        assert "the run of that room has ended" in sr.finish(p, name, want=1), sr.read(name + ".err")
        assert not os.path.exists(sr.path(name + "_g2.txt")), name + " played on after its server stopped"
    sr.same_dumps(doomed_maker + "_", "j2_", ["g1.txt"])

    # Room 1 played on to its end, exact.
    sr.finish(rooms[1][1], kept_maker)
    sr.finish(joiners[1], "j1")
    sr.same_dumps(kept_maker + "_", "j1_", ["menu.txt", "g1.txt", "g2.txt"])
    assert sr.read(kept_maker + "_g1.txt") != sr.read(doomed_maker + "_g1.txt"), "the rooms played one game"
    sr.replay("j1.rec", sr.dumps_of(JOINER.format(p="j1_", key="Down"), "j1_"), "r1_")
    sr.same_dumps("j1_", "r1_", ["menu.txt", "g1.txt", "g2.txt"])
    assert sr.read("j1.rec").splitlines()[0] == sr.read(kept_maker + ".rec").splitlines()[0]
    # Every machine of a room was on its server.
    for on, (name, p, code) in rooms.items():
        log = sr.read("s%d.err" % on)
        for seat in (1, 2):
            assert re.search(r"room %s: player %d \(native, 127\.0\.0\.\d+\) joined" % (code, seat), log), log
        assert code not in sr.read("s%d.err" % (3 - on))

    # The stopped server's room is gone: its code now finds no room.
    late = machine("late", "wait 100\n", "--code=" + rooms[2][2])
    assert "join code is wrong" in sr.finish(late, "late", want=1)
    servers[1][0].send_signal(signal.SIGTERM)
    assert servers[1][0].wait(timeout=sr.LIMIT) == 0
    proxy_runs.stop(proxy)


SCENARIOS = {"drawn_codes": drawn_codes, "balancer": balancer}

if __name__ == "__main__":
    if os.path.isdir(sr.WORK):
        shutil.rmtree(sr.WORK)
    os.makedirs(sr.WORK)
    SCENARIOS[sr.SCENARIO]()
    print("%s: 1 passed, 0 failed" % sr.SCENARIO)
