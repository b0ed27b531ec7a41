#!/usr/bin/env python3
"""Reads a ZIP archive with Python's own zipfile and prints, as JSON, the
first damaged entry (or null) and every entry with its name (also as the
bytes the archive holds), method, flags, date, size and the SHA-256 of its
content."""
import hashlib
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    entries = []
    for info in archive.infolist():
        data = archive.read(info)
        entries.append({
            "name": info.filename,
            # The name's bytes: zipfile decodes an unflagged name as CP437.
            "rawName": info.orig_filename.encode(
                "utf-8" if info.flag_bits & 0x800 else "cp437").hex(),
            "method": info.compress_type,
            "flags": info.flag_bits,
            "date": list(info.date_time),
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
        })
print(json.dumps({"bad": bad, "entries": entries}))
