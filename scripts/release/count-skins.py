#!/usr/bin/env python3
"""Prints how many zip archives (skins) a program file holds: linked-in ones and the
appended one alike. A zip is counted by its end record, taken as real only when the
central directory it points at starts where it says (a code constant that happens to
hold the record's four signature bytes points nowhere).

    count-skins.py FILE
"""
import struct
import sys


def count_archives(data: bytes) -> int:
    found = 0
    at = data.find(b"PK\x05\x06")
    while at != -1:
        if at + 22 <= len(data):
            cd_size, cd_offset = struct.unpack_from("<II", data, at + 12)
            cd_start = at - cd_size
            if cd_size > 0 and cd_start >= cd_offset and data[cd_start:cd_start + 4] == b"PK\x01\x02":
                found += 1
        at = data.find(b"PK\x05\x06", at + 1)
    return found


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: count-skins.py FILE")
    with open(sys.argv[1], "rb") as f:
        print(count_archives(f.read()))
