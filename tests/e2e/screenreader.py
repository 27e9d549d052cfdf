#!/usr/bin/python3
# The wizard as a screen reader gets it, through AT-SPI only (Debian's pyatspi, run by
# /usr/bin/python3): the tree of each page in reading order against a table (English and
# Arabic), the licence question answered through the action interface, the folder typed
# through the editable-text interface, the progress value during the download, and the
# announcements of the steps and of the end (each a notification that shows, once).
#   screenreader.py <caption> <install folder> <tree output file>
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

CAPTION, FOLDER, TREE_OUT = sys.argv[1], sys.argv[2], sys.argv[3]
LICENCE_LINE = "I've read and agreed Quillmarch License Agreement"

# Each page's accessibles in reading order: role|name, a child indented by two spaces.
SETUP_PAGE_EN = [
    "push button|Minimize",
    "push button|Close",
    "label|Quillmarch Notes",
    "push button|Install",
    "check box|" + LICENCE_LINE,
    "label|" + LICENCE_LINE,
    "  link|Quillmarch License Agreement",
    "push button|Install Setting",
]
SETTINGS_PANEL_EN = [
    "label|Select Language :",
    "combo box|Select Language :",
    "label|Installation Path:",
    "entry|Installation Path:",
    "push button|Browse",
]
SETUP_PAGE_AR = [
    "push button|تصغير",
    "push button|إغلاق",
    "label|Quillmarch Notes",
    "push button|تثبيت",
    "check box|{licence}",
    "label|{licence}",
    "  link|{link}",
    "push button|{setting}",
]
ALERT = [
    "push button|Close",
    "label|To protect your interests and rights, please read and agree to the license agreement",
    "push button|Agree and Install",
    "push button|Disagree",
]
RUNNING_PAGE = [
    "progress bar|Downloading...",
    "label|{install_label}",
    "label|{detail}",
    "push button|Hide",
]

events = []


def on_event(e):
    text = e.any_data if isinstance(e.any_data, str) else ""
    try:
        role = e.source.getRoleName() if e.source else ""
        name = e.source.name if e.source else ""
    except Exception:  # the wizard may have ended since (the finish comes just before)
        role, name = "", ""
    kind = e.type + (":%d" % e.detail1 if e.type.startswith("object:state-changed") else "")
    events.append((kind, role, name, text))


def pump(seconds=0.2):
    ctx = GLib.MainContext.default()
    end = time.time() + seconds
    while True:
        while ctx.iteration(False):
            pass
        if time.time() >= end:
            return
        time.sleep(0.02)


def wait_for(what, check, limit=60.0):
    end = time.time() + limit
    while time.time() < end:
        value = check()
        if value:
            return value
        pump(0.1)
    fail("timed out waiting for " + what)


def fail(message):
    said = [e[2] for e in events if e[1] == "notification"]
    print("screenreader: FAILED: " + message + "\n  announced: " + repr(said), file=sys.stderr)
    sys.exit(1)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app and app.get_toolkit_name() == "setup_ui":
                return app
        except Exception:
            continue
    return None


def windows(app):
    return [w for w in app if w is not None]


def window_of(app, role):
    for w in windows(app):
        if w.getRoleName() == role:
            return w
    return None


def tree(acc, depth=0, out=None):
    out = [] if out is None else out
    for child in acc:
        if child is None:
            continue
        role = child.getRoleName()
        if role in ("menu", "notification"):
            continue  # the combo's closed list, the live status object
        out.append("  " * depth + role + "|" + (child.name or ""))
        tree(child, depth + 1, out)
    return out


def find(acc, role, name=None):
    for child in acc:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name):
            return child
        hit = find(child, role, name)
        if hit is not None:
            return hit
    return None


def states(acc):
    return acc.getState()


def compare(what, got, want):
    if got != want:
        fail(what + ": the tree differs\n  got:  " + repr(got) + "\n  want: " + repr(want))


def do(acc, action):
    a = acc.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if action not in names:
        fail("%s %r has actions %r, not %r" % (acc.getRoleName(), acc.name, names, action))
    a.doAction(names.index(action))


def notifications():
    return [n for k, r, n, d in events if k == "object:state-changed:showing:1" and r == "notification" and n]


def announced(text):
    return any(text in n for n in notifications())


pyatspi.Registry.registerEventListener(
    on_event, "object:announcement", "object:text-changed:insert", "object:state-changed:showing",
    "object:state-changed:focused", "window:activate")

app = wait_for("the wizard on the AT-SPI bus", find_app, 60)
main = wait_for("the main window", lambda: window_of(app, "frame"), 30)
if main.name != CAPTION:
    fail("the main window is named %r" % main.name)
pump(0.5)

# The setup page, English.
setup_en = wait_for("the setup page", lambda: tree(main) if len(tree(main)) >= len(SETUP_PAGE_EN) else None)
compare("setup page (English)", setup_en, SETUP_PAGE_EN)
with open(TREE_OUT, "w", encoding="utf-8") as f:
    f.write("application|%s (toolkit %s %s)\n" % (app.name, app.get_toolkit_name(), app.get_toolkit_version()))
    f.write("frame|%s\n" % main.name)
    def describe(acc, depth):
        for child in acc:
            if child is None or child.getRoleName() in ("menu", "notification"):
                continue
            st = child.getState()
            said = [n for n, v in (("focused", pyatspi.STATE_FOCUSED), ("checked", pyatspi.STATE_CHECKED),
                                   ("focusable", pyatspi.STATE_FOCUSABLE)) if st.contains(v)]
            try:
                a = child.queryAction()
                said += ["action " + a.getName(i) for i in range(a.nActions)]
            except NotImplementedError:
                pass
            f.write("  " * depth + child.getRoleName() + "|" + (child.name or "") + "  [" + ", ".join(said) + "]\n")
            describe(child, depth + 1)

    describe(main, 1)
install = find(main, "push button", "Install")
if not install.getState().contains(pyatspi.STATE_FOCUSED):
    fail("Install does not have the focus")

# The licence panel opens through the link; its text, named by the link, takes the
# focus and is read through the text interface from its caret.
do(find(main, "link"), "click")
licence = wait_for("the licence panel", lambda: find(main, "text"))
compare("licence panel", tree(main)[len(SETUP_PAGE_EN):], ["text|Quillmarch License Agreement"])
if licence.queryText().characterCount < 1000 or not licence.getState().contains(pyatspi.STATE_MULTI_LINE):
    fail("the licence text has %d characters" % licence.queryText().characterCount)
wait_for("the focus in the licence", lambda: licence.getState().contains(pyatspi.STATE_FOCUSED))
if licence.queryText().caretOffset != 0:
    fail("the licence caret starts at %d" % licence.queryText().caretOffset)

# The settings panel opens through the action interface; the language goes to Arabic
# through the combo's list and back.
do(find(main, "push button", "Install Setting"), "click")
panel = wait_for("the settings panel", lambda: tree(main)[len(SETUP_PAGE_EN):] or None)
compare("settings panel (English)", panel, SETTINGS_PANEL_EN)
combo = find(main, "combo box")
menu = combo[0]
if menu.getRoleName() != "menu" or menu.childCount != 20:
    fail("the language list has %d entries" % menu.childCount)
if not menu[0].getState().contains(pyatspi.STATE_SELECTED):
    fail("English is not the selected entry")
menu.querySelection().selectChild(8)
wait_for("Arabic", lambda: find(main, "push button", "تثبيت"))
pump(0.3)
setup_ar = tree(main)[: len(SETUP_PAGE_AR)]
link_ar = find(main, "link").name
licence_ar = find(main, "check box").name
setting_ar = setup_ar[-1].split("|", 1)[1]
want_ar = [x.format(licence=licence_ar, link=link_ar, setting=setting_ar) for x in SETUP_PAGE_AR]
compare("setup page (Arabic)", setup_ar, want_ar)
if not licence_ar or licence_ar == LICENCE_LINE or not link_ar:
    fail("the Arabic licence line is %r" % licence_ar)
menu = find(main, "combo box")[0]
menu.querySelection().selectChild(0)
wait_for("English again", lambda: find(main, "push button", "Install"))

# The install folder, typed through the editable-text interface.
entry = find(main, "entry")
entry.queryEditableText().setTextContents(FOLDER)
wait_for("the folder in the entry", lambda: entry.queryText().getText(0, -1) == FOLDER)

# The licence: untick, press Install, and agree in the question, all through actions.
box = find(main, "check box")
if not box.getState().contains(pyatspi.STATE_CHECKED):
    fail("the licence box starts unticked")
do(box, "toggle")
wait_for("the licence box unticked", lambda: not box.getState().contains(pyatspi.STATE_CHECKED))
do(find(main, "push button", "Install"), "click")
alert = wait_for("the licence question", lambda: window_of(app, "alert"))
pump(0.5)
compare("licence question", tree(alert), ALERT)
# Named by the product, its default answer focused (readers say an alert's texts and
# its focus as it is activated).
if alert.name != CAPTION:
    fail("the licence question is named %r" % alert.name)
wait_for("the default answer focused",
         lambda: find(alert, "push button", "Agree and Install").getState().contains(pyatspi.STATE_FOCUSED))
do(find(alert, "push button", "Agree and Install"), "click")
wait_for("the question closed", lambda: window_of(app, "alert") is None)

# The running page: the progress value during the download, the step announcements.
bar = wait_for("the progress bar", lambda: find(main, "progress bar"), 30)
values = set()


def progress_seen():
    try:
        v = bar.queryValue().currentValue
    except Exception:
        return None
    values.add(v)
    return any(0 < x < 85 for x in values)


wait_for("a progress value during the download", progress_seen, 60)
running = tree(main)
labels = [x.split("|", 1)[1] for x in running if x.startswith("label|")] + ["", ""]
if not labels[0].startswith("Installing, please wait...") or not labels[1].startswith("Downloading"):
    fail("the running page says %r" % labels[:2])
compare("running page", running, [x.format(install_label=labels[0], detail=labels[1]) for x in RUNNING_PAGE])
if bar.queryValue().maximumValue != 100 or bar.queryValue().minimumValue != 0:
    fail("the progress bar's range is not 0 to 100")
wait_for("the download announced", lambda: announced("Downloading..."), 30)
wait_for("the finish announced", lambda: announced("has been installed successfully"), 120)
for step in ("Checking the installer...", "Installing..."):
    if not announced(step):
        fail("no announcement of " + step)
said = notifications()
tenths = [d for d in said if d.endswith(" %") and d[:-2].isdigit()]
if any(k.startswith("object:announcement") for k, r, n, d in events):
    fail("an announcement signal came besides the notifications (a reader would say it twice)")
if not tenths or len(tenths) > 11 or len(set(tenths)) != len(tenths):
    fail("progress announced %d times: %r" % (len(tenths), tenths))
print("screenreader: passed: said %r; progress values read %r; events %r" %
      (said, sorted(values)[:8], sorted(set((k, r) for k, r, n, d in events))))
