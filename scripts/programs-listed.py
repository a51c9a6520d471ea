#!/usr/bin/env python3
"""Fails when a test, tool, script or benchmark starts a program by name that scripts/programs.txt
does not list, so that a fresh machine gets it from scripts/install-deps.sh.

Finds: the program of execFile/execFileSync/spawn/spawnSync/run calls and of findOnPath lists in
JavaScript and TypeScript; in C++, absolute /bin and /usr/bin paths on lines that build an argv,
and the program of the calls that search PATH (posix_spawnp, execvp, execvpe, execlp, QProcess's
start, startDetached, execute and setProgram), named in the call or in the variable or argv
array the call is given (found in the lines before it); `command -v` and xvfb-run in shell
scripts.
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
# The calls that look a bare program name up on PATH, and which argument names the program.
PATH_CALL = re.compile(r"\b(posix_spawnp|execvpe|execvp|execlp)\s*\(")
PROGRAM_ARGUMENT = {"posix_spawnp": 1, "execvpe": 0, "execvp": 0, "execlp": 0}
QPROCESS_CALL = re.compile(r"(?:\bQProcess::|\.|->)(?:startDetached|start|execute|setProgram)\(\s*(?:QStringLiteral\(|QString\()?\s*\"([^\"]+)\"")
LITERAL = re.compile(r'^\s*(?:QStringLiteral\(|QString\()?\s*"([^"]+)"')
# How many lines before a call its argv may be built.
LOOK_BACK = 40


def known(program):
    return program in listed or os.path.basename(program) in listed


def call_arguments(text, start):
    """The top-level arguments of the call whose "(" is at text[start - 1]."""
    args, depth, current, quote = [], 0, "", None
    for i in range(start, len(text)):
        c = text[i]
        if quote:
            current += c
            if c == "\\":
                continue
            if c == quote and text[i - 1] != "\\":
                quote = None
        elif c in "\"'":
            quote = c
            current += c
        elif c in "([{":
            depth += 1
            current += c
        elif c in ")]}":
            if depth == 0:
                args.append(current.strip())
                return args
            depth -= 1
            current += c
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
    return args


def program_of(expression, before):
    """The program a PATH-searching call starts: a literal, or the first element of the variable
    or argv array it names, as built in the lines `before` the call (a literal, another variable,
    or the first push_back, also one in a loop over another array). None for a declaration."""
    literal = LITERAL.match(expression)
    if literal:
        return literal.group(1)
    if re.search(r"\w[\s*&]+\w", expression) and not re.search(r"[.\[(]", expression):
        return None  # "const char* file": the function's declaration
    variable = re.match(r"\s*[&*]?\s*([A-Za-z_]\w*)", expression)
    if not variable:
        return f"(the program {expression})"
    name = re.escape(variable.group(1))
    first = r"\s*(?:std::string\(|QStringLiteral\(|QString\()?\s*(?:\"([^\"]+)\"|&?\s*([A-Za-z_]\w*))"
    declared = re.compile(r"[\w>*&]\s+" + name + r"\s*(?:=\s*\{?|\{|\(|;)" + f"(?:{first})?")
    pushed = re.compile(r"\b" + name + r"\s*\.\s*(?:push_back|emplace_back)\(" + first)
    looped = re.compile(r"\bfor\s*\(.*:\s*([A-Za-z_]\w*)\s*\)\s*\{?\s*(?:" + r"\b" + name + r"\s*\.\s*(?:push_back|emplace_back))?")
    for at in range(len(before) - 1, -1, -1):
        m = declared.search(before[at])
        if not m:
            continue
        if m.group(1) or m.group(2):
            return m.group(1) or program_of(m.group(2), before[:at])
        # Declared empty: its first push_back, or a loop that pushes another array's elements.
        for later in range(at + 1, len(before)):
            push = pushed.search(before[later])
            loop = looped.search(before[later])
            if loop and (name in before[later] or (later + 1 < len(before) and pushed.search(before[later + 1]))):
                return program_of(loop.group(1), before[:later])
            if push:
                return push.group(1) or program_of(push.group(2), before[:later])
        break
    return f"(a program named by {expression}, not found in the lines before the call)"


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
        for m in PATH_CALL.finditer(text):
            args = call_arguments(text, m.end())
            index = PROGRAM_ARGUMENT[m.group(1)]
            if len(args) <= index:
                continue  # a declaration or a mention, not a call
            before = text[: m.start()].splitlines()[-LOOK_BACK:]
            program = program_of(args[index], before)
            if program is not None and "/" not in program:
                yield program
        if "QProcess" in text:
            for m in QPROCESS_CALL.finditer(text):
                if "/" not in m.group(1):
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
