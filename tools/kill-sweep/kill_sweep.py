#!/usr/bin/env python3
"""Kills the launcher at random instants of its disk-changing operations, and at chosen file-system
calls of a move, an uninstall and a settings save, and checks what a new start makes of it.

For each operation (install, update, rename move, copying move, uninstall, settings change) and
each round, a fresh copy of a prepared scene is driven through `tarvo-headless launcher`, which
is killed with SIGKILL at a random instant between its start and the time a whole run of that
operation takes. A new start then refreshes the game and, where the view offers it, resumes the
interrupted job (or, every other round, cancels it and then offers the install or update again),
and the rule is checked:

  - the game is whole (every file of the build, byte for byte) in exactly one folder, and the
    settings name that folder (or, after an uninstall, no file of the build and no state folder
    left, and the settings name no folder or only the emptied one);
  - the player's own files (a save inside the game folder, a file beside it, a file in a folder
    that a move copied into) are unchanged, wherever the rule lets them be;
  - no second copy of the build's files anywhere else, and no state folder left there;
  - no `*.tmp<digits>` left in the data folder or the game folders.

Placed kills: the launcher runs with tools/kill-sweep/syscall_kill.c preloaded, which counts every
rename, unlink, remove, rmdir, mkdir, fsync and fdatasync of all its threads and kills it with
SIGKILL at the N-th one, as the call begins or once it returned (alternately). Two counting runs
give the calls of a start alone and of a start with the operation; the N are spread evenly over
the operation's calls. Placed operations: rename move, copying move, uninstall, settings.

Also checked: no folder-check probe (`.tarvo-write-test-<pid>`) in a folder the settings name;
one in another folder (a kill during the check of a folder that was then never used) is a
warning.

Prints one line per failed round and a tally per operation; exits 1 when any round failed.

  tools/kill-sweep/kill_sweep.py [--build DIR] [--rounds N] [--placed N] [--seed S] [--ops a,b,...]
                                 [--placed-ops a,b,...] [--tmp-warn]

With --tmp-warn a round whose only problem is a `*.tmp<digits>` file left behind is counted and
printed as a warning, not failed.

--rounds 20 and --placed 20 (the defaults) are the full sweep; `make test` runs a short one (see
CMakeLists.txt).
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

GAME = "mirandel"
OPS = ["install", "update", "rename-move", "copy-move", "uninstall", "settings"]
PLACED_OPS = ["rename-move", "copy-move", "uninstall", "settings"]
TMP_NAME = re.compile(r"\.tmp\d+$")
PROBE_NAME = re.compile(r"^\.tarvo-write-test-\d+$")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def build_files(version, rng):
    files = {}
    # Many small files make the commit, the copy and the deletion long enough to be hit.
    for i in range(600):
        files[f"data/s{i % 12}/f{i}.dat"] = rng.randbytes(rng.randint(1000, 12000))
    files["data/world.pak"] = rng.randbytes(2_000_000)
    files["bin/game"] = b"#!/bin/sh\nexit 0\n" + f"# v{version}\n".encode()
    if version == 2:
        for i in range(0, 600, 3):
            files[f"data/s{i % 12}/f{i}.dat"] = rng.randbytes(rng.randint(1000, 12000))
        files["data/new.pak"] = rng.randbytes(400_000)
    return files


class Scene:
    """One prepared world: servers, a configuration, and a saved install of v1."""

    def __init__(self, build_dir, scratch):
        self.headless = os.path.join(build_dir, "tools/tarvo-headless/tarvo-headless")
        self.pack = os.path.join(build_dir, "tools/tarvo-pack/tarvo-pack")
        self.calls = os.path.abspath(os.path.join(build_dir, "tools/kill-sweep/kill-sweep-calls.so"))
        for tool in (self.headless, self.pack):
            if not os.access(tool, os.X_OK):
                sys.exit(f"kill-sweep: {tool} is not built")
        if not os.path.isfile(self.calls):
            sys.exit(f"kill-sweep: {self.calls} is not built")
        self.scratch = scratch
        rng = random.Random(7)
        self.v1 = build_files(1, rng)
        self.v2 = build_files(2, rng)
        platform = "linux-" + os.uname().machine
        key = os.path.join(scratch, "sweep.key")
        public = json.loads(run([self.pack, "keygen", "--kid", "sweep", "--out", key]).stdout)["public"]
        self.configs = {}
        for name, builds in (("v1", ["v1"]), ("v2", ["v1", "v2"])):
            server = os.path.join(scratch, "server-" + name)
            for build in builds:
                src = os.path.join(scratch, "src-" + build)
                if not os.path.isdir(src):
                    write_tree(src, self.v1 if build == "v1" else self.v2)
                run([self.pack, "build", "--server", server, "--game", GAME, "--platform", platform,
                     "--build-id", build, "--version", build, "--exe", "bin/game", src])
            run([self.pack, "channel", "--server", server, "--game", GAME, "--platform", platform, "--channel",
                 "live", "--build-id", builds[-1], "--seq", str(len(builds)), "--key", key])
            config = os.path.join(scratch, f"launcher-{name}.json")
            with open(config, "w") as f:
                json.dump({"cdn": [server], "trustedKeys": [{"kid": "sweep", "public": public}],
                           "games": [{"id": GAME, "name": "Mirandel", "folderName": "Mirandel",
                                      "defaultChannel": "live"}]}, f)
            self.configs[name] = config
        # The installed scene every other operation starts from.
        self.base = os.path.join(scratch, "base")
        self.reset(self.base, installed=False)
        out = self.launcher(self.base, "v1", [["choose_install_dir", GAME, self.game_dir(self.base), True],
                                               ["wait", "job-finished", 120]])
        if '{"op":"wait","ok":true}' not in out:
            sys.exit("kill-sweep: the first install did not finish:\n" + out[-2000:])

    @staticmethod
    def game_dir(world):
        return os.path.join(world, "games", "Mirandel")

    def reset(self, world, installed=True):
        if os.path.exists(world):
            shutil.rmtree(world)
        if installed:
            shutil.copytree(self.base, world, symlinks=True)
            self.rewrite_paths(world)
            return
        os.makedirs(os.path.join(world, "data"))
        os.makedirs(os.path.join(world, "games"))
        write_tree(world, {"games/beside.txt": b"the player's, beside the game",
                           "full/readme.txt": b"the player's, in the copy target"})
        # Slow enough downloads that a kill lands in every phase.
        with open(os.path.join(world, "data", "settings.json"), "w") as f:
            json.dump({"downloadLimitKbps": 3000}, f)

    def rewrite_paths(self, world):
        path = os.path.join(world, "data", "settings.json")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace(json.dumps(self.base)[1:-1], json.dumps(world)[1:-1]))

    def command(self, world, config):
        return [self.headless, "launcher", "--config", self.configs[config], "--data",
                os.path.join(world, "data"), "--main", "hidden", "--no-tray"]

    def launcher(self, world, config, ops, timeout=300):
        text = "".join(json.dumps(op) + "\n" for op in ops)
        done = subprocess.run(self.command(world, config), input=text, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=timeout)
        return done.stdout

    def preloaded(self, **values):
        """The environment of a launcher run with the call counter preloaded."""
        # A sanitizer build's runtime insists on coming first among the loaded libraries; the
        # counter only wraps file-system calls, so letting it come first is harmless.
        asan = os.environ.get("ASAN_OPTIONS", "")
        asan = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return dict(os.environ, LD_PRELOAD=self.calls, ASAN_OPTIONS=asan, **values)

    def counted(self, world, config, ops):
        """Runs `ops` to their end with the call counter preloaded; returns the calls counted."""
        count_file = os.path.join(self.scratch, "calls.txt")
        if os.path.exists(count_file):
            os.remove(count_file)
        env = self.preloaded(KILL_SWEEP_COUNT_FILE=count_file)
        text = "".join(json.dumps(op) + "\n" for op in ops)
        subprocess.run(self.command(world, config), input=text, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, text=True, timeout=300, env=env)
        if not os.path.exists(count_file):
            sys.exit(f"kill sweep: the call counter {self.calls} wrote no count; the launcher did not load it")
        with open(count_file) as f:
            text = f.read().strip()  # empty when no call was made
        return int(text) if text else 0

    def killed_at_call(self, world, config, ops, call, after_call):
        """Runs `ops` with the launcher killed at its `call`-th counted call; True when it was."""
        env = self.preloaded(KILL_SWEEP_AT=str(call),
                   KILL_SWEEP_AFTER="1" if after_call else "0")
        text = "".join(json.dumps(op) + "\n" for op in ops)
        done = subprocess.run(self.command(world, config), input=text, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, text=True, timeout=300, env=env)
        return done.returncode == -signal.SIGKILL

    def killed(self, world, config, ops, after):
        """Starts the launcher with `ops` and kills it `after` seconds later (if it still runs)."""
        text = "".join(json.dumps(op) + "\n" for op in ops)
        proc = subprocess.Popen(self.command(world, config), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True)
        proc.stdin.write(text)
        proc.stdin.flush()
        try:
            proc.wait(timeout=after)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass


def operation(scene, op, world):
    """(configuration, operations, extra paths to check) of one operation in `world`."""
    game = scene.game_dir(world)
    if op == "install":
        return "v1", [["choose_install_dir", GAME, game, True], ["wait", "job-finished", 120]]
    if op == "update":
        return "v2", [["refresh_game", GAME], ["start_update", GAME], ["wait", "job-finished", 120]]
    if op == "rename-move":
        return "v1", [["move_install", GAME, os.path.join(world, "moved", "Mirandel")]]
    if op == "copy-move":
        return "v1", [["move_install", GAME, os.path.join(world, "full")], ["wait", "job-finished", 120]]
    if op == "uninstall":
        return "v1", [["uninstall_game", GAME]]
    if op == "settings":
        ops = []
        for i in range(300):
            ops.append(["invoke", "update_settings", {"patch": {"closeToTray": i % 2 == 0,
                                                                  "downloadLimitKbps": 4000 + i}}])
        return "v1", ops
    raise ValueError(op)


def answers(out):
    return [json.loads(line) for line in out.splitlines() if line.startswith('{"op":')]


def view_of(scene, world, config):
    out = scene.launcher(world, config, [["refresh_game", GAME], ["view", GAME]])
    for a in answers(out):
        if a.get("op") == "view" and "ok" in a:
            return a["ok"]
    return None


def settle(scene, world, config, op, round_no):
    """The new start: refresh, then resume or cancel what the view offers; returns the view."""
    view = view_of(scene, world, config)
    for _ in range(3):
        if view is None:
            return None
        kind = view["state"]["kind"]
        if kind == "paused":
            if round_no % 2 == 0:
                scene.launcher(world, config, [["resume_job", GAME], ["wait", "job-finished", 60]])
            else:
                scene.launcher(world, config, [["cancel_job", GAME], ["sleep", 200]])
        elif kind == "updateAvailable" and op == "update":
            scene.launcher(world, config, [["start_update", GAME], ["wait", "job-finished", 60]])
        elif kind == "notInstalled" and op == "install":
            # As the player would: Install, the same folder again.
            scene.launcher(world, config, [["choose_install_dir", GAME, scene.game_dir(world), True],
                                           ["wait", "job-finished", 60]])
        else:
            return view
        view = view_of(scene, world, config)
    return view


def files_of(folder):
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        if ".tarvo" in dirnames:
            dirnames.remove(".tarvo")
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def check(scene, world, op, view):
    """(problems, leftovers, notes): what breaks the rule, the temporary files a kill left, and
    what is only reported (a folder-check probe in a folder no setting names)."""
    problems = []
    leftovers = []
    notes = []
    game = scene.game_dir(world)
    candidates = [game, os.path.join(world, "moved", "Mirandel"), os.path.join(world, "full")]
    build = scene.v2 if op == "update" else scene.v1
    other_build = scene.v1 if op == "update" else scene.v2
    with open(os.path.join(world, "data", "settings.json")) as f:
        entry = json.load(f).get("games", {}).get(GAME, {})
    named = entry.get("installDir")
    if entry.get("movingFrom"):
        problems.append(f"movingFrom is still {entry['movingFrom']}")
    kind = view["state"]["kind"] if view else "no view"
    installed = kind in ("ready", "updateAvailable")
    if op == "update" and kind == "ready" and view["state"].get("installedVersion") != "v2":
        problems.append("ready on " + str(view["state"].get("installedVersion")))
    if not installed and not (op == "uninstall" and kind == "notInstalled"):
        problems.append(f"the view says {kind}")

    saves_seen = 0
    save_with_game = False
    for folder in candidates:
        have = files_of(folder) if os.path.isdir(folder) else {}
        build_files_here = [p for p in have if p in build or p in other_build]
        if folder == named and installed:
            for path, data in build.items():
                if have.get(path) != data and not (op == "update" and have.get(path) == other_build.get(path)
                                                    and kind == "updateAvailable"):
                    problems.append(f"{path} is missing or wrong in the named folder")
                    break
        else:
            if build_files_here:
                problems.append(f"{len(build_files_here)} files of the build in {os.path.relpath(folder, world)}, "
                                f"which the settings do not name")
            if os.path.lexists(os.path.join(folder, ".tarvo")):
                problems.append(f"a state folder is left in {os.path.relpath(folder, world)}")
        if have.get("saves/slot1") is not None:
            saves_seen += 1
            save_with_game = save_with_game or folder == named
            if have["saves/slot1"] != b"the player's save":
                problems.append("the save changed")
    if named is not None and named not in candidates:
        problems.append(f"the settings name {named}")
    # An uninstall stopped after its files went and before the settings forgot the folder: the
    # emptied folder stays named, as a folder chosen before the first install is. The player
    # meets an ordinary state (not installed, Install goes to that folder, nothing else offered),
    # the same an uninstall whose last settings save failed leaves. Start-up cannot tell it from
    # a chosen folder, since no trace of the uninstall outlives the state folder; keeping one
    # past the save would only move the gap to a state folder left where no setting names it.
    # The loop above has already checked that no file of the build and no state folder is left.
    if op == "uninstall" and kind == "notInstalled" and named is not None and named != game:
        problems.append(f"not installed, yet the settings name {named}")
    # A copying move copies the player's files along and never deletes them, so the save may stand
    # in both folders; wherever the game is, its save is there too.
    if op == "copy-move" and installed:
        if not save_with_game:
            problems.append("the save is not in the folder the game is in")
    elif saves_seen != 1:
        problems.append(f"the save is in {saves_seen} folders")
    for rel, data in (("games/beside.txt", b"the player's, beside the game"),
                      ("full/readme.txt", b"the player's, in the copy target")):
        path = os.path.join(world, rel)
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            problems.append(f"{rel} changed or went")
    for dirpath, _, filenames in os.walk(world):
        for name in filenames:
            if TMP_NAME.search(name):
                leftovers.append("left behind: " + os.path.relpath(os.path.join(dirpath, name), world))
            if PROBE_NAME.match(name):
                where = os.path.relpath(os.path.join(dirpath, name), world)
                if dirpath == named or dirpath == entry.get("movingFrom"):
                    problems.append("folder-check probe left in a named folder: " + where)
                else:
                    notes.append("folder-check probe left in a folder no setting names: " + where)
    return problems, leftovers, notes


def full_run_time(scene, op, world):
    scene.reset(world, installed=op != "install")
    write_tree(scene.game_dir(world), {"saves/slot1": b"the player's save"})
    config, ops = operation(scene, op, world)
    started = time.monotonic()
    scene.launcher(world, config, ops)
    return time.monotonic() - started


WARNED = []


def verdict(args, where, found):
    """Prints what a round found; True when it ended whole."""
    problems, leftovers, notes = found
    if problems or (leftovers and not args.tmp_warn):
        print(f"FAIL {where}: " + "; ".join(problems + leftovers + notes))
        return False
    if leftovers or notes:
        WARNED.append(where)
        print(f"WARN {where}: " + "; ".join(leftovers + notes))
    return True


def prepared(scene, op, world):
    scene.reset(world, installed=op != "install")
    write_tree(scene.game_dir(world), {"saves/slot1": b"the player's save"})


def placed_calls(scene, op, world, count):
    """(first, last, calls): the counted calls of `op` after a start, and `count` of them spread
    evenly (fewer when the operation makes fewer calls)."""
    prepared(scene, op, world)
    config, _ = operation(scene, op, world)
    start = scene.counted(world, config, [["view", GAME]])
    prepared(scene, op, world)
    config, op_lines = operation(scene, op, world)
    end = scene.counted(world, config, op_lines)
    first, last = start + 1, max(start + 1, end)
    if count <= 1:
        return first, last, [first]
    span = last - first
    return first, last, sorted({first + round(i * span / (count - 1)) for i in range(count)})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--placed", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--ops", default=",".join(OPS))
    parser.add_argument("--placed-ops", default=",".join(PLACED_OPS))
    parser.add_argument("--tmp-warn", action="store_true")
    args = parser.parse_args()
    ops = [op for op in args.ops.split(",") if op] if args.rounds > 0 else []
    placed_ops = [op for op in args.placed_ops.split(",") if op] if args.placed > 0 else []
    rng = random.Random(args.seed)
    scratch = tempfile.mkdtemp(prefix="tarvo-kill-sweep-")
    failed = 0
    total = 0
    tally = []
    try:
        scene = Scene(args.build, scratch)
        world = os.path.join(scratch, "world")
        for op in ops:
            span = full_run_time(scene, op, world)
            ok = 0
            for round_no in range(args.rounds):
                after = rng.uniform(0, span * 1.1)
                scene.reset(world, installed=op != "install")
                write_tree(scene.game_dir(world), {"saves/slot1": b"the player's save"})
                config, op_lines = operation(scene, op, world)
                scene.killed(world, config, op_lines, after)
                view = settle(scene, world, config, op, round_no)
                where = f"{op} round {round_no} (kill at {after:.3f}s of {span:.3f}s)"
                if verdict(args, where, check(scene, world, op, view)):
                    ok += 1
                else:
                    failed += 1
            total += args.rounds
            line = f"{op}: {ok} of {args.rounds} kills ended whole (a whole run takes {span:.2f}s)"
            tally.append(line)
            print(line, flush=True)
        for op in placed_ops:
            first, last, calls = placed_calls(scene, op, world, args.placed)
            ok = 0
            landed = 0
            for round_no, call in enumerate(calls):
                after_call = round_no % 2 == 1
                prepared(scene, op, world)
                config, op_lines = operation(scene, op, world)
                hit = scene.killed_at_call(world, config, op_lines, call, after_call)
                landed += hit
                view = settle(scene, world, config, op, round_no)
                where = (f"{op} placed kill {'after' if after_call else 'at'} call {call} of {first}..{last}"
                         + ("" if hit else " (ran to its end: fewer calls this time)"))
                if verdict(args, where, check(scene, world, op, view)):
                    ok += 1
                else:
                    failed += 1
            total += len(calls)
            line = (f"{op} (placed): {ok} of {len(calls)} kills ended whole ({landed} landed; "
                    f"calls {first}..{last} of the operation)")
            tally.append(line)
            print(line, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("tally:")
    for line in tally:
        print("  " + line)
    if WARNED:
        print(f"{len(WARNED)} rounds left something behind that the rule allows (WARN lines above)")
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
