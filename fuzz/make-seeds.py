#!/usr/bin/env python3
"""Writes the checked-in seed corpus of every fuzz target (fuzz/corpus/<target>/): valid examples
of every case of each target, as the tests and the demo make them (every record kind, documents
signed by the fuzz key, the servers' answers, the system's files), each prefixed with the
case's selector byte, plus a few near-misses. The output depends on nothing but this file: the
same files every run. Run it again after a record gains a field; the fuzzers find the rest.
    fuzz/make-seeds.py
Needs the zstd program for the compressed seeds (scripts/install-deps.sh fuzz) and Python's
cryptography package for the signatures."""
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

here = os.path.dirname(os.path.abspath(__file__))
H = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"  # BLAKE3 of ""


def j(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE, check=True).stdout


manifest = {
    "schema": 1, "gameId": "mirandel", "buildId": "b1.0.0", "version": "1.0.0", "platform": "linux-x86_64",
    "createdAt": "2026-01-01T00:00:00Z", "launch": {"exe": "bin/mirandel", "args": ["--fast"]},
    "chunking": {"algo": "fastcdc2020", "min": 65536, "avg": 262144, "max": 1048576}, "totalSize": 5,
    "files": [{"path": "bin/mirandel", "size": 5, "hash": H, "chunks": [[0, 0]], "x": True},
              {"path": "data/empty.pak", "size": 0, "hash": H, "chunks": []}],
    "dirs": ["saves"], "chunks": [{"id": H, "size": 5, "stored": 14}],
}
state = {"schema": 1, "gameId": "mirandel", "buildId": "b1.0.0", "version": "1.0.0", "channel": "live",
         "updatedAt": "2026-01-01T00:00:00Z", "stamps": {"bin/mirandel": {"size": 5, "mtime": 1767225600000000000}}}
journal = {"buildId": "b1.0.0", "channel": "live", "moves": [["staging/b1.0.0/files/bin/mirandel", "bin/mirandel"]],
           "deletes": ["data/old.pak"]}
fileref = {"path": "games/mirandel/linux-x86_64/builds/b1.0.0/manifest.json.zst", "size": 300, "hash": H}
channel = {"schema": 1, "gameId": "mirandel", "channel": "live", "seq": 3, "updatedAt": "2026-01-01T00:00:00Z",
           "build": {"buildId": "b1.0.0", "version": "1.0.0", "title": "First", "manifest": fileref,
                     "totalSize": 5, "storedSize": 14, "releasedAt": "2026-01-01T00:00:00Z"},
           "required": False, "maintenance": {"message": "Back soon", "endsAt": "2026-01-02T00:00:00Z"},
           "notice": {"level": "info", "message": "Hello", "url": "https://example.org/n"}}
history = {"schema": 1, "gameId": "mirandel", "channel": "live",
           "entries": [{"buildId": "b1.0.0", "version": "1.0.0", "title": "First", "date": "2026-01-01",
                        "required": False, "markdown": "## New\n- a [link](https://example.org) **bold**",
                        "manifest": fileref}]}
news = {"schema": 1, "gameId": "mirandel", "updatedAt": "2026-01-01T00:00:00Z",
        "items": [{"id": "n1", "tag": "Update", "title": "Patch", "summary": "s", "date": "2026-01-01",
                   "image": "media/a.png", "url": "https://example.org", "pinned": True,
                   "startsAt": "2026-01-01T00:00:00Z", "endsAt": "2027-01-01T00:00:00Z"}]}
content = {"schema": 1, "gameId": "mirandel", "updatedAt": "2026-01-01T00:00:00Z", "name": "Mirandel",
           "studio": "Studio", "tagline": "A game", "keyArt": "media/key.png", "keyArtFocus": "center"}
envelope = {"kid": "fuzz", "sig": base64.b64encode(bytes(64)).decode(), "payload": j(channel).decode()}
settings = {"setupDone": True, "games": {"mirandel": {"installDir": "/home/p/TarvoGames/Mirandel", "channel": "live",
                                                      "pinnedBuild": "b1.0.0", "movingFrom": "/old"}},
            "downloadLimitKbps": 0, "connections": 8, "onGameStart": "minimize", "closeToTray": True,
            "startWithWindows": False, "language": "en", "seenSeq": {"mirandel": 3}}
patch = {"downloadLimitKbps": 1024, "connections": 4, "onGameStart": "keep", "closeToTray": False,
         "startWithWindows": True, "language": "de"}
config = {"cdn": "https://cdn.example.org/srv,https://b.example.org/srv",
          "trustedKeys": [{"kid": "k1", "public": base64.b64encode(bytes(32)).decode()}],
          "games": [{"id": "mirandel", "name": "Mirandel", "tagline": "t", "defaultChannel": "live",
                     "folderName": "Mirandel", "links": [], "playerLog": {"company": "Co", "product": "Mirandel"}}],
          "reportApi": {"upload": "https://r.example.org/up", "status": "https://r.example.org/st",
                        "answer": "https://r.example.org/an"}}
ticket = {"id": "A1B2C3", "gameId": "mirandel", "category": "crash", "categoryLabel": "Crash", "description": "d",
          "createdAt": "2026-01-01T00:00:00Z", "status": "new", "fixedIn": "", "updatedAt": "",
          "messages": [{"from": "team", "name": "Ann", "text": "Thanks", "at": "2026-01-02T00:00:00Z"}],
          "unread": True}
tickets = {"tickets": [ticket], "keys": {"A1B2C3": "secret-key"}}
report_input = {"category": "crash", "description": "It froze", "contact": "p@example.org"}
runs = {"runs": [{"id": "r1", "gameId": "mirandel", "window": "main", "buildId": "b1.0.0", "version": "1.0.0",
                  "startedAt": "2026-01-01T00:00:00Z", "pid": 42, "hangs": []}]}
release = {"version": "2.0.0", "notes": "n", "pub_date": "2026-01-01T00:00:00Z",
           "platforms": {"linux-x86_64": {"url": "https://u.example.org/p", "signature": "c2ln"}}}
status = {"error": False, "status": "fixed", "fixedIn": "1.1", "updatedAt": "2026-01-02T00:00:00Z",
          "messages": [{"from": "team", "name": "Ann", "text": "Fixed", "at": "2026-01-02T00:00:00Z"}]}
minisign_sig = (b"untrusted comment: signature from minisign secret key\n"
                + base64.b64encode(b"ED" + bytes(range(8)) + bytes(64)) + b"\n"
                + b"trusted comment: timestamp:1767225600\tfile:pkg\tversion:2.0.0\n"
                + base64.b64encode(bytes(64)) + b"\n")

# The fuzz targets' document key (fuzz/support: kid "fuzz", seed 7, 1, 2, 3, then zeros).
fuzz_key = Ed25519PrivateKey.from_private_bytes(bytes([7, 1, 2, 3]) + bytes(28))


def signed(payload):
    sig = base64.b64encode(fuzz_key.sign(payload)).decode()
    return j({"kid": "fuzz", "sig": sig, "payload": payload.decode()})


# More of each record kind: the optional parts left out, several entries, other values.
channel_bare = {"schema": 1, "gameId": "mirandel", "channel": "live", "seq": 1, "updatedAt": "2026-01-01T00:00:00Z",
                "build": {"buildId": "b0.9.0", "version": "0.9.0", "title": "", "manifest": fileref,
                          "totalSize": 0, "storedSize": 0, "releasedAt": "2025-12-01T00:00:00Z"},
                "required": True}
history_long = dict(history, entries=[dict(history["entries"][0], buildId="b1.%d.0" % i, version="1.%d.0" % i,
                                           markdown="# Notes %d\n\n* [x](https://example.org/%d) `code` _it_" % (i, i))
                                      for i in range(4)])
news_more = dict(news, items=news["items"] + [{"id": "n2", "tag": "Event", "title": "Weekend", "summary": "",
                                               "date": "2026-02-01", "url": "https://example.org/e"}])
content_full = dict(content, railIcon="media/" + "a" * 64 + ".png", setupArt="media/s.webp", welcomeTitle="Hi",
                    welcomeBody="Welcome", accent="#12ab34",
                    links={"website": "https://example.org", "support": "https://example.org/help"})
manifest_big = dict(manifest, files=manifest["files"] + [
    {"path": "data/levels/level%02d.pak" % i, "size": 5, "hash": H, "chunks": [[0, 0]]} for i in range(6)])
status_answers = [
    {"error": False, "status": "open"},
    {"error": False, "status": "fixed", "fixedIn": "1.2.0", "updatedAt": "2026-03-01T10:00:00Z"},
    status,
    {"error": True, "message": "unknown report"},
]


def http(status_line, headers, body):
    head = "HTTP/1.1 " + status_line + "\r\n" + "".join(k + ": " + v + "\r\n" for k, v in headers)
    return head.encode() + b"\r\n" + body


def chunked(body, pieces=3):
    step = max(1, len(body) // pieces)
    out = b""
    for i in range(0, len(body), step):
        part = body[i:i + step]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


def answer(body, status_line="200 OK", content_type="application/json"):
    return http(status_line, [("Content-Type", content_type), ("Content-Length", str(len(body)))], body)


signed_channel = signed(j(channel))
http_seeds = [
    b"\x40" + answer(signed_channel),
    b"\x40" + http("200 OK", [("Transfer-Encoding", "chunked")], chunked(signed(j(history)))),
    b"\x01" + answer(bytes(2048)),  # longer than the limit of 1 KiB
    b"\x01" + http("200 OK", [("Content-Length", "99999")], b"short"),
    b"\x10" + answer(b"not found", "404 Not Found", "text/plain"),
    b"\x10" + http("302 Found", [("Location", "https://cdn.example.org/x"), ("Content-Length", "0")], b""),
    b"\x10" + http("100 Continue", [], b"") + answer(j(news)),
    b"\x10" + answer(b"", "503 Service Unavailable"),
]
report_http = [b"\x10" + answer(j({"error": False, "reportId": "R-9f00aa"})),
               b"\x10" + answer(j({"error": True, "message": "disk full"}), "500 Internal Server Error"),
               b"\x10" + answer(b"{}", "404 Not Found"),
               b"\x01" + answer(j({"error": False, "pad": "x" * 200}))] + [b"\x10" + answer(j(a)) for a in status_answers]
judged = [b"\x00\xc8" + j({"error": False, "reportId": "R-1"}), b"\x00\xc8" + j({"reportId": "R-1"}),
          b"\x00\xc8" + j({"error": "false"}), b"\x01\xf4" + j({"error": True, "message": "disk full"}),
          b"\x01\x94not json"] + [b"\x00\xc8" + j(a) for a in status_answers]
header_lines = [b"Content-Length: 1048576\r\n", b"content-length:42", b"CONTENT-LENGTH: \t 7 \r\n",
                b"Content-Length: -1\r\n", b"Content-Length: 18446744073709551616\r\n", b"Content-Type: text/plain\r\n"]

# What the diagnostics, crash folders and crash-report folders hold.
wer = ("Version=1\r\nEventType=APPCRASH\r\nEventTime=133500000000000000\r\nSig[0].Name=Application Name\r\n"
       "Sig[0].Value=Mirandel.exe\r\nDynamicSig[1].Name=OS Version\r\nDynamicSig[1].Value=10.0.19045.2.0.0.256.48\r\n"
       "LoadedModule[0]=C:\\Games\\Mirandel\\Mirandel.exe\r\nAppPath=C:\\Games\\Mirandel\\Mirandel.exe\r\n")
crash_log = (b"[2026-03-01 12:00:00] Fatal error: access violation at 0x0000\n"
             b"Login as player with password=hunter2 token: abc.def\nAuthorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n"
             b"{\"session_token\": \"s-1\", \"level\": \"forest\"}\n")
diagnostics = (b"== Mirandel diagnostics\nProductName: Debian GNU/Linux\nProductVersion: 12\nBuildVersion: bookworm\n"
               b"GPU: llvmpipe (LLVM 15.0.6, 256 bits)\nWindows: \nPWD=/home/player\nDB_PASSWORD=x y z\n"
               b"/dev/sda1 on / type ext4 (rw,relatime)\n\xff\xfe broken bytes\n")
scrub_lines = [
    b"[2026-12-12][09:30:00][net][INFO] GET https://api.example.com/v1/me?access_token=abc123def456&lang=en\n",
    b"[2026-12-12][09:30:00][net][INFO] Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig\n",
    b"[cfg] {\"token\": \"t-0123456789\", \"password\":\t\"hunter2\", \"apikey\": \"k\"}\n",
    b"mytoken=keep token2=keep client_secret=x api-key=y X-Api-Key: z AWS_SECRET_ACCESS_KEY=w\n",
    b"db_password = p passwd=p pwd=p passphrase: two words\npassword%3Dhunter2 bearer\tabc\n",
    b"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nhttps://u:p@h/ ok\n",
    b"password=[removed]\ntoken=[removed] bearer [removed] eyJa.eyJb.c\n",
    b"body=\"{\\\"password\\\":\\\"x\\\"}\" machine h login u password p\n--token abc PGPASSWORD=x DB_PASS=y\n",
    b"db:\n  password: |\n    s\n  host: x\n-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQ\n-----END PGP PRIVATE KEY BLOCK-----\n",
    b"Private-Lines: 1\nAAAA\nghp_0123456789abcdefghijABCDEFGHIJ012345 AKIAIOSFODNN7EXAMPLE Basic dXNlcjpw\n",
    b"PWD=/home/p open /etc/passwd: denied cupbearer gave max_token: 4096 {\"set-cookie\": [\"a\"]}\n",
    # Games' and services' own forms, and lines where a key word counts or tells a state.
    b"{'user': 'bob', 'password': 'x'} <Password>x</Password> {\"pass\":\"x\"} rcon_password \"x\"\n",
    b"game.exe +password x +map a <add key=\"ApiKey\" value=\"k1\"/> my %h = ('password' => 'x');\npassword:\n  x\n",
    b"https://b.example/o?X-Amz-Credential=AKIA%2F1&X-Amz-Signature=0a1b2c3d4e5f&key=AIzaSyA1234567890abcdefghijklmnopqrstuv\n",
    b"AccountKey=abc123+/==; https://tok3nabcdef12@h/ sshpass -p x mysql -px curl -u bob:x /password:x\n",
    b"[12:00] machine h login u password x https://discord.com/api/webhooks/1/AbC sessionId=abc123def456\n",
    b"license_key=ABCD-1234-EFGH Ocp-Apim-Subscription-Key: 0123456789abcdef Secret: 2 of 7 areas\n",
    b"Flag bearer 2nd squad remember_password=true auth: ok Key: 5 pressed ticket 1234 opened\n",
    # The shapes logs give a line: colour codes, white space after '=', a time stamp before a
    # level, full-width letters and spaces; a value after a verb; tools' and SQL's forms.
    b"\x1b[2m2026-12-16 02:00:00\x1b[0m \x1b[32mINFO\x1b[0m PASS: x \x1b[31mpassword\x1b[0m: y token=\fz\n",
    "\uff50\uff41\uff53\uff53\uff57\uff4f\uff52\uff44=x password\u3000\uff1a\u3000y api_key=\rz\n".encode(),
    b"user_password is x [INFO] access_token is y dbpass=z SET PASSWORD FOR 'b'@'%' = PASSWORD('w');\n",
    b"'x' | ConvertTo-SecureString -asplaintext -force; printf '%s' \"y\" | docker login --password-stdin\n",
    b"docker login --password-stdin <<< 'x' podman login -u me -p y q.io CONNECT TO s IDENTIFIED BY z\n",
    b"key:> #----BEGIN RSA PRIVATE KEY----\nEND RSA PRIVATE KEY\n s\n[render] pass: shadow PASS render_x\n",
    # Whose secret a key word names; an address's quote, a proxy without a scheme; logins.
    b"your PIN is 583920 password for user 'bob': x the token of \"ann\" is y Password for bob is required\n",
    b"https://bob:X'y@cdn.example/x proxy=bob:x@proxy.example:8080 connecting to cdn.example:8080 as bob\n",
    b"rdesktop -u bob -p x host; printf 'bob:x\\nann:y\\n' | chpasswd; net use Z: \\\\nas\\games x /user:bob\n",
    b"wss://chat.example/socket?room=1&auth=F5x9k2Lq db_password was rejected 3 times by srv9x\n",
]

# The system's and the session's files.
user_dirs = (b'# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Desktop"\n'
             b'XDG_DOWNLOAD_DIR="$HOME/Downloads"\nXDG_TEMPLATES_DIR="$HOME/Templates"\n'
             b'XDG_DESKTOP_DIR="/media/data/My \\"Desk\\""\n')
mountinfo = (b"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
             b"23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
             b"40 22 8:17 /games /media/My\\040Games rw,relatime shared:30 - ext4 /dev/sdb1 rw\n"
             b"41 22 0:45 / /mnt/share rw,relatime shared:31 master:2 - cifs //server/share rw,vers=3.1.1\n"
             b"42 22 0:46 / /run/user/1000 rw,nosuid,nodev,relatime shared:32 - tmpfs tmpfs rw,size=1629472k,mode=700\n")
proc_stat = (b"4242 (Mirandel (main) x) S 1 4242 4242 0 -1 4194560 12345 0 12 0 1500 320 0 0 20 0 24 0 "
             b"987654 3221225472 51200 18446744073709551615 1 1 0 0 0 0 0 4096 1260 0 0 0 17 3 0 0 0 0 0\n")
proc_status = (b"Name:\tMirandel\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t4242\nVmRSS:\t  204800 kB\n"
               b"RssAnon:\t  150000 kB\nRssFile:\t   54800 kB\nVmSwap:\t       0 kB\nThreads:\t24\n")
locks = (b"1: POSIX  ADVISORY  WRITE 4242 08:01:1311234 0 EOF\n1: -> POSIX  ADVISORY  WRITE 4300 08:01:1311234 0 EOF\n"
         b"2: FLOCK  ADVISORY  WRITE 1200 00:1a:77 0 EOF\n3: OFDLCK ADVISORY  READ  -1 08:01:55 0 EOF\n08:01:1311234")

start_inputs = [b"\x00-\x00/usr/bin/tarvo-launcher", b"/tmp/tarvo data\x00/etc/tarvo/launcher.json\x00tarvo-launcher\x00--minimized",
                b"\x00-\x00tarvo\x00--config\x00/home/p/My \"Configs\"/$HOME%u.json\x00--config",
                b"data=dir\x00\xff\x00tarvo\x00--config\x00--config\x00x`y\\z\tw\nv"]
media_targets = [b"/" + b"0123456789abcdef" * 4 + b".png?v=3", b"//" + b"a" * 64 + b".webp",
                 b"/../" + b"a" * 64 + b".png", b"/" + b"A" * 64 + b".jpg", b"/" + b"b" * 64 + b".jpeg?x=/../y"]


def elf_program(bits, loader, needed, runpath=None, rpath=None):
    """A little-endian x86 program's headers as the loader reads them: PT_INTERP, one PT_LOAD at
    address 0 over the whole file, PT_DYNAMIC with DT_NEEDED, the run paths and the string table."""
    strings = b"\0"
    dynamic = []
    for tag, text in [(1, n) for n in needed] + [(29, runpath), (15, rpath)]:
        if text is not None:
            dynamic.append((tag, len(strings)))
            strings += text.encode() + b"\0"
    wide = bits == 64
    ehsize, phsize, dynsize = (64, 56, 16) if wide else (52, 32, 8)
    interp_at = ehsize + 3 * phsize
    strings_at = interp_at + len(loader) + 1
    dynamic_at = strings_at + len(strings)
    dynamic += [(5, strings_at), (10, len(strings)), (0, 0)]
    total = dynamic_at + len(dynamic) * dynsize
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1, 1]) + bytes(9)
    machine = 62 if wide else 3
    if wide:
        header = ident + struct.pack("<HHIQQQIHHHHHH", 2, machine, 1, 0, ehsize, 0, 0, ehsize, phsize, 3, 0, 0, 0)
        segment = lambda kind, at, size: struct.pack("<IIQQQQQQ", kind, 4, at, at, at, size, size, 1)
        entry = lambda tag, value: struct.pack("<qQ", tag, value)
    else:
        header = ident + struct.pack("<HHIIIIIHHHHHH", 2, machine, 1, 0, ehsize, 0, 0, ehsize, phsize, 3, 0, 0, 0)
        segment = lambda kind, at, size: struct.pack("<IIIIIIII", kind, at, at, at, size, size, 4, 1)
        entry = lambda tag, value: struct.pack("<iI", tag, value)
    segments = segment(3, interp_at, len(loader) + 1) + segment(1, 0, total) + segment(2, dynamic_at, total - dynamic_at)
    return header + segments + loader.encode() + b"\0" + strings + b"".join(entry(t, v) for t, v in dynamic)


def library_cache(entries, old=False):
    """/etc/ld.so.cache in glibc's format since 2.32, alone or after the old format's (empty) part."""
    strings = b""
    offsets = []
    start = 48 + 24 * len(entries)
    for name, path in entries:
        offsets.append((start + len(strings), start + len(strings) + len(name) + 1))
        strings += name.encode() + b"\0" + path.encode() + b"\0"
    new = b"glibc-ld.so.cache1.1" + struct.pack("<IIB3xI12x", len(entries), len(strings), 2, 0)
    new += b"".join(struct.pack("<iIIIQ", 0x303, k, v, 0, 0) for k, v in offsets) + strings
    return (b"ld.so-1.7.0\0" + struct.pack("<I", 0) if old else b"") + new


game_program = elf_program(64, "/lib64/ld-linux-x86-64.so.2", ["libSDL2-2.0.so.0", "libc.so.6"], runpath="$ORIGIN/lib")
game_program32 = elf_program(32, "/lib/ld-linux.so.2", ["libGL.so.1"], rpath="$ORIGIN/../lib:${LIB}")
cache = library_cache([("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"), ("libGL.so.1", "/usr/lib/i386-linux-gnu/libGL.so.1")])

seeds = {
    "json_records": [j({"a": [1, -2, 3.5, True, None, "\u00e9\\\""]}), j(state), j(journal), j(manifest), j(envelope),
                     j(channel), j(history), j(news), j(content)],
    "launcher_records": [j(settings), j(patch), j(config), j(tickets), j(report_input), j(config)],
    "signed_document": [j(envelope), j(channel)],
    "documents": [j(channel), j(history), j(news), j(content)],
    "manifest": [zstd(j(manifest)), j(manifest), zstd(j(manifest_big)), j(manifest_big)],
    "chunk": [],
    "local_files": [j(state), zstd(j(manifest)), b"bin/mirandel\ndata/a.pak\r\ncut", j(journal), j(settings),
                    j(tickets), j(runs), j(config)],
    "release": [j(release), minisign_sig, minisign_sig, b"1.2.3-rc.1+b5\x001.2.3", b"https://u.example.org/updates/x"],
    "texts": [b"2026-01-01T12:34:56.123456789+02:00", b"AAECAw==", "caf\u00e9 \u3000x\u2028".encode(),
              b"mirandel", b"b1.0.0", b"data/Levels/forest.lvl", b"games/mirandel/chunks/ab/cd",
              b"https://a.example.org/srv,https://u:p@b.example.org/srv",
              b"password=hunter2 Authorization: Bearer abc token: x",
              "\x1b[31mpassword\x1b[0m=\fx \uff50\uff41\uff53\uff53=y\uff1a".encode()],
    "report_answers": [j({"error": False, "reportId": "A1B2C3"}), j(status)],
    "command_arguments": [],
    "scrubber": [],
    "report_texts": [b"\xff\xfe" + wer.encode("utf-16-le"), crash_log, diagnostics],
    "system_files": [user_dirs, mountinfo, proc_stat, proc_status, locks],
    "start_input": [],
    "http_answers": [],
    "game_programs": [game_program, cache],
}

# More than one seed for a case: (selector, body).
extra = {
    "signed_document": [(0, signed(j(d))) for d in (channel, channel_bare, history_long, news_more, content_full)],
    "documents": [(0, j(channel_bare)), (1, j(history_long)), (2, j(news_more)), (3, j(content_full))],
    "json_records": [(3, j(manifest_big)), (5, j(channel_bare)), (6, j(history_long)), (7, j(news_more)),
                     (8, j(content_full)), (4, signed(j(channel)))],
    "local_files": [(0, j(dict(state, stamps={}))), (1, zstd(j(manifest_big)))],
    "release": [(5, b"\x00\x00\x00\x00\x00" + b"package bytes"), (5, b"\x01\x00\x00\x00\x00" + bytes(range(256))),
                (6, b"\x00\x00\x00\x02\x10" + b"package bytes"), (6, b"\x01\x00\x00\x13\x88" + bytes(range(256)))]
    # One bit of the trusted comment, the global signature, the key id and the key changed.
    + [(6, b"\x00" + bit.to_bytes(4, "big") + b"package bytes") for bit in (800, 1100, 1600, 1700)],
    "report_answers": [(1, j(a)) for a in status_answers],
    "scrubber": [(0, line) for line in scrub_lines] + [(0, b"".join(scrub_lines))]
    + [(1, bytes([form, form % 14, 12]) + b"hunter2-%02d!xy" % form + b"log before\nlog after") for form in range(56)]
    + [(2, bytes([a, b, 20, 24, 8]) + bytes(range(52)) + b"around the token") for a, b in ((0, 0), (1, 1), (3, 2), (5, 6))],
    "report_texts": [(1, b"\x00" * 16 + crash_log), (1, crash_log + b"\x00" + crash_log),
                     (1, crash_log.decode().encode("utf-16-be")), (1, b"\xfe\xff" + crash_log.decode().encode("utf-16-be")),
                     (1, crash_log.decode().encode("utf-16-le")),
                     (0, wer.encode()), (0, b"\xff\xfe" + "Sig=\ud800x".encode("utf-16-le", "surrogatepass") + b"\x00"),
                     (2, b"ProductName: X\r\nProductVersion: 1\r\n")]
    # A password planted in one form into a text in another: [text form][planted form][where][length].
    + [(3, bytes(head) + b"hunter2x9" + body) for head, body in (
        ([1, 0, 200, 9], "Загрузка уровня завершена успешно\n".encode() * 4 + b"\x1b[0m"),
        ([0, 1, 128, 9], crash_log), ([6, 0, 255, 9], crash_log),
        ([3, 3, 77, 9], "Загрузка уровня завершена успешно\n".encode() * 4 + b"\x1b[0m"))],
    "system_files": [(0, b'XDG_DESKTOP_DIR="$HOME"\n  XDG_DOWNLOAD_DIR = "/abs/dl"\nXDG_DESKTOP_DIR="rel"\n'),
                     (2, b"1 (a) R 0 1 1"), (3, b"RssAnon: 12 kB\nVmSwap: x kB\n")],
    "game_programs": [(0, game_program32), (0, game_program[:100]), (1, library_cache([], old=True)),
                      (1, library_cache([("libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1")], old=True))],
    "start_input": [(0, body) for body in start_inputs] + [(1, body) for body in media_targets],
    "http_answers": [(0, body) for body in http_seeds] + [(1, body) for body in report_http]
    + [(2, body) for body in judged] + [(3, body) for body in header_lines],
}

out = os.path.join(here, "corpus")
shutil.rmtree(out, ignore_errors=True)
for target, cases in seeds.items():
    os.makedirs(os.path.join(out, target), exist_ok=True)
    for i, body in enumerate(cases):
        data = bytes([i]) + body
        name = hashlib.sha1(data).hexdigest()[:16]
        with open(os.path.join(out, target, name), "wb") as f:
            f.write(data)
for target, cases in extra.items():
    for which, body in cases:
        data = bytes([which]) + body
        with open(os.path.join(out, target, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)

# A chunk: two bytes of its size, then its zstd object.
for payload in (b"hello", bytes(300)):
    data = len(payload).to_bytes(2, "big") + zstd(payload)
    with open(os.path.join(out, "chunk", hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)

# Command arguments: a few rows of the table with arguments of every kind.
for row in range(64):
    for body in (b'{"gameId":"mirandel","folder":"/home/p/G","channel":"live","force":true}',
                 b'{"patch":{"connections":4},"input":{"category":"crash"},"ids":["A1"],"value":1.5}',
                 # A key given twice: its later value counts.
                 b'{"gameId":"a","gameId":"mirandel","folder":"/x","folder":null,"force":false,"force":true}'):
        data = bytes([row]) + body
        with open(os.path.join(out, "command_arguments", hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)

for target in seeds:
    os.makedirs(os.path.join(here, "regressions", target), exist_ok=True)
    keep = os.path.join(here, "regressions", target, ".keep")
    if not os.listdir(os.path.join(here, "regressions", target)):
        open(keep, "w").close()
print("seeds written to", out)
