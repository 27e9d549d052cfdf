#!/usr/bin/python3
# Orca itself reading the wizard, driven by keys alone (xdotool, to the window that has
# the keyboard), from the opening window to "installed successfully": for each step its
# keys and the words Orca must speak for it, read from Orca's debug log ("SPEECH
# OUTPUT"). What Orca spoke per step goes to <said file>.
#   orca_steps.py <orca debug log> <caption> <install folder> <said file>
import re
import subprocess
import sys
import time

LOG, CAPTION, FOLDER, SAID_OUT = sys.argv[1:5]
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{'established")
LICENCE_LINE = "I've read and agreed Quillmarch License Agreement"

# what the step is, its keys (xdotool key names; ("type", text) types a text), the words
# that must be spoken for it (each a piece of one spoken line, in any order), its limit
# in seconds. Orca speaks a step after its keys; on a loaded machine that takes a while.
STEPS = [
    ("the wizard opens", [], [CAPTION + " frame", "Install push button"], 90),
    ("Orca's where am I (keypad Enter)", ["KP_Enter"], ["Install push button"], 20),
    ("Tab: the licence box", ["Tab"], ["License Agreement check box checked"], 20),
    ("Tab: the licence link", ["Tab"], ["License Agreement link"], 20),
    ("Tab: the settings button", ["Tab"], ["Install Setting push button"], 20),
    ("the settings panel opens", ["Return"], [], 5),
    ("Tab: the language list", ["Tab"], ["Select Language", "combo box", "English"], 20),
    ("Down: the next language, the wizard in Japanese", ["Down"], ["日本語"], 20),
    ("the list opened, arrowed and chosen: English", ["Return", "Up", "Return"], ["English"], 20),
    ("Tab: the install path, read with its value", ["Tab"], ["Installation Path: entry /"], 20),
    ("the folder typed", ["ctrl+a", ("type", FOLDER)], [FOLDER[-1]], 20),
    ("BackSpace and the last letter again", ["BackSpace", ("type", FOLDER[-1])], [FOLDER[-1]], 20),
    ("Shift+Tab back to the licence box", ["shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"],
     ["License Agreement check box"], 20),
    ("Space unticks the box", ["space"], ["not checked"], 20),
    ("Shift+Tab: Install", ["shift+Tab"], ["Install push button"], 20),
    ("Install asks about the licence", ["Return"], ["please read and agree to the license agreement"], 30),
    ("Enter agrees: the download", ["Return"], ["Downloading..."], 60),
    ("the check, the installer and the finish", [],
     ["Checking the installer...", "Installing...", "has been installed successfully"], 180),
]


def spoken():
    try:
        with open(LOG, encoding="utf-8", errors="replace") as f:
            return SPOKEN.findall(f.read())
    except FileNotFoundError:
        return []


def press(keys):
    for k in keys:
        if isinstance(k, tuple):
            subprocess.run(["xdotool", "type", "--delay", "20", k[1]], check=True)
        else:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        time.sleep(0.15)


def main():
    report = []
    seen = 0
    failed = None
    for what, keys, words, limit in STEPS:
        press(keys)
        end = time.time() + limit
        while True:
            lines = spoken()[seen:]
            missing = [w for w in words if not any(w in line for line in lines)]
            if not missing or time.time() > end:
                break
            time.sleep(0.2)
        # Whatever else Orca says for the step comes within a moment.
        if not missing:
            time.sleep(0.5)
        lines = spoken()[seen:]
        seen += len(lines)
        report.append("%s: %s" % (what, " | ".join(lines)))
        if missing:
            failed = "%s: Orca did not say %r" % (what, missing)
            break
    with open(SAID_OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(report) + "\n")
    # Each announcement once (a second way of saying it, or a repeat, is a fault).
    notes = [line for line in spoken() if line.startswith("notification ")]
    twice = sorted(set(n for n in notes if notes.count(n) > 1))
    if not failed and twice:
        failed = "announced more than once: %r" % twice
    if failed:
        print("orca: FAILED: " + failed, file=sys.stderr)
        sys.exit(1)
    print("orca: passed: every step spoken")


main()
