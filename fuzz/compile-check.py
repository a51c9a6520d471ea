#!/usr/bin/env python3
"""Checks that every C++ file of the fuzz build compiles with clang 16 and libc++ 16.

`make fuzz` builds the readers with clang and libc++, which lack some of what g++'s libstdc++
has; `make test` builds everything with g++ and would never notice. This configures the fuzz
build in BUILD (once) and runs each of its C++ compile commands with -fsyntax-only: every
header and template the fuzz build sees is checked, and no object is written, which costs a
fraction of the build.

    fuzz/compile-check.py BUILD [JOBS]

Exits 0 when every file compiles, else 1 naming each file that does not with clang's first
errors; 2 when clang 16 or libc++ is missing or the configure step fails.
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def configure(build):
    # Configured again every time, even when the folder holds an earlier configuration: the
    # source lists are globbed at configure time, so a file added, moved or removed since would
    # otherwise be missed or named after it is gone.
    command = ["cmake", "-S", REPO, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DTARVO_FUZZ=ON", "-DCMAKE_C_COMPILER=clang-16", "-DCMAKE_CXX_COMPILER=clang++-16",
               "-DCMAKE_CXX_FLAGS=-stdlib=libc++", "-DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++",
               "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write("compile-check: configuring the fuzz build failed:\n" + done.stdout + done.stderr)
        sys.exit(2)


def syntax_only(entry):
    """The entry's command with its object output replaced by -fsyntax-only."""
    words = shlex.split(entry["command"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word == "-c":
            continue
        out.append(word)
    return out + ["-fsyntax-only"]


def check(entry):
    done = subprocess.run(syntax_only(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], done.returncode, done.stderr


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: compile-check.py BUILD [JOBS]\n")
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else (os.cpu_count() or 2)
    for program in ("clang-16", "clang++-16"):
        if shutil.which(program) is None:
            sys.stderr.write(f"compile-check: {program} is missing: run scripts/install-deps.sh\n")
            return 2
    configure(build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = [e for e in json.load(f) if e["file"].endswith(".cpp")]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for file, status, err in pool.map(check, entries):
            if status != 0:
                failed.append((file, err))
    for file, err in failed:
        lines = [line for line in err.splitlines() if ": error:" in line][:5]
        print(f"does not compile with clang 16 and libc++: {os.path.relpath(file, REPO)}")
        for line in lines:
            print("    " + line)
    print(f"compile-check: {len(entries) - len(failed)} of {len(entries)} files of the fuzz build compile")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
