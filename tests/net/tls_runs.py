#!/usr/bin/env python3
"""The host's port over TLS: https pages and wss runs with a self-signed
certificate made here by openssl, native joiners that trust it or not, and
connections that never finish their handshake. Real blixo processes on the
loopback, with the helpers of shared_runs.py.

Usage: tls_runs.py BLIXO WORKDIR SCENARIO
"""
import http.client
import os
import re
import selectors
import socket
import signal
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared_runs as sr  # noqa: E402  (reads BLIXO WORKDIR SCENARIO too)


def certificate(name, san):
    """A self-signed certificate and its key, PEM, for the names in san."""
    cert, key = sr.path(name + ".pem"), sr.path(name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def tls_host(script, cert, key, *args):
    """A headless host on a free port serving TLS; (process, port, what it printed first)."""
    log = open(sr.path("host.out"), "w")
    p = sr.start([sr.BLIXO, "--headless=" + sr.write("host.script", script), "--host=0", "--code=S3CRET",
                  "--tls-cert=" + cert, "--tls-key=" + key, "--record=" + sr.path("host.rec"), *args],
                 cwd=sr.WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    lines = [p.stdout.readline(), p.stdout.readline()]
    m = re.search(r"hosting on port (\d+)", lines[0])
    assert m, "the host said: %r" % lines
    sr.start(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, int(m.group(1)), "".join(lines)


def wss_join(name, script, port, *args, at="127.0.0.1"):
    err = open(sr.path(name + ".err"), "w")
    return sr.start([sr.BLIXO, "--headless=" + sr.write(name + ".script", script),
                     "--join=wss://%s:%d" % (at, port), "--code=S3CRET", "--record=" + sr.path(name + ".rec"), *args],
                    cwd=sr.WORK, stdout=subprocess.DEVNULL, stderr=err)


def refused(name, port, *args, at="127.0.0.1"):
    """A joiner that must not get in: its exit code 1 and what it said."""
    p = wss_join(name, "wait 100\n", port, *args, at=at)
    err = sr.finish(p, name, want=1)
    assert "joined as" not in err, err
    return err


def wss():
    """A joiner that trusts the host's certificate plays the run with it
    over wss; one that does not, or trusts another, or asks by a name the
    certificate does not carry, is refused and says why; plain ws and http
    get nothing from the TLS port; the page comes over https."""
    cert, key = certificate("host", "IP:127.0.0.1,DNS:localhost")
    other, _ = certificate("other", "IP:127.0.0.1,DNS:localhost")
    named, named_key = certificate("named", "DNS:elsewhere.test")
    site = sr.path("site")
    os.makedirs(site)
    page = b"<!doctype html><title>BLIXO</title>" + os.urandom(100000).hex().encode()
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(page)
    h, port, said = tls_host(sr.WAITING_HOST, cert, key, "--peers=1", "--site=" + site)
    assert "--join=wss://" in said and "open https://" in said, "the host offers no wss or https: %r" % said

    # Refused, each with a reason a person can act on.
    err = refused("untrusted", port)
    assert re.search(r"certificate of 127\.0\.0\.1 is not trusted: self[- ]signed", err), err
    assert "--tls-trust" in err, err
    err = refused("another", port, "--tls-trust=" + other)
    assert "not trusted" in err, err
    err = refused("wrong_name", port, "--tls-trust=" + named)
    assert "not trusted" in err, err
    err = refused("no_file", port, "--tls-trust=" + sr.path("missing.pem"))
    assert "cannot read the certificates to trust in" in err, err

    # Plain ws to the TLS port: no game there.
    p = sr.start([sr.BLIXO, "--headless=" + sr.write("plain.script", "wait 100\n"), "--join=127.0.0.1:%d" % port,
                  "--code=S3CRET"], cwd=sr.WORK, stdout=subprocess.DEVNULL, stderr=open(sr.path("plain.err"), "w"))
    err = sr.finish(p, "plain", want=1)
    assert "cannot join" in err, err

    # The page over https, whole, for a client that trusts the certificate.
    c = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=ssl.create_default_context(cafile=cert))
    c.request("GET", "/?code=S3CRET")
    r = c.getresponse()
    assert r.status == 200 and r.read() == page, "https: %d" % r.status
    c.close()
    # Plain http on the TLS port gets no page.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                got += part
        except (ConnectionResetError, socket.timeout):
            pass
        assert page not in got and not got.startswith(b"HTTP/1.1 200"), got[:100]

    # After all that, the one that trusts it plays the run.
    j = wss_join("j", sr.JOINER, port, "--tls-trust=" + cert, at="localhost")
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])
    assert sr.read("host.rec").splitlines()[1:] == sr.read("j.rec").splitlines()[1:], "the recordings differ"

    # A host whose key is not its certificate's does not start.
    rc = subprocess.run([sr.BLIXO, "--headless=" + sr.write("k.script", "wait 100\n"), "--host=0",
                         "--tls-cert=" + cert, "--tls-key=" + named_key], cwd=sr.WORK, timeout=sr.LIMIT,
                        capture_output=True, text=True)
    assert rc.returncode == 1 and re.search(r"cannot use the key .*mismatch|is not the certificate's", rc.stderr), \
        (rc.returncode, rc.stderr)
    rc = subprocess.run([sr.BLIXO, "--headless=" + sr.write("k.script", "wait 100\n"), "--host=0",
                         "--tls-cert=" + sr.path("missing.pem"), "--tls-key=" + key], cwd=sr.WORK,
                        timeout=sr.LIMIT, capture_output=True, text=True)
    assert rc.returncode == 1 and "cannot use the certificate" in rc.stderr, (rc.returncode, rc.stderr)


def handshakes():
    """Connections from one address that never shake hands hold a few places
    for their handshake's time (3 s) and no more: the rest are closed at
    once; meanwhile a client from another address is served, and then a
    machine plays the run."""
    cert, key = certificate("host", "IP:127.0.0.1,DNS:localhost")
    h, port, _ = tls_host(sr.WAITING_HOST, cert, key, "--peers=1")
    idle = []
    for _ in range(20):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        idle.append(s)
    began = time.monotonic()
    when = {}

    def closing(watch, until, limit):
        while len(when) < until and time.monotonic() - began < limit:
            for key, _ in watch.select(timeout=0.2):
                s = key.fileobj
                try:
                    data = s.recv(1)
                except ConnectionResetError:
                    data = b""
                assert data == b"", "an idle connection was sent %r" % data
                when[s] = time.monotonic() - began
                watch.unregister(s)

    with selectors.DefaultSelector() as watch:
        for s in idle:
            watch.register(s, selectors.EVENT_READ)
        # Those past the places go at once.
        closing(watch, len(idle) - 8, 2)
        # While the others are held, a client from another address is served.
        c = http.client.HTTPSConnection("127.0.0.1", port, timeout=10,
                                        context=ssl.create_default_context(cafile=cert))
        c.request("GET", "/")
        r = c.getresponse()
        r.read()
        assert r.status == 404, "https while idle ones are held: %d" % r.status
        c.close()
        closing(watch, len(idle), 15)
    assert len(when) == len(idle), "%d idle connections still open after 15 s" % (len(idle) - len(when))
    held = sorted(t for t in when.values() if t > 1.5)
    assert len(held) <= 8, "%d idle connections from one address were held: %s" % (len(held), held)
    assert held and held[0] > 2, "no idle connection was given its handshake's time: %s" % sorted(when.values())
    for s in idle:
        s.close()
    j = wss_join("j", sr.JOINER, port, "--tls-trust=" + cert)
    sr.finish(j, "j")
    sr.finish(h, "host")
    sr.same_dumps("h_", "j_", ["menu.txt", "end.txt"])


def rooms():
    """A room server over TLS: a room made and joined over wss by machines
    that trust its certificate, and its page over https."""
    cert, key = certificate("server", "IP:127.0.0.1,DNS:localhost")
    site = sr.path("site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(b"<!doctype html><title>BLIXO</title>")
    log = open(sr.path("server.err"), "w")
    srv = sr.start([sr.BLIXO, "--server=0", "--tls-cert=" + cert, "--tls-key=" + key, "--site=" + site],
                   cwd=sr.WORK, stdout=subprocess.PIPE, stderr=log, text=True)
    lines = [srv.stdout.readline(), srv.stdout.readline()]
    m = re.search(r"serving rooms on port (\d+)", lines[0])
    assert m and "--join=wss://" in lines[1] and "open https://" in lines[1], "the server said: %r" % lines
    port = int(m.group(1))
    sr.start(["cat"], stdin=srv.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    a = sr.start([sr.BLIXO, "--headless=" + sr.write("a.script", sr.WAITING_HOST.replace("h_", "a_")),
                  "--join=wss://localhost:%d" % port, "--new", "--peers=1", "--tls-trust=" + cert,
                  "--record=" + sr.path("a.rec")],
                 cwd=sr.WORK, stdout=subprocess.PIPE, stderr=open(sr.path("a.err"), "w"), text=True)
    said = a.stdout.readline() + a.stdout.readline()
    m = re.search(r"made the room (\w+);", said)
    assert m and "--join=wss://localhost:%d --code=" % port in said and "open https://" in said, said
    sr.start(["cat"], stdin=a.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    err = open(sr.path("j.err"), "w")
    j = sr.start([sr.BLIXO, "--headless=" + sr.write("j.script", sr.JOINER + "wait 100\nclose\n"),
                  "--join=wss://127.0.0.1:%d" % port, "--code=" + m.group(1), "--tls-trust=" + cert,
                  "--record=" + sr.path("j.rec")], cwd=sr.WORK, stdout=subprocess.DEVNULL, stderr=err)
    sr.finish(a, "a")
    sr.finish(j, "j")
    sr.same_dumps("a_", "j_", ["menu.txt", "end.txt"])
    c = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=ssl.create_default_context(cafile=cert))
    c.request("GET", "/?code=" + m.group(1))
    r = c.getresponse()
    assert r.status == 200 and r.read().startswith(b"<!doctype html>"), "https: %d" % r.status
    c.close()
    srv.send_signal(signal.SIGTERM)
    assert srv.wait(timeout=sr.LIMIT) == 0


SCENARIOS = {"wss": wss, "handshakes": handshakes, "rooms": rooms}

if __name__ == "__main__":
    os.makedirs(sr.WORK, exist_ok=True)
    for f in os.listdir(sr.WORK):
        p = os.path.join(sr.WORK, f)
        if os.path.isdir(p):
            import shutil
            shutil.rmtree(p)
        else:
            os.remove(p)
    SCENARIOS[sr.SCENARIO]()
    print("%s: 1 passed, 0 failed" % sr.SCENARIO)
