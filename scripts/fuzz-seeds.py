#!/usr/bin/env python3
"""Writes the seed inputs of the project-file fuzzer into
common/tests/data/fuzz-corpus. Run once after changing a seed; the files are
kept in the repository and replayed by the regular tests."""
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "common", "tests", "data", "fuzz-corpus")


def el(tag, value):
    return struct.pack("<II", tag, len(value)) + value


def u32(tag, v):
    return el(tag, struct.pack("<I", v))


def s32(tag, v):
    return el(tag, struct.pack("<i", v))


def u16(tag, v):
    return el(tag, struct.pack("<H", v))


def text(tag, s):
    return el(tag, s.encode("utf-16-le"))


def container(tag, *children):
    return el(tag, b"".join(children))


DOC, REV, PASSWORD = 0x01000001, 0x05000002, 0x07000003
UI, SPLITTER, APP, FOLDER_TREE = 0x02000004, 0x04000005, 0x02000006, 0x0200003A
SUPPORT_ARRAY, SUPPORT, FILE_ARRAY, FILE_RECORD = 0x03000014, 0x02000015, 0x03000016, 0x02000017
FILE_NAME, FILE_DATA = 0x07000019, 0x0800001B
USER_FILES, DEVICES, DEVICE = 0x0300001C, 0x0300001D, 0x0200001E
SERIES, VERSION, ADDRESS = 0x07000021, 0x07000022, 0x0700008B

empty_arrays = container(SUPPORT_ARRAY) + container(USER_FILES) + container(DEVICES)

seeds = {
    "empty-88": container(DOC, empty_arrays, u32(REV, 88)),
    "root-only": container(DOC),
    "other-root": container(0x01000005),
    "full-project": container(
        DOC,
        container(UI, s32(SPLITTER, 300)),
        container(APP, u32(0x05000007, 1)),
        container(SUPPORT_ARRAY,
                  container(SUPPORT, text(SERIES, "KX-807"), text(VERSION, "06.64"),
                            container(FILE_ARRAY, container(FILE_RECORD, text(FILE_NAME, "a.xml"),
                                                            el(FILE_DATA, b"<x/>")))),
                  container(SUPPORT, text(SERIES, "KX-808"), text(VERSION, "01.00"))),
        container(USER_FILES, container(FILE_RECORD, text(FILE_NAME, "notes.txt"), el(FILE_DATA, b"hello"))),
        container(DEVICES, container(DEVICE, text(ADDRESS, "5")), container(DEVICE, text(ADDRESS, "6"))),
        container(FOLDER_TREE, container(0x0300003B)),
        u32(REV, 88),
        text(PASSWORD, "pw"),
    ),
    "u16-before-revision": container(DOC, u16(0x0B0000D3, 1), u32(REV, 79)),
    "revision-in-record": container(DOC, container(UI, u32(REV, 88))),
    "revision-then-garbage": container(DOC, u32(REV, 88), el(0x020000FF, b"\xff" * 12)),
    "revision-of-two-bytes": container(DOC, el(REV, b"\x58\x00"), u16(0x0B0000D3, 1)),
}

# Document > device array > two shared references to one device record. The
# first reference carries the record inline at offset 28, the second only
inline_device = container(DEVICE)
shared_first = struct.pack("<III", 0x0F000001, 4 + len(inline_device), 28) + inline_device
shared_second = struct.pack("<III", 0x0F000001, 4, 28)
array = container(DEVICES, shared_first, shared_second)
seeds["shared-devices"] = container(DOC, array)

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name + ".tsl"), "wb") as f:
        f.write(data)
