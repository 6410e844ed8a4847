"""Writes a zip archive for the extraction tests with python's zipfile.

make_zip.py OUT ENTRIES_JSON [OUT ENTRIES_JSON ...], each a list of entries, each an object with:
  name      the entry's name as stored (a NUL in it is written into the archive as it is)
  text      the contents (default empty); a name ending in "/" is a folder entry
  zeros     instead of text: that many zero bytes, written in pieces
  date      [year, month, day, hour, minute, second] (default 2020-01-02 03:04:06)
  stored    true: no compression
  claim     the uncompressed size the headers state instead of the real one
  mode      Unix mode bits to record (e.g. 0o120777 for a link)
"""
import json
import struct
import sys
import zipfile



def make(out, layout):
    patches = []
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as archive:
        for entry in layout:
            name = entry["name"]
            stand_in = name.replace("\0", "\1")
            if stand_in != name:
                patches.append((stand_in.encode(), name.encode()))
            info = zipfile.ZipInfo(stand_in, tuple(entry.get("date", [2020, 1, 2, 3, 4, 6])))
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            if "mode" in entry:
                info.create_system = 3
                info.external_attr = entry["mode"] << 16
            if "zeros" in entry:
                with archive.open(info, "w", force_zip64=entry["zeros"] > 0x7fffffff) as stream:
                    left = entry["zeros"]
                    piece = bytes(1 << 20)
                    while left > 0:
                        stream.write(piece[:min(left, len(piece))])
                        left -= min(left, len(piece))
            else:
                archive.writestr(info, entry.get("text", ""))
    data = bytearray(open(out, "rb").read())
    for stand_in, name in patches:
        data = data.replace(stand_in, name)
    # A stated size that differs from the contents: both the local and the central header say it.
    for entry in layout:
        if "claim" not in entry:
            continue
        encoded = entry["name"].encode()
        for signature, size_offset, name_offset in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
            at = data.find(signature)
            while at >= 0:
                length = struct.unpack_from("<H", data, at + name_offset - (4 if signature == b"PK\x03\x04" else 18))[0]
                if data[at + name_offset:at + name_offset + length] == encoded:
                    struct.pack_into("<I", data, at + size_offset, entry["claim"])
                at = data.find(signature, at + 4)
    open(out, "wb").write(data)


for at in range(1, len(sys.argv), 2):
    make(sys.argv[at], json.loads(sys.argv[at + 1]))
