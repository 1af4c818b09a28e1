#!/usr/bin/env python3
"""Shared runs of several real machines (blixo processes) on the loopback.

Each scenario starts a headless host and headless joiners, or speaks the
game's messages itself as a machine that misbehaves, and checks what every
machine showed. Usage: shared_runs.py BLIXO WORKDIR SCENARIO
"""
import asyncio
import os
import re
import signal
import socket
import subprocess
import sys
import time

import websockets

BLIXO, WORK, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
LIMIT = 30  # seconds any one machine may take

# --- the game's messages, as much as a test machine needs -------------------
VERSION = 1
HELLO, WELCOME, REFUSE, INPUT, HORIZON, EVENTS, FINAL, HASH = 1, 2, 3, 4, 5, 6, 7, 8
DESYNC, LIVE, PING, PONG, START = 9, 10, 11, 12, 13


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


# --- machines ------------------------------------------------------------------

def path(name):
    return os.path.join(WORK, name)


def write(name, text):
    with open(path(name), "w") as f:
        f.write(text)
    return path(name)


def host(script, *args):
    """A headless host on a free port; returns (process, port)."""
    log = open(path("host.out"), "w")
    p = subprocess.Popen([BLIXO, "--headless=" + write("host.script", script), "--host=0", "--code=S3CRET",
                          "--record=" + path("host.rec"), *args],
                         cwd=WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    m = re.search(r"hosting on port (\d+)", line)
    assert m, "the host said: %r" % line
    # The rest of what it says is not needed; keep its pipe from filling.
    subprocess.Popen(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL)
    return p, int(m.group(1))


def join(name, script, port, *args, code="S3CRET"):
    err = open(path(name + ".err"), "w")
    return subprocess.Popen([BLIXO, "--headless=" + write(name + ".script", script),
                             "--join=127.0.0.1:%d" % port, "--code=" + code,
                             "--record=" + path(name + ".rec"), *args],
                            cwd=WORK, stdout=subprocess.DEVNULL, stderr=err)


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
    time.sleep(0.2)  # the seats go in order of joining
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


SCENARIOS = {
    "two_machines": two_machines,
    "three_machines": three_machines,
}

if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    for f in os.listdir(WORK):
        os.remove(os.path.join(WORK, f))
    SCENARIOS[SCENARIO]()
    print("%s: 1 passed, 0 failed" % SCENARIO)
