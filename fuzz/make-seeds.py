#!/usr/bin/env python3
"""Writes the checked-in seed corpus of every fuzz target (fuzz/corpus/<target>/): one small,
valid example per case of each target, prefixed with the case's selector byte, plus a few
near-misses. Run it again after a record gains a field; the fuzzers find the rest.
    fuzz/make-seeds.py
Needs the zstd program for the compressed seeds (scripts/install-deps.sh fuzz)."""
import base64
import hashlib
import json
import os
import shutil
import subprocess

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

seeds = {
    "json_records": [j({"a": [1, -2, 3.5, True, None, "\u00e9\\\""]}), j(state), j(journal), j(manifest), j(envelope),
                     j(channel), j(history), j(news), j(content)],
    "launcher_records": [j(settings), j(patch), j(config), j(tickets), j(report_input), j(config)],
    "signed_document": [j(envelope), j(channel)],
    "documents": [j(channel), j(history), j(news), j(content)],
    "manifest": [zstd(j(manifest)), j(manifest)],
    "chunk": [],
    "local_files": [j(state), zstd(j(manifest)), b"bin/mirandel\ndata/a.pak\r\ncut", j(journal), j(settings),
                    j(tickets), j(runs), j(config)],
    "release": [j(release), minisign_sig, minisign_sig, b"1.2.3-rc.1+b5\x001.2.3", b"https://u.example.org/updates/x"],
    "texts": [b"2026-01-01T12:34:56.123456789+02:00", b"AAECAw==", "caf\u00e9 \u3000x\u2028".encode(),
              b"mirandel", b"b1.0.0", b"data/Levels/forest.lvl", b"games/mirandel/chunks/ab/cd",
              b"https://a.example.org/srv,https://u:p@b.example.org/srv",
              b"password=hunter2 Authorization: Bearer abc token: x"],
    "report_answers": [j({"error": False, "reportId": "A1B2C3"}), j(status)],
    "command_arguments": [],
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

# A chunk: two bytes of its size, then its zstd object.
for payload in (b"hello", bytes(300)):
    data = len(payload).to_bytes(2, "big") + zstd(payload)
    with open(os.path.join(out, "chunk", hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)

# Command arguments: a few rows of the table with arguments of every kind.
for row in range(64):
    for body in (b'{"gameId":"mirandel","folder":"/home/p/G","channel":"live","force":true}',
                 b'{"patch":{"connections":4},"input":{"category":"crash"},"ids":["A1"],"value":1.5}'):
        data = bytes([row]) + body
        with open(os.path.join(out, "command_arguments", hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)

for target in seeds:
    os.makedirs(os.path.join(here, "regressions", target), exist_ok=True)
    keep = os.path.join(here, "regressions", target, ".keep")
    if not os.listdir(os.path.join(here, "regressions", target)):
        open(keep, "w").close()
print("seeds written to", out)
