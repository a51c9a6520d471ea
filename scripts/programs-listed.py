#!/usr/bin/env python3
"""Fails when a test, tool, script or benchmark starts a program by name that scripts/programs.txt
does not list, so that a fresh machine gets it from scripts/install-deps.sh.

Finds: the program of execFile/execFileSync/spawn/spawnSync/run calls and of findOnPath lists in
JavaScript and TypeScript, absolute /bin and /usr/bin paths on C++ lines that build an argv, and `command -v` and
xvfb-run in shell scripts.
    scripts/programs-listed.py [REPO]
"""
import os
import re
import sys

repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

listed = set()
with open(os.path.join(repo, "scripts", "programs.txt"), encoding="utf-8") as f:
    for line in f:
        words = line.split()
        if words and not words[0].startswith("#"):
            listed.add(words[0])

SCRIPT_CALL = re.compile(r"\b(?:execFileSync|execFile|spawnSync|spawn|run)\(\s*[\"'`]([^\"'`$]+)[\"'`]")
FIND_ON_PATH = re.compile(r"\bfindOnPath\(\s*\[([^\]]*)\]")
ABSOLUTE = re.compile(r"\"((?:/usr)?/bin/[A-Za-z0-9_.+-]+)\"")
SHELL = re.compile(r"(?:\bcommand -v\s+\"?([A-Za-z0-9_./+-]+)|\b(xvfb-run)\b)")
SKIP_DIRS = {".git", "node_modules", "dist"}


def known(program):
    return program in listed or os.path.basename(program) in listed


def names_in(path, text):
    if path.endswith((".ts", ".tsx", ".mjs", ".js")):
        for m in SCRIPT_CALL.finditer(text):
            yield m.group(1)
        for m in FIND_ON_PATH.finditer(text):
            choices = re.findall(r"[\"']([^\"']+)[\"']", m.group(1))
            if choices and not any(known(c) for c in choices):
                yield " or ".join(choices)
    elif path.endswith((".cpp", ".hpp")):
        for line in text.splitlines():
            if "argv" in line or "exec" in line:
                for m in ABSOLUTE.finditer(line):
                    yield m.group(1)
    elif path.endswith(".sh") or os.path.basename(path) in ("run", "Makefile"):
        for m in SHELL.finditer(text):
            yield m.group(1) or m.group(2)


unlisted = []
for folder, dirs, files in os.walk(repo):
    dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
    for name in files:
        path = os.path.join(folder, name)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        for program in names_in(path, text):
            if " or " in program or not known(program):
                unlisted.append(f"{os.path.relpath(path, repo)}: {program}")

if unlisted:
    for line in sorted(set(unlisted)):
        print(f"not in scripts/programs.txt: {line}")
    sys.exit(1)
print(f"every program started by name is listed ({len(listed)} in scripts/programs.txt)")
