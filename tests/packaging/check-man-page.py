#!/usr/bin/env python3
"""check-man-page.py PAGE SOURCE...

Checks the muxferry(1) man page:
  1. man renders it without a warning;
  2. every message that the tool's sources print is described in it.

Messages are the string arguments of every call that prints or logs one:
printf, fprintf, puts and fputs; the tool's fatal-log helpers (Fail, FailWrite or
Fatal); and any function whose name speaks of logging (LogLine, a stage's
log_ or log function). A message that a call forwards from a function of
the sources ("return \"Interrupted after \" + ...") counts as that call's.
A printf conversion (%d, %s, ...) or a non-literal part of a concatenation
("Failed to open input " + inputURL + ": " + err.Text()) stands for one word
of the page (the page writes "Failed to open input file: error").

So that a new way of printing cannot slip past, a literal that begins as a
message does ("Warning: ", "Failed ") anywhere else in the sources fails the
check.
"""

import os
import re
import subprocess
import sys

# The argument that holds the message, by callee.
ARGUMENT = {
    "printf": 0, "puts": 0, "fputs": 0, "fprintf": 1, "Fail": 0, "FailWrite": 0, "Fatal": 0, "Say": 0
}
LOGS = re.compile(r"_?[Ll]og\w*|\w*Log\w*|\w*_log_?")  # LogLine, Log, log, log_, logFn, ...
MESSAGE_START = re.compile(r'"(Warning: |Failed )')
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


def argument(toks, start, wanted):
    """Returns the indexes of the tokens of argument `wanted` (0 for the first)
    of the call whose '(' is at start."""
    depth, arg, n = 0, [], 0
    for i in range(start, len(toks)):
        text = toks[i][1]
        if text in "([{":
            depth += 1
            if depth == 1:
                continue
        elif text in ")]}":
            depth -= 1
            if depth == 0:
                return arg if n == wanted else []
        elif text == "," and depth == 1:
            if n == wanted:
                return arg
            n += 1
            continue
        if n == wanted:
            arg.append(i)
    return arg


def message_argument(toks, i):
    """The token indexes of the message that the call at i prints, or None
    when the word at i is not such a call."""
    kind, text = toks[i]
    if kind != "word" or i + 1 >= len(toks) or toks[i + 1][1] != "(":
        return None
    if text in ARGUMENT:
        return argument(toks, i + 1, ARGUMENT[text])
    if LOGS.fullmatch(text):
        return argument(toks, i + 1, 0)
    return None


def returned(toks, name):
    """The token indexes of the expressions that the function `name`
    returns, for each definition of it in toks."""
    found = []
    for i, (kind, text) in enumerate(toks):
        if kind != "word" or text != name or i + 1 >= len(toks) or toks[i + 1][1] != "(":
            continue
        # A definition: the parameter list closes and a body opens.
        depth, j = 0, i + 1
        while j < len(toks):
            depth += {"(": 1, ")": -1}.get(toks[j][1], 0)
            if depth == 0:
                break
            j += 1
        j += 1
        while j < len(toks) and toks[j][0] == "word" and toks[j][1] in ("const", "noexcept"):
            j += 1
        if j >= len(toks) or toks[j][1] != "{":
            continue
        depth = 0
        for k in range(j, len(toks)):
            depth += {"{": 1, "}": -1}.get(toks[k][1], 0)
            if depth == 0:
                break
            if toks[k][1] == "return":
                expr = []
                for m in range(k + 1, len(toks)):
                    if toks[m][1] == ";":
                        break
                    expr.append(m)
                found.append(expr)
    return found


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


def lines_of(parts):
    """Splits a message into one message per output line."""
    found, line = [], []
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


def messages(sources):
    """Returns the messages of the sources, and the literals that look like
    messages but are no call's message."""
    toks = {}
    for path in sources:
        with open(path, encoding="utf-8") as source:
            toks[path] = list(tokens(source.read()))
    used = {path: set() for path in sources}  # token indexes that belong to a message
    found = []

    def take(path, indexes):
        parts = message_parts([toks[path][j] for j in indexes])
        if parts is not None:
            used[path].update(indexes)
            found.extend(lines_of(parts))
        return parts is not None

    for path, file_toks in toks.items():
        for i in range(len(file_toks)):
            arg = message_argument(file_toks, i)
            if not arg or take(path, arg):
                continue
            # A message made by a function of the sources: Fail(Line(n)).
            if len(arg) > 1 and file_toks[arg[0]][0] == "word" and file_toks[arg[1]][1] == "(":
                for other in sources:
                    for expr in returned(toks[other], file_toks[arg[0]][1]):
                        take(other, expr)
            # Otherwise it forwards a message made elsewhere: Fail(message).

    unique = {tuple("\0" if p is HOLE else p for p in m): m for m in found}
    strays = [f"{path}: {text}" for path, file_toks in toks.items()
              for i, (kind, text) in enumerate(file_toks)
              if kind == "string" and MESSAGE_START.match(text) and i not in used[path]]
    return list(unique.values()), strays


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
    found, strays = messages(sources)
    for stray in strays:
        print(f"FAIL: {stray} looks like a message but is no argument of a call that"
              " prints or logs one: name the call in check-man-page.py", file=sys.stderr)
        failed = True
    if not found:
        print(f"FAIL: found no messages in {' '.join(sources)}", file=sys.stderr)
        failed = True
    missing = [m for m in found if not pattern(m).search(text)]
    for message in missing:
        shown = "".join("…" if p is HOLE else p for p in message).strip()
        print(f"FAIL: the page does not describe the message '{shown}'", file=sys.stderr)
    if not failed and not missing:
        print(f"{page} describes all {len(found)} messages of {' '.join(sources)}")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
