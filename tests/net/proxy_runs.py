#!/usr/bin/env python3
"""nginx in front of a plain host, with the site block the package ships
(dist/blixo-nginx.conf): Debian's nginx on the loopback with its own
configuration in a scratch folder, TLS at nginx with a self-signed
certificate made here; the page over https and a native joiner over wss
through it, playing the run with the host; and clients from different
loopback addresses counted apart through it, as the proxy tells the host
(--trusted-proxy), while one that forges the header gains nothing.

Usage: proxy_runs.py BLIXO WORKDIR SCENARIO
"""
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared_runs as sr  # noqa: E402  (reads BLIXO WORKDIR SCENARIO too)
import room_runs  # noqa: E402
import tls_runs  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def site_block(listen, upstream, cert, key):
    """The shipped site block, made to listen on the loopback with the test's
    certificate and to pass to the test's host."""
    text = open(os.path.join(SOURCE, "dist", "blixo-nginx.conf")).read()
    text, n = re.subn(r"(?m)^\s*listen \[::\]:443 ssl;\n", "", text)
    assert n == 1, "the site block has no IPv6 listen line"
    for pattern, value in ((r"listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % listen),
                           (r"ssl_certificate +\S+;", "ssl_certificate %s;" % cert),
                           (r"ssl_certificate_key +\S+;", "ssl_certificate_key %s;" % key),
                           (r"proxy_pass http://127\.0\.0\.1:7310;", "proxy_pass http://127.0.0.1:%d;" % upstream)):
        text, n = re.subn(pattern, value, text)
        assert n == 1, "the site block has no line %r" % pattern
    return text


def nginx(block):
    """nginx in the foreground, one process, everything it writes in the
    scratch folder (no root needed); returns it once its port answers."""
    folder = sr.path("nginx")
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    with open(os.path.join(folder, "site.conf"), "w") as f:
        f.write(block)
    temp = os.path.join(folder, "temp")
    conf = """daemon off;
master_process off;
worker_processes 1;
pid {f}/nginx.pid;
error_log {f}/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {f}/access.log;
    client_body_temp_path {t}/body;
    proxy_temp_path {t}/proxy;
    fastcgi_temp_path {t}/fastcgi;
    uwsgi_temp_path {t}/uwsgi;
    scgi_temp_path {t}/scgi;
    include {f}/site.conf;
}}
""".format(f=folder, t=temp)
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(conf)
    port = int(re.search(r"listen 127\.0\.0\.1:(\d+)", block).group(1))
    p = sr.start(["nginx", "-p", folder, "-e", os.path.join(folder, "error.log"), "-c",
                  os.path.join(folder, "nginx.conf")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + sr.LIMIT
    while True:
        assert p.poll() is None, "nginx ended: %s %s" % (p.stderr.read(), open(os.path.join(folder, "error.log")).read())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return p
        except OSError:
            assert time.monotonic() < end, "nginx does not answer on port %d" % port
            time.sleep(0.05)


def stop(p):
    p.send_signal(signal.SIGQUIT)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise AssertionError("nginx did not end on SIGQUIT")


def nginx_in_front():
    """The page over https and a native joiner over wss, through nginx to a
    plain host; the joiner plays the host's run."""
    if shutil.which("nginx") is None:
        raise AssertionError("nginx is missing ('make test-deps')")
    cert, key = tls_runs.certificate("proxy", "IP:127.0.0.1,DNS:localhost")
    site = sr.path("site")
    os.makedirs(site)
    page = b"<!doctype html><title>BLIXO</title>" + os.urandom(200000).hex().encode()
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(page)
    h, port = sr.host(sr.WAITING_HOST, "--peers=1", "--site=" + site)
    listen = free_port()
    proxy = nginx(site_block(listen, port, cert, key))
    trusted = ssl.create_default_context(cafile=cert)

    c = http.client.HTTPSConnection("127.0.0.1", listen, timeout=10, context=trusted)
    c.request("GET", "/?code=S3CRET")
    r = c.getresponse()
    body = r.read()
    assert r.status == 200 and body == page, "the page through nginx: %d, %d bytes" % (r.status, len(body))
    assert r.getheader("Content-Type", "").startswith("text/html"), r.getheader("Content-Type")
    c.close()

    j = tls_runs.wss_join("j", sr.JOINER, listen, "--tls-trust=" + cert)
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])
    assert sr.read("host.rec").splitlines()[1:] == sr.read("j.rec").splitlines()[1:], "the recordings differ"
    assert "player 2 (native, 127.0.0.1) joined the run" in sr.read("host.out"), sr.read("host.out")
    log = open(sr.path("nginx/access.log")).read()
    assert re.search(r'"GET /play\?code=S3CRET HTTP/1\.1" 101 ', log), "no WebSocket went through nginx:\n" + log
    stop(proxy)


async def first_answer(url, source, message, forged, **ssl_arg):
    """From the source address, with a forged X-Forwarded-For: one message
    said, the first answer."""
    ws = await sr.websockets.connect(url, local_addr=(source, 0), extra_headers={"X-Forwarded-For": forged},
                                     ping_interval=None, open_timeout=10, close_timeout=1, **ssl_arg)
    await ws.send(message)
    first = await sr.asyncio.wait_for(ws.recv(), 10)
    await ws.close()
    return first


def addresses():
    """With --trusted-proxy, the host counts each client through nginx by
    the address nginx saw: one that makes wrong codes (and writes its own
    X-Forwarded-For, as a client may) is paused alone, and another still
    gets in; one that exhausts its page requests leaves the other its own.
    A client straight at the host that writes the header is still itself."""
    if shutil.which("nginx") is None:
        raise AssertionError("nginx is missing ('make test-deps')")
    cert, key = tls_runs.certificate("proxy", "IP:127.0.0.1,DNS:localhost")
    site = sr.path("site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(b"<!doctype html><title>BLIXO</title>")
    h, port = sr.host(sr.WAITING_HOST, "--peers=1", "--site=" + site, "--trusted-proxy=127.0.0.1")
    listen = free_port()
    proxy = nginx(site_block(listen, port, cert, key))
    trusted = ssl.create_default_context(cafile=cert)
    WRONG, PAUSED = 1, 4

    async def hello(url, source, code, forged, **ssl_arg):
        first = await first_answer(url, source, sr.hello(code, watch=True), forged, **ssl_arg)
        return first[0], first[2] if first[0] == sr.REFUSE else None

    async def wrong_codes():
        via = "wss://127.0.0.1:%d/play" % listen
        # 127.0.0.2 guesses, each time naming 127.0.0.3 as itself; nginx
        # appends what it saw, and the host believes only that.
        for _ in range(3):
            assert await hello(via, "127.0.0.2", "WRONG", "127.0.0.3", ssl=trusted) == (sr.REFUSE, WRONG)
        assert await hello(via, "127.0.0.2", "S3CRET", "127.0.0.3", ssl=trusted) == (sr.REFUSE, PAUSED)
        # 127.0.0.3 is not paused: a watcher, let in.
        assert (await hello(via, "127.0.0.3", "S3CRET", "127.0.0.2", ssl=trusted))[0] == sr.WELCOME
        # Straight at the host, the header is the client's own word: each
        # try names another address, and the fourth is paused all the same.
        direct = "ws://127.0.0.1:%d/play" % port
        for n in range(3):
            assert await hello(direct, "127.0.0.4", "WRONG", "127.0.0.%d" % (5 + n)) == (sr.REFUSE, WRONG)
        assert await hello(direct, "127.0.0.4", "S3CRET", "127.0.0.8") == (sr.REFUSE, PAUSED)
    sr.run(wrong_codes())
    log = sr.read("host.out")
    assert "a watcher (native, 127.0.0.3) joined the run" in log, log

    def get(source):
        c = http.client.HTTPSConnection("127.0.0.1", listen, timeout=10, context=trusted,
                                        source_address=(source, 0))
        c.request("GET", "/", headers={"X-Forwarded-For": "127.0.0.3"})
        r = c.getresponse()
        r.read()
        c.close()
        return r.status
    # Page requests: a burst of 60, then 10 a second, for each client.
    statuses = [get("127.0.0.2") for _ in range(120)]
    assert 429 in statuses and statuses[0] == 200, statuses
    assert get("127.0.0.3") == 200, "another client through the proxy shares the first one's page requests"

    j = tls_runs.wss_join("j", sr.JOINER, listen, "--tls-trust=" + cert)
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])
    assert "player 2 (native, 127.0.0.1) joined the run" in sr.read("host.out"), sr.read("host.out")
    stop(proxy)


def server_addresses():
    """A room server behind nginx with --trusted-proxy counts the rooms each
    client makes by the address nginx saw: one that made its rooms for the
    minute leaves another its own."""
    if shutil.which("nginx") is None:
        raise AssertionError("nginx is missing ('make test-deps')")
    cert, key = tls_runs.certificate("proxy", "IP:127.0.0.1,DNS:localhost")
    srv, port = room_runs.server("--trusted-proxy=127.0.0.1")
    listen = free_port()
    proxy = nginx(site_block(listen, port, cert, key))
    trusted = ssl.create_default_context(cafile=cert)
    via = "wss://127.0.0.1:%d/play" % listen

    async def make_rooms():
        made = 0
        while True:
            first = await first_answer(via, "127.0.0.2", room_runs.make_message(), "127.0.0.3", ssl=trusted)
            if first[0] == sr.REFUSE:
                assert first[2] == room_runs.TOO_MANY_ROOMS, first
                break
            made += 1
            assert first[0] == room_runs.ROOM and made <= 6, "room %d of one address in a minute" % made
        assert made == 6, made
        first = await first_answer(via, "127.0.0.3", room_runs.make_message(), "127.0.0.2", ssl=trusted)
        assert first[0] == room_runs.ROOM, "another client through the proxy shares the first one's rooms: %r" % first
    sr.run(make_rooms())
    out = room_runs.stop(srv)
    assert out.count("made by 127.0.0.2") == 6 and out.count("made by 127.0.0.3") == 1, out
    stop(proxy)


SCENARIOS = {"nginx": nginx_in_front, "addresses": addresses, "server_addresses": server_addresses}

if __name__ == "__main__":
    if os.path.isdir(sr.WORK):
        shutil.rmtree(sr.WORK)
    os.makedirs(sr.WORK)
    SCENARIOS[sr.SCENARIO]()
    print("%s: 1 passed, 0 failed" % sr.SCENARIO)
