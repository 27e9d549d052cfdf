#!/usr/bin/python3
"""Makes the skin's name fonts: the few glyphs of the language list's native names
that DejaVu Sans, the font every desktop has, lacks (日本語, 简体中文, 繁體中文, 한국어,
हिंदी, ภาษาไทย), cut from the Noto fonts of Debian (fonts-noto-cjk, fonts-noto-core)
with fontTools (python3-fonttools), renamed so that they never stand in for the fonts
they come from. Run it again when a native name in the list changes:

    tools/name-fonts/make-name-fonts.py skin/InstallSetting.xml skin/fonts
"""
import re
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

# (source font, face index, the characters' scripts as a test, file name, family name)
SOURCES = [
    ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0,
     lambda c: 0x3000 <= ord(c) <= 0x9FFF or 0xAC00 <= ord(c) <= 0xD7AF or 0x1100 <= ord(c) <= 0x11FF,
     "names-cjk.otf", "Setup Language Names CJK"),
    ("/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 0,
     lambda c: 0x0900 <= ord(c) <= 0x097F, "names-devanagari.ttf", "Setup Language Names Devanagari"),
    ("/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0,
     lambda c: 0x0E00 <= ord(c) <= 0x0E7F, "names-thai.ttf", "Setup Language Names Thai"),
]


def rename(font, family):
    postscript = family.replace(" ", "") + "-Regular"
    for record in font["name"].names:
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (3, 4):
            record.string = family + " Regular" if record.nameID == 4 else postscript
        elif record.nameID == 6:
            record.string = postscript
        elif record.nameID == 17:
            record.string = "Regular"
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        for key in ("FullName", "FamilyName"):
            if hasattr(top, key):
                setattr(top, key, family)


def main():
    layout, out = Path(sys.argv[1]), Path(sys.argv[2])
    names = re.findall(r'<Item text="([^"]*)"', layout.read_text(encoding="utf-8"))
    text = "".join(names)
    out.mkdir(parents=True, exist_ok=True)
    for source, index, wanted, file_name, family in SOURCES:
        chars = "".join(sorted({c for c in text if wanted(c)}))
        if not chars:
            continue
        # The space before each name: pango keeps it in the run of the name's font.
        chars = " " + chars
        options = subset.Options()
        options.font_number = index
        options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14, 16, 17]  # the licence and its address stay
        options.notdef_outline = True
        options.hinting = False
        font = subset.load_font(source, options)
        subsetter = subset.Subsetter(options)
        subsetter.populate(text=chars)
        subsetter.subset(font)
        rename(font, family)
        subset.save_font(font, str(out / file_name), options)
        print(f"{out / file_name}: {len(chars)} characters ({chars}), {(out / file_name).stat().st_size} bytes")


if __name__ == "__main__":
    main()
