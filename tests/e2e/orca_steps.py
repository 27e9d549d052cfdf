#!/usr/bin/python3
# Orca itself reading the wizard, driven by keys alone (xdotool, to the window that has
# the keyboard), from the opening window to "installed successfully": for each step its
# keys and the words Orca must speak for it, read from Orca's debug log ("SPEECH
# OUTPUT"). What Orca spoke per step goes to <said file>. On the way the file server
# goes away (the retries are heard), comes back without the installer (the failure
# view is heard), and the installer is put back for the try again.
#   orca_steps.py <orca debug log> <caption> <install folder> <said file> <files folder>
# with ORCA_FILES_DOWN and ORCA_FILES_UP, the shell commands that stop and start the
# file server.
import os
import re
import subprocess
import sys
import time

LOG, CAPTION, FOLDER, SAID_OUT, FILES = sys.argv[1:6]
SERVED = [os.path.join(FILES, d, "QuillmarchNotes_setup.exe") for d in ("download", "mirror")]


def files_down():
    subprocess.run(os.environ["ORCA_FILES_DOWN"], shell=True, check=True)


def files_up_without_installer():
    for f in SERVED:
        os.rename(f, f + ".away")
    subprocess.run(os.environ["ORCA_FILES_UP"], shell=True, check=True)


def installer_back():
    for f in SERVED:
        os.rename(f + ".away", f)


SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{'established")
LICENCE_LINE = "I've read and agreed Quillmarch License Agreement"

# what the step is, its keys (xdotool key names; ("type", text) types a text; a function
# is called), the words that must be spoken for it (each a piece of one spoken line, in
# any order; "^" first: the start of one; "=" first: the whole of one), its limit in
# seconds. Orca speaks a step after its keys; on a loaded machine that takes a while.
STEPS = [
    ("the wizard opens", [], [CAPTION + " frame", "Install push button"], 90),
    ("Orca's where am I (keypad Enter)", ["KP_Enter"], ["Install push button"], 20),
    ("Tab: the licence box", ["Tab"], ["License Agreement check box checked"], 20),
    ("Tab: the licence link", ["Tab"], ["License Agreement link"], 20),
    ("Enter: the licence opens, read from its first line", ["Return"],
     ["^Quillmarch License Agreement read only text", "END USER LICENSE AGREEMENT"], 20),
    ("Down, Down: the licence's next line", ["Down", "Down"], ["Quillmarch Notes"], 20),
    ("Down, Down: and the next", ["Down", "Down"], ["Last updated: 1 December 2026"], 20),
    ("Shift+Tab twice: back on the link", ["shift+Tab", "shift+Tab"], ["License Agreement link"], 20),
    ("Enter closes the licence", ["Return"], [], 3),
    ("Tab: the settings button", ["Tab"], ["Install Setting push button"], 20),
    ("the settings panel opens", ["Return"], [], 5),
    ("Tab: the language list", ["Tab"], ["Select Language", "combo box", "English"], 20),
    ("Down: the next language, the wizard in Japanese", ["Down"], ["日本語"], 20),
    ("the list opened, arrowed and chosen: English", ["Return", "Up", "Return"], ["English"], 20),
    ("Tab: the install path, read with its value", ["Tab"], ["Installation Path: entry /"], 20),
    ("the folder typed", ["ctrl+a", ("type", FOLDER)], ["=" + FOLDER[-1]], 20),
    ("BackSpace and the last letter again", ["BackSpace", ("type", FOLDER[-1])], ["=backspace", "=" + FOLDER[-1]], 20),
    ("Shift+Tab back to the licence box", ["shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"],
     ["License Agreement check box"], 20),
    ("Space unticks the box", ["space"], ["not checked"], 20),
    ("Shift+Tab: Install", ["shift+Tab"], ["Install push button"], 20),
    ("Install asks about the licence", ["Return"], ["please read and agree to the license agreement"], 30),
    ("the file server goes away; Enter agrees: the retries", [files_down, "Return"],
     ["Cannot reach the server, trying again (attempt 2 of 12)"], 90),
    ("the server back without the installer: a box says why", [files_up_without_installer],
     ["alert " + CAPTION, "(HTTP 404)", "Confirm push button"], 120),
    ("Enter: the failure view, its reason with its button", ["Return"],
     ["Try again push button", "Installation failed, please try again. The download server answered"], 20),
    ("the installer back; Enter tries again: the download", [installer_back, "Return"], ["Downloading..."], 60),
    ("the check, the installer and the finish", [],
     ["Checking the installer...", "Installing...", "has been installed successfully"], 180),
]


def said(words, line):
    if words.startswith("="):
        return line.strip() == words[1:]
    return line.startswith(words[1:]) if words.startswith("^") else words in line


def spoken():
    try:
        with open(LOG, encoding="utf-8", errors="replace") as f:
            return SPOKEN.findall(f.read())
    except FileNotFoundError:
        return []


def press(keys):
    for k in keys:
        if callable(k):
            k()
            continue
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
            missing = [w for w in words if not any(said(w, line) for line in lines)]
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
    # Each announcement once in a run of the running page (a second way of saying it, or
    # a repeat, is a fault); the try again is a run of its own, from its "Preparing...".
    runs = [[]]
    for line in spoken():
        if line.startswith("notification "):
            if line == "notification Preparing..." and runs[-1]:
                runs.append([])
            runs[-1].append(line)
    twice = sorted(set(n for notes in runs for n in notes if notes.count(n) > 1))
    if not failed and twice:
        failed = "announced more than once: %r" % twice
    if failed:
        print("orca: FAILED: " + failed, file=sys.stderr)
        sys.exit(1)
    print("orca: passed: every step spoken")


main()
