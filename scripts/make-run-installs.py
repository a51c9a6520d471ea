#!/usr/bin/env python3
"""Fails when `make run` would install or check more than the launcher and the demo need, or when
`make test` would install less than every test needs: reads what each target runs (`make -n`),
asks scripts/install-deps.sh which groups, package folders and library packages those arguments
choose (--print), and checks that every program the demo's scripts start is in the demo group.
    scripts/make-run-installs.py [REPO]
"""
import os
import re
import shlex
import subprocess
import sys

repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
failures = []


def steps(target):
    """The install-deps.sh and check-programs.sh argument lists of the target's dry run."""
    out = subprocess.run(["make", "-n", "-s", "--no-print-directory", target], cwd=repo, capture_output=True,
                         text=True, check=True).stdout
    found = {"install": [], "check": []}
    for line in out.splitlines():
        words = shlex.split(line)
        for at, word in enumerate(words):
            if word.endswith("scripts/install-deps.sh"):
                found["install"].append(words[at + 1:])
            elif word.endswith("scripts/check-programs.sh"):
                found["check"].append(words[at + 1:] or ["build", "test", "demo"])
    return found


def chosen(args):
    out = subprocess.run([os.path.join(repo, "scripts", "install-deps.sh"), "--print", *args], capture_output=True,
                         text=True, check=True).stdout
    answer = dict(line.split(": ", 1) for line in out.splitlines())
    return set(answer["groups"].split()), answer["npm"].split(), set(answer["packages"].split())


# clang 16 with its libc++ only checks that the fuzz build's files compile (a test) or builds the
# fuzzers: `make run` builds with g++ alone, and `make test` needs them.
def clang_packages(packages):
    return {p for p in packages if re.match(r"(clang|libclang|libc\+\+|llvm|lld)", p)}


for target, groups, npm in [("run", {"build", "demo"}, ["frontend"]),
                            ("test", {"build", "test", "demo"}, ["e2e", "frontend"])]:
    found = steps(target)
    if not found["install"]:
        failures.append(f"make {target} does not run scripts/install-deps.sh")
    for args in found["install"]:
        got_groups, got_npm, packages = chosen(args)
        if (got_groups, got_npm) != (groups, npm):
            failures.append(f"make {target} installs the groups {sorted(got_groups)} and the packages of {got_npm}, "
                            f"not {sorted(groups)} and {npm}")
        clang = clang_packages(packages)
        if target == "run" and clang:
            failures.append(f"make run installs {' '.join(sorted(clang))}, which only the tests and the fuzz build use")
        if target == "test" and not {"libc++-16-dev", "libc++abi-16-dev"} <= clang:
            failures.append("make test does not install clang's libc++ for its check of the fuzz build")
    for args in found["check"]:
        if set(args) != groups:
            failures.append(f"make {target} checks the programs of {sorted(set(args))}, not {sorted(groups)}")

# What the demo's scripts start by name is installed by `make run`.
demo_group = set()
with open(os.path.join(repo, "scripts", "programs.txt"), encoding="utf-8") as f:
    for line in f:
        words = line.split()
        if len(words) >= 3 and not words[0].startswith("#") and "demo" in words[2].split(","):
            demo_group.add(words[0])
for script in ("run-demo.sh", "demo-publish.sh"):
    with open(os.path.join(repo, "scripts", script), encoding="utf-8") as f:
        text = f.read()
    for program in ("python3", "xdpyinfo", "sleep", "mkdir", "uname"):
        if re.search(r"(^|[\s;|&(])" + program + r"(\s|$)", text, re.M) and program not in demo_group:
            failures.append(f"scripts/{script} starts {program}, which is not in the demo group")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
