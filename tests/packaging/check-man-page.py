#!/usr/bin/env python3
"""check-man-page.py PAGE SOURCE...

Checks the muxferry(1) man page:
  1. man renders it without a warning;
  2. every message that the tool's sources print is described in it.

Messages are the string arguments of printf, fputs, Fatal and LogLine calls,
and of log_ calls in the packet path's stages.
A printf conversion (%d, %s, ...) or a non-literal part of a concatenation
("Failed to open input " + inputURL + ": " + err.Text()) stands for one word
of the page (the page writes "Failed to open input file: error").
"""

import os
import re
import subprocess
import sys

CALLS = ("printf", "fputs", "Fatal", "LogLine", "log_")
TOKEN = re.compile(
    r'(?P<comment>//[^\n]*|/\*.*?\*/)'
    r'|(?P<string>"(?:[^"\\\n]|\\.)*")'
    r'|(?P<char>\'(?:[^\'\\\n]|\\.)+\')'
    r'|(?P<word>[A-Za-z_]\w*)'
    r'|(?P<space>\s+)'
    r'|(?P<other>.)',
    re.S,
)
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}
HOLE = object()  # a part of a message that varies from run to run


def tokens(text):
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        if kind not in ("comment", "space"):
            yield kind, match.group()


def unquote(literal):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), literal[1:-1])


def first_argument(toks, start):
    """Returns the tokens of the first argument of the call whose '(' is at start."""
    depth, arg = 0, []
    for kind, text in toks[start:]:
        if text in "([{":
            depth += 1
            if depth == 1:
                continue
        elif text in ")]}":
            depth -= 1
            if depth == 0:
                return arg
        elif text == "," and depth == 1:
            return arg
        arg.append((kind, text))
    return arg


def message_parts(arg):
    """Turns an argument into a list of texts and HOLEs; None if no literal."""
    parts, run = [], []

    def close_run():
        if run:
            parts.append(HOLE)
            run.clear()

    for kind, text in arg:
        if kind == "string":
            close_run()
            parts.append(unquote(text))
        elif text == "+":
            close_run()
        else:
            run.append(text)
    close_run()
    if not any(isinstance(p, str) for p in parts):
        return None
    # printf conversions become holes too.
    split = []
    for part in parts:
        if part is HOLE:
            split.append(HOLE)
            continue
        for i, piece in enumerate(re.split(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXsfgc]", part)):
            if i:
                split.append(HOLE)
            split.append(piece)
    return split


def messages(path):
    with open(path, encoding="utf-8") as source:
        toks = list(tokens(source.read()))
    found = []
    for i, (kind, text) in enumerate(toks):
        if kind == "word" and text in CALLS and i + 1 < len(toks) and toks[i + 1][1] == "(":
            parts = message_parts(first_argument(toks, i + 1))
            if parts is None:
                continue  # forwards a message made elsewhere
            # One message per output line.
            line = []
            for part in parts + ["\n"]:
                pieces = [HOLE] if part is HOLE else re.split(r"(\n)", part)
                for piece in pieces:
                    if piece == "\n":
                        if any(p is HOLE or p.strip() for p in line):
                            found.append(line)
                        line = []
                    elif piece is HOLE or piece:
                        line.append(piece)
    return found


def pattern(message):
    """A regex for the message as the page shows it, whatever its spacing."""
    pieces = []
    for part in message:
        if part is HOLE:
            pieces.append(r"\S+")
            continue
        for piece in re.split(r"(\s+)", part):
            if piece:
                pieces.append(r"\s+" if piece.isspace() else re.escape(piece))
    while pieces and pieces[0] == r"\s+":
        pieces.pop(0)
    while pieces and pieces[-1] == r"\s+":
        pieces.pop()
    return re.compile("".join(pieces))


def render(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                            env=env, capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def main():
    page, sources = sys.argv[1], sys.argv[2:]
    failed = False

    status, text, warnings = render(page)
    if status != 0 or warnings.strip():
        print(f"FAIL: man exited with {status} rendering {page}:\n{warnings}", file=sys.stderr)
        failed = True

    text = re.sub(r".\x08", "", text)  # overstrike bold and underline, if kept
    found = [m for path in sources for m in messages(path)]
    if not found:
        print(f"FAIL: found no messages in {' '.join(sources)}", file=sys.stderr)
        failed = True
    missing = [m for m in found if not pattern(m).search(text)]
    for message in missing:
        shown = "".join("…" if p is HOLE else p for p in message).strip()
        print(f"FAIL: the page does not describe the message '{shown}'", file=sys.stderr)
    if found and not missing:
        print(f"{page} describes all {len(found)} messages of {' '.join(sources)}")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
