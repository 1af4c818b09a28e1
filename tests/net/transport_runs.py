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


def http_get(port, target, host="127.0.0.1", family=socket.AF_INET):
    """(status, body) of one GET on its own connection."""
    with socket.socket(family, socket.SOCK_STREAM) as c:
        c.settimeout(10)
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


SCENARIOS = {
    "ipv6": ipv6,
    "code_case": code_case,
    "site_files": site_files,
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
