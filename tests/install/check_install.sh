#!/usr/bin/env bash
# make install into a scratch DESTDIR and make deb: every file where the
# desktop looks for it, each valid by its own validator, the icons at their
# sizes, the program stripped, the licence the same in every place that
# names it, the package with its run-time libraries and without a remark
# from lintian, and the program runs from both; the room server's system
# service starts the installed program, systemd finds nothing to say about
# it, and its command line, run as the service runs it, serves the page.
# Usage: check_install.sh BUILD_DIR VERSION
set -u
build=$1
want_version=$2
. "$(dirname "$0")/../common.sh"
need desktop-file-validate appstreamcli man cpack dpkg-deb dpkg-shlibdeps python3 readelf lintian \
     systemd-analyze strace setpriv
source=$(cd "$(dirname "$0")/../.." && pwd)
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# Checks the tree under $1 (a prefix as installed, e.g. DESTDIR/usr/local),
# installed for the prefix $3.
check_tree() {
    local root=$1 what=$2 prefix=$3
    local id=org.zelksoft.blixo
    for f in games/blixo share/blixo/site/index.html share/blixo/site/blixo.js share/blixo/site/blixo.wasm \
             share/doc/blixo/examples/blixo-nginx.conf share/doc/blixo/examples/blixo-balancer.conf share/man/man6/blixo.6.gz share/applications/$id.desktop \
             share/metainfo/$id.metainfo.xml share/doc/blixo/README.md share/doc/blixo/copyright \
             share/doc/blixo/changelog.gz lib/systemd/system/blixo-server.service; do
        [ -f "$root/$f" ] || fail "$what: no $f"
    done
    [ -x "$root/games/blixo" ] || fail "$what: games/blixo is not executable"
    # Stripped: no debug information, no symbol table.
    local sections
    sections=$(readelf -S -W "$root/games/blixo" | grep -oE '\.(debug_[a-z_]+|symtab|comment)\b' | sort -u | tr '\n' ' ')
    [ -z "$sections" ] || fail "$what: games/blixo is not stripped: $sections"
    local version
    version=$("$root/games/blixo" --version 2>&1) || fail "$what: blixo --version failed"
    [ "$version" = "blixo $want_version" ] || fail "$what: blixo --version says '$version'"

    # The site is the one this build made, and the installed host serves it.
    for f in index.html blixo.js blixo.wasm; do
        cmp -s "$root/share/blixo/site/$f" "$build/build-web/site/$f" || fail "$what: share/blixo/site/$f is not the build's"
    done
    serves_page "$root" "$what"
    check_unit "$root" "$what" "$prefix"
    # The nginx site blocks are the ones the proxy and balancer tests run.
    for f in blixo-nginx.conf blixo-balancer.conf; do
        cmp -s "$root/share/doc/blixo/examples/$f" "$source/dist/$f" ||
            fail "$what: share/doc/blixo/examples/$f is not dist/$f"
    done

    desktop-file-validate "$root/share/applications/$id.desktop" >"$work/out" 2>&1 ||
        fail "$what: desktop-file-validate: $(cat "$work/out")"
    [ ! -s "$work/out" ] || fail "$what: desktop-file-validate warns: $(cat "$work/out")"
    grep -qx 'Categories=Game;ArcadeGame;' "$root/share/applications/$id.desktop" ||
        fail "$what: the menu entry is not in the category Game"
    grep -qx "Exec=$prefix/games/blixo" "$root/share/applications/$id.desktop" ||
        fail "$what: the menu entry does not start $prefix/games/blixo: $(grep ^Exec "$root/share/applications/$id.desktop")"
    appstreamcli validate --no-net --pedantic "$root/share/metainfo/$id.metainfo.xml" >"$work/out" 2>&1 ||
        fail "$what: appstreamcli validate: $(cat "$work/out")"
    grep -q '^P:\|^I:\|^W:\|^E:' "$work/out" && fail "$what: appstreamcli has remarks: $(cat "$work/out")"

    # The manual page formats without a warning and has its sections.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man6/blixo.6.gz" >"$work/man" 2>"$work/manerr" ||
        fail "$what: man -l failed: $(cat "$work/manerr")"
    [ ! -s "$work/manerr" ] || fail "$what: man -l warns: $(cat "$work/manerr")"
    for section in NAME SYNOPSIS OPTIONS KEYS FILES 'EXIT STATUS'; do
        grep -q "^$section" "$work/man" || fail "$what: the manual page has no $section"
    done
    # The version the program says, in the page's footer and the AppStream release.
    grep -q "blixo $want_version" "$work/man" || fail "$what: the manual page does not name blixo $want_version"
    grep -q "<release version=\"$want_version\"" "$root/share/metainfo/$id.metainfo.xml" ||
        fail "$what: the AppStream data has no release $want_version"
    # Every option of --help is in the manual page.
    for option in $("$root/games/blixo" --help | grep -oE '^  (-[A-Za-z], )?--[a-z-]+' | grep -oE -- '-?-[A-Za-z-]+'); do
        grep -q -- "$option" "$work/man" || fail "$what: the manual page does not name $option"
    done

    # One licence: MIT in LICENSE and the AppStream data, Expat (Debian's
    # name for it) for the game's own files in the copyright file, which
    # also gives the built-in fonts' terms; the changelog's latest entry is
    # this version.
    head -n 1 "$source/LICENSE" | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"
    grep -q '<project_license>MIT</project_license>' "$root/share/metainfo/$id.metainfo.xml" ||
        fail "$what: the AppStream data has no project_license MIT"
    python3 - "$root/share/doc/blixo/copyright" "$source/LICENSE" <<'PY' || fail "$what: the copyright file"
import sys
paragraphs = [p for p in open(sys.argv[1]).read().split("\n\n") if p.strip()]
fields = [dict((line.split(":", 1)[0], line.split(":", 1)[1].strip()) for line in p.split("\n") if line[:1] not in (" ", "")) for p in paragraphs]
header, files = fields[0], [f for f in fields if "Files" in f]
assert header.get("Format", "").startswith("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"), "no DEP-5 header"
assert "@" in header.get("Upstream-Contact", ""), "no contact address"
own = [f for f in files if f["Files"] == "*"]
assert own and own[0]["License"] == "Expat", "the game's own files are not under Expat"
assert any("Hershey" in f.get("Copyright", "") for f in files), "no paragraph for the Hershey font data"
text = {p.split("\n", 1)[0].split(":", 1)[1].strip(): p for p in paragraphs if p.startswith("License:") and "\n" in p}
for f in files:
    assert f["License"] in text, "no text of the licence " + f["License"]
flat = lambda t: " ".join(w for w in t.split() if w != ".")
assert flat(open(sys.argv[2]).read().split("Permission is hereby granted")[1].split("SOFTWARE.")[0]) in flat(text["Expat"]), \
    "the Expat text is not LICENSE's"
PY
    zcat "$root/share/doc/blixo/changelog.gz" | head -n 1 | grep -q "^blixo ($want_version) " ||
        fail "$what: the changelog's latest entry is not $want_version: $(zcat "$root/share/doc/blixo/changelog.gz" | head -n 1)"

    # hicolor icons: a square PNG of each size in its own folder, all four
    # of the game's colours in it.
    for size in 16 32 48 64 128 256; do
        local png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
        [ -f "$png" ] || { fail "$what: no ${size}x${size} icon"; continue; }
        python3 - "$png" "$size" <<'PY' || fail "$what: icon $png"
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
size = int(sys.argv[2])
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
w, h, depth, kind = struct.unpack('>IIBB', data[16:26])
assert (w, h) == (size, size), f'{w} x {h}, not {size} x {size}'
assert (depth, kind) == (8, 2), 'not 8-bit RGB'
at, idat = 8, b''
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4])
    if data[at + 4:at + 8] == b'IDAT':
        idat += data[at + 8:at + 8 + n]
    at += 12 + n
raw = zlib.decompress(idat)
stride = 1 + 3 * w
colours = set()
prev = bytearray(3 * w)
for y in range(h):
    f, row = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
    for i in range(len(row)):
        a = row[i - 3] if i >= 3 else 0
        b = prev[i]
        c = prev[i - 3] if i >= 3 else 0
        if f == 1: row[i] = (row[i] + a) & 255
        elif f == 2: row[i] = (row[i] + b) & 255
        elif f == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    colours.update(bytes(row[i:i + 3]) for i in range(0, len(row), 3))
    prev = row
want = {bytes.fromhex(c) for c in ('000000', '55ffff', 'ff55ff', 'ffffff')}
assert colours == want, f'colours {sorted(c.hex() for c in colours)}'
PY
    done
}

# The page, its files whole, from the program on port $1: the installed
# site of the tree $2.
page_of() {
    python3 - "$1" "$2/share/blixo/site" <<'PY'
import http.client, os, sys
port, site = int(sys.argv[1]), sys.argv[2]
for target, name, kind in (("/", "index.html", "text/html"), ("/blixo.js", "blixo.js", "text/javascript"),
                           ("/blixo.wasm", "blixo.wasm", "application/wasm")):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", target)
    r = c.getresponse()
    body = r.read()
    assert r.status == 200, "%s: %d %r" % (target, r.status, body[:200])
    assert r.getheader("Content-Type", "").startswith(kind), "%s: %s" % (target, r.getheader("Content-Type"))
    assert body == open(os.path.join(site, name), "rb").read(), target + ": not the installed file"
    c.close()
PY
}

# The installed program hosting with no --site serves the installed page
# (found from its own folder): the page, its files whole, on the address it
# prints for browsers.
serves_page() {
    local root=$1 what=$2 out=$work/host.out n port
    printf 'wait 100\nclose\n' >"$work/host.script"
    # --peers=1: the run waits for a joiner that never comes, the port serves.
    "$root/games/blixo" --headless="$work/host.script" --host=0 --peers=1 >"$out" 2>"$work/host.err" &
    local pid=$!
    for n in $(seq 300); do
        port=$(grep -oE 'or open http://[^ ]*:[0-9]+/' "$out" | head -n 1 | grep -oE '[0-9]+/$' | tr -d /)
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        fail "$what: the installed host offers no page to open: $(cat "$out" "$work/host.err")"
    else
        page_of "$port" "$root" || fail "$what: the installed host's page"
    fi
    kill "$pid" 2>/dev/null
    ended_within 10 "$pid" || fail "$what: the host did not end on SIGTERM"
    wait "$pid" 2>/dev/null
}

# The room server's system service in the tree $1, installed for the prefix
# $3: it starts the installed program; systemd-analyze finds nothing to say
# (with the program's path in the tree); and its command line, run as the
# service runs it (no environment but the unit's, another port as
# /etc/default/blixo-server would give, from /, as a user of no rights),
# serves the installed page and a room, using no system call and no kind of
# socket the unit forbids, and ends cleanly on SIGTERM.
check_unit() {
    local root=$1 what=$2 prefix=$3 unit=$1/lib/systemd/system/blixo-server.service
    [ -f "$unit" ] || return
    grep -qx "ExecStart=$prefix/games/blixo \$BLIXO_SERVER_OPTIONS \$BLIXO_TLS" "$unit" ||
        fail "$what: the service does not start $prefix/games/blixo: $(grep ^ExecStart "$unit")"
    mkdir -p "$work/unit"
    sed "s#^ExecStart=$prefix/#ExecStart=$root/#" "$unit" >"$work/unit/blixo-server.service"
    systemd-analyze verify --man=no "$work/unit/blixo-server.service" >"$work/unit/verify" 2>&1 ||
        fail "$what: systemd-analyze verify failed: $(cat "$work/unit/verify")"
    [ ! -s "$work/unit/verify" ] || fail "$what: systemd-analyze verify says: $(cat "$work/unit/verify")"

    # Any free port, as the server finds it: one picked here first could be
    # taken by another test before the server listens.
    local port=""
    # The command line as systemd makes it: $NAME a word, split at blanks.
    local -a line
    mapfile -t line < <(python3 - "$work/unit/blixo-server.service" "--server=0" <<'PY'
import re, shlex, sys
env = {}
text = open(sys.argv[1]).read()
for value in re.findall(r"(?m)^Environment=(.*)$", text):
    for word in shlex.split(value):
        name, _, v = word.partition("=")
        env[name] = v
env["BLIXO_SERVER_OPTIONS"] = sys.argv[2]
for word in re.search(r"(?m)^ExecStart=(.*)$", text).group(1).split():
    if word.startswith("$"):
        for part in env.get(word[1:], "").split():
            print(part)
    else:
        print(word)
PY
)
    local -a as_user=()
    if [ "$(id -u)" = 0 ]; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        chmod o+x "$work"
    fi
    # A sanitizer build's leak check cannot run under strace (the rest of
    # the suite checks the server's leaks).
    (cd / && exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
        ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/unit/trace" "${as_user[@]}" "${line[@]}" </dev/null \
        >"$work/unit/out" 2>"$work/unit/err") &
    local traced=$! n pid=""
    for n in $(seq 300); do
        port=$(sed -n 's/.*serving rooms on port \([0-9]*\).*/\1/p' "$work/unit/out" | head -n 1)
        [ -n "$port" ] && break
        kill -0 "$traced" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        fail "$what: the service's command line (${line[*]}) serves nothing: $(cat "$work/unit/out" "$work/unit/err")"
    else
        page_of "$port" "$root" || fail "$what: the service's page"
        printf 'wait 100\nclose\n' >"$work/unit/maker.script"
        "$root/games/blixo" --headless="$work/unit/maker.script" --join="127.0.0.1:$port" --new \
            >"$work/unit/maker.out" 2>&1 </dev/null || fail "$what: no room made at the service: $(cat "$work/unit/maker.out")"
        grep -q "made the room" "$work/unit/maker.out" ||
            fail "$what: the service made no room: $(cat "$work/unit/maker.out")"
    fi
    # The subshell became strace; its one child is the program.
    pid=$(pgrep -P "$traced" | head -n 1)
    [ -n "$pid" ] && kill -TERM "$pid"
    ended_within 20 "$traced" || fail "$what: the service's program did not end on SIGTERM"
    wait "$traced" || fail "$what: the service's program ended with $?: $(cat "$work/unit/err")"
    # What it called, against what the unit lets it.
    python3 - "$work/unit/blixo-server.service" "$work/unit/trace" "${line[0]}" <<'PY' >"$work/unit/sandbox" 2>&1 || fail "$what: the service's sandbox: $(tail -n 1 "$work/unit/sandbox")"
import re, subprocess, sys
unit, trace = open(sys.argv[1]).read(), open(sys.argv[2]).read()
# From the program's start on (before it, setpriv's calls).
trace = trace[trace.index('execve("%s"' % sys.argv[3]):]
def calls(names):
    out = set()
    for name in names:
        if not name.startswith("@"):
            out.add(name)
            continue
        listed = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True,
                                check=True).stdout.splitlines()[1:]
        out |= calls(l.strip() for l in listed if l.strip() and not l.strip().startswith("#"))
    return out
allowed, denied = set(), set()
for value in re.findall(r"(?m)^SystemCallFilter=(.*)$", unit):
    if value.startswith("~"):
        denied |= calls(value[1:].split())
    else:
        allowed |= calls(value.split())
used = set(re.findall(r"(?m)^\d+ +(?:<\.\.\. )?([a-z0-9_]+)[( ]", trace))
assert used, "no system calls traced"
forbidden = sorted(c for c in used if c not in allowed or c in denied)
assert not forbidden, "system calls the service may not make: %s" % forbidden
families = set(re.findall(r"\bsocket\((AF_[A-Z0-9]+)", trace))
allowed_families = set(re.search(r"(?m)^RestrictAddressFamilies=(.*)$", unit).group(1).split())
assert families <= allowed_families, "sockets the service may not open: %s" % sorted(families - allowed_families)
PY
}

DESTDIR=$work/dest cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
    { fail "cmake --install: $(tail -n 5 "$work/install.log")"; exit 1; }
check_tree "$work/dest/usr/local" "make install" /usr/local
# Nothing outside the prefix.
outside=$(cd "$work/dest" && find . -mindepth 1 -maxdepth 2 ! -path ./usr ! -path ./usr/local)
[ -z "$outside" ] || fail "make install wrote outside the prefix: $outside"

# The Debian package.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
    { fail "cpack: $(tail -n 10 "$work/cpack.log")"; exit 1; }
deb=$(ls "$work"/pkg/blixo_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack made no .deb: $(tail -n 5 "$work/cpack.log")"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libsdl2-2.0-0 libpng16-16 libstdc++6; do
        [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
            fail "the package does not depend on $lib: $depends"
    done
    [ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "the package is not in the section games"
    # lintian accepts it: no error, no warning (the rest is shown).
    lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
        fail "lintian: $(grep -v 'root privileges' "$work/lintian")"
    grep -v 'root privileges' "$work/lintian" | sed 's/^/lintian says: /' 
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
    check_tree "$work/root/usr" "make deb" /usr
fi
[ "$status" = 0 ] && echo "PASS"
exit "$status"
