#!/usr/bin/env python3
"""Checks the layering of src/: which folder may include which, where the
desktop's system headers may appear, and which libraries may link PulseAudio.

Rules (a folder is the first path element under src/):
  - a folder includes project headers only from itself and the folders that
    src/CMakeLists.txt adds before it (util first, then platform, ...), so
    the platform layer sees only util/ and nothing below pipeline/ sees it;
  - only src/platform, src/shell and src/main include X11, GTK, GDK, WebKit or
    PulseAudio headers;
  - no library under src/ reaches libpulse except the PulseAudio platform
    library, the program's composition in src/main, and what captures audio
    through the capture library.

Usage: layering.py SRC_DIR LINK_GRAPH CAPTURE_TARGET
  LINK_GRAPH: one line per target, "name<TAB>source dir<TAB>deps;..." (written
  by CMake at generate time).
Exit 1 with one line per fault.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SYSTEM_DESKTOP = re.compile(r"^(X11/|gtk/|gdk/|webkit2/|pulse/|libdbusmenu-glib/)")
DESKTOP_FOLDERS = {"platform", "shell", "main"}
ADDED = re.compile(r"^add_subdirectory\((\w+)\)", re.M)
PULSE = "PkgConfig::PULSE"


def include_faults(src):
    order = ADDED.findall((src / "CMakeLists.txt").read_text())
    rank = {folder: i for i, folder in enumerate(order)}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".c", ".hpp"}:
            continue
        rel = path.relative_to(src)
        folder = rel.parts[0]
        for kind, target in INCLUDE.findall(path.read_text(errors="replace")):
            if kind == "<" or SYSTEM_DESKTOP.match(target):
                if SYSTEM_DESKTOP.match(target) and folder not in DESKTOP_FOLDERS:
                    faults.append(f"src/{rel}: desktop header <{target}> outside platform, shell and main")
                continue
            top = target.split("/")[0]
            if "/" not in target or top not in rank:
                continue  # a header beside the file, or the generated build configuration
            if folder not in rank:
                faults.append(f"src/{rel}: folder {folder}/ is not added in src/CMakeLists.txt")
            elif rank[top] > rank[folder]:
                faults.append(f"src/{rel}: {folder}/ includes \"{target}\" from {top}/, which stands above it")
    return faults


def link_faults(graph_file, src, capture):
    deps, dirs = {}, {}
    for line in pathlib.Path(graph_file).read_text().splitlines():
        if not line.strip():
            continue
        name, source_dir, listed = (line.split("\t") + ["", ""])[:3]
        deps[name] = [d for d in listed.split(";") if d]
        dirs[name] = source_dir

    def reaches_pulse(name, seen):
        if name == PULSE:
            return True
        if name in seen or name == capture:
            return False  # what captures may link PulseAudio through the capture library
        seen.add(name)
        return any(reaches_pulse(d, seen) for d in deps.get(name, []))

    src = str(pathlib.Path(src).resolve())
    faults = []
    for name, source_dir in sorted(dirs.items()):
        if not source_dir.startswith(src + "/") or name == capture:
            continue
        parts = pathlib.PurePath(source_dir).relative_to(src).parts
        if parts[:2] == ("platform", "pulse") or parts[:1] == ("main",):
            continue  # the PulseAudio platform library itself, and the program
        if any(reaches_pulse(d, set()) for d in deps[name]):
            faults.append(f"{name} ({source_dir}) links PulseAudio without capturing through {capture}")
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1])
    faults = include_faults(src) + link_faults(sys.argv[2], src, sys.argv[3])
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
