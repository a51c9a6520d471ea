#!/usr/bin/env python3
"""Fails when scripts/install-deps.sh, run by an ordinary user on a machine without sudo that
lacks something, does anything but say to run it as root or install sudo and end with a failure.
The machine is this one seen through a PATH that holds only the programs the script runs before
it installs, so every program of scripts/programs.txt is missing; as root the script runs in a
user namespace of its own, where its user is nobody. Nothing is installed either way. Ends with
77 (skipped) when no user namespace can be made.
    scripts/install-deps-without-sudo.py [REPO]
"""
import os
import shutil
import subprocess
import sys
import tempfile

repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
script = os.path.join(repo, "scripts", "install-deps.sh")

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "bin")
    os.mkdir(path)
    for program in ("bash", "dirname", "dpkg-query", "grep", "id"):
        found = shutil.which(program)
        if found is None:
            print(f"{program} is missing: run scripts/install-deps.sh")
            sys.exit(1)
        os.symlink(found, os.path.join(path, program))
    env = {"PATH": path, "LC_ALL": "C"}
    argv = [script]
    if os.geteuid() == 0:
        unshare = shutil.which("unshare")
        nobody = subprocess.run([unshare, "--user", "--", os.path.join(path, "id"), "-u"], env=env,
                                capture_output=True, text=True) if unshare else None
        if nobody is None or nobody.returncode != 0 or nobody.stdout.strip() == "0":
            print("skipped: no user namespace for an ordinary user could be made:",
                  nobody.stderr.strip() if nobody else "unshare is missing (Debian package util-linux)")
            sys.exit(77)
        argv = [unshare, "--user", "--", script]
    run = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)

said = ("install-deps: installing packages needs root, and sudo is not installed: run scripts/install-deps.sh as "
        "root (su -c scripts/install-deps.sh), or install sudo first")
failures = []
if run.returncode == 0:
    failures.append("install-deps.sh ended with success without sudo")
if said not in run.stderr.splitlines():
    failures.append(f"install-deps.sh did not say to run it as root or install sudo; it said:\n{run.stderr}")
if "command not found" in run.stderr:
    failures.append("install-deps.sh tried to start a program that is not there")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
