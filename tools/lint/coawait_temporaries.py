#!/usr/bin/env python3
"""Flags capturing lambdas written inside a co_await expression.

GCC 12 copies some temporaries of a co_await full-expression bitwise and
destroys them twice (lambdas, braced aggregates, lambdas converted to
std::function). Such values must be named in a local before the co_await.
This check catches the common form, a capturing lambda written inline
(a lambda without captures has nothing to destroy and is left alone).

Usage: coawait_temporaries.py DIR...   (exit 1 and a list when something is found)
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"\[[^\[\]]+\]\s*(\([^()]*\))?\s*(mutable\s*)?(->\s*[\w:<>, ]+\s*)?\{")


def statements(text):
    """Yields (line number, statement text) for each ;-terminated statement, roughly."""
    start_line, buf, depth_paren = 1, [], 0
    line = 1
    for ch in text:
        if not buf and ch.isspace():
            if ch == "\n":
                line += 1
            start_line = line
            continue
        buf.append(ch)
        if ch == "\n":
            line += 1
        elif ch == "(":
            depth_paren += 1
        elif ch == ")":
            depth_paren = max(0, depth_paren - 1)
        elif ch in ";}" and depth_paren == 0:
            yield start_line, "".join(buf)
            buf = []
            start_line = line


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main(dirs):
    found = []
    for d in dirs:
        for path in sorted(pathlib.Path(d).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".hpp", ".cc"):
                continue
            text = strip_comments(path.read_text(errors="replace"))
            for line, stmt in statements(text):
                idx = stmt.find("co_await")
                if idx < 0:
                    continue
                if LAMBDA.search(stmt[idx:]):
                    found.append(f"{path}:{line}: capturing lambda inside a co_await expression; "
                                 "GCC 12 destroys such temporaries twice: name it in a local first")
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["."]))
