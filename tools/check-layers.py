#!/usr/bin/env python3
"""Checks that the source folders include each other in one direction only.

The layers, lowest first:

    engine    the real-time core
    services  the online clients (no GUI: juce_core, juce_events, juce_cryptography)
    plugin    the processor shell: parameters, state, learn
    editor    the window and its widgets
    tools, bench, tests   everything that drives the product from outside

A file may include its own layer and the ones below it, never one above.
The services may not include the framework's GUI or plug-in modules either.
Prints each offending include as path:line and exits non-zero if there is one.

    /usr/bin/python3 tools/check-layers.py
"""
import pathlib
import re
import subprocess
import sys

LAYERS = ["engine", "services", "plugin", "editor"]
TOP = len(LAYERS)  # tools, bench and tests
OUTSIDE = {"tools": TOP, "bench": TOP, "tests": TOP}
GUI_MODULES = ("juce_graphics", "juce_gui_basics", "juce_gui_extra", "juce_opengl", "juce_audio_processors",
               "juce_audio_utils", "juce_audio_plugin_client")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".h", ".hpp", ".cpp", ".in")


def layer_of(path):
    top = path.parts[0]
    if top in LAYERS:
        return LAYERS.index(top)
    return OUTSIDE.get(top)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    tracked = subprocess.run(["git", "-C", str(root), "ls-files"], check=True, capture_output=True,
                             text=True).stdout.split()
    faults = []
    for name in tracked:
        path = pathlib.PurePosixPath(name)
        if not name.endswith(SOURCES):
            continue
        own = layer_of(path)
        if own is None:
            continue
        for number, line in enumerate((root / name).read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, target = match.groups()
            if kind == "<":
                if own == LAYERS.index("services") and target.split("/")[0] in GUI_MODULES:
                    faults.append(f"{name}:{number}: the online services include a GUI module: {target}")
                continue
            # Quoted: beside the file first, then from the source root.
            beside = (root / path.parent / target).resolve()
            resolved = beside if beside.exists() else (root / target).resolve()
            try:
                relative = pathlib.PurePosixPath(resolved.relative_to(root).as_posix())
            except ValueError:
                continue
            theirs = layer_of(relative)
            if theirs is not None and theirs > own:
                faults.append(f"{name}:{number}: {path.parts[0]}/ includes {relative}, a layer above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} include(s) run against engine <- services <- plugin <- editor <- tools",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
