#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<harness>/.

Each seed is a small valid file of the kind the harness's reader expects,
behind the control bytes the harness takes from the front of its input (see
the comment at the top of each harness). ZIP and ARJ archives are made with
the real zip and arj programs (Debian packages zip and arj); the other
formats are built here byte by byte. The corpora are kept in the repository;
run this again only to renew them.

Usage: python3 fuzz/make_corpus.py
"""

import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
SAMPLE_CFG = os.path.join(HERE, "..", "examples", "sample", "kav.cfg")


def put(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---- Archives -----------------------------------------------------------

MEMBERS = {
    "README.TXT": b"Read me first.\r\n",
    "GAME.EXE": b"MZ" + bytes(range(64)),
    "DOCS/ORDER.FRM": b"Order form\r\n" * 3,
}


def make_archives():
    """A ZIP and an ARJ archive of MEMBERS, and a ZIP holding CON.TXT."""
    out = {}
    with tempfile.TemporaryDirectory() as work:
        for name, data in MEMBERS.items():
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            subprocess.run(["touch", "-d", "1995-06-15 12:00:00", path], check=True)
        names = list(MEMBERS)
        subprocess.run(["zip", "-q", "-X", "GAME.ZIP"] + names, cwd=work, check=True)
        subprocess.run(["arj", "a", "-y", "-i", "GAME.ARJ"] + names, cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "CON.TXT"), "wb") as f:
            f.write(b"device\r\n")
        subprocess.run(["zip", "-q", "-X", "CON.ZIP", "CON.TXT", "README.TXT"], cwd=work,
                       check=True)
        for name in ("GAME.ZIP", "GAME.ARJ", "CON.ZIP"):
            with open(os.path.join(work, name), "rb") as f:
                out[name] = f.read()
    return out


def arc_entry(name, data, method=2):
    """One ARC entry header (method 2: stored) and its data."""
    field = name.encode()[:12].ljust(13, b"\0")
    return (b"\x1a" + bytes([method]) + field + le32(len(data)) + le16(0x1EAF) +
            le16(0x6000) + le16(0) + le32(len(data)) + data)


def arc_archive(entries):
    return b"".join(arc_entry(n, d) for n, d in entries) + b"\x1a\x00"


def pak_archive(entries):
    # PAK ends with 0xFE before the last byte.
    return b"".join(arc_entry(n, d, 10) for n, d in entries) + b"\xfe\x00"


def lzh_archive():
    name = b"README.TXT"
    data = MEMBERS["README.TXT"]
    body = (b"-lh0-" + le32(len(data)) + le32(len(data)) + le32(0x1EAF6000) + b"\x20\x00" +
            bytes([len(name)]) + name + le16(0))
    header = bytes([len(body), sum(body) & 0xFF]) + body
    return header + data + b"\0"


def gif(version):
    return (b"GIF8" + version + le16(1) + le16(1) + b"\x80\x00\x00" + b"\0\0\0\xff\xff\xff" +
            b",\0\0\0\0\1\0\1\0\0\2\2D\1\0;")


def exe_with(mark, offset, length=4096):
    body = bytearray(b"MZ" + bytes(length - 2))
    body[offset:offset + len(mark)] = mark
    return bytes(body)


# ---- Harness inputs ------------------------------------------------------

def config_seeds():
    with open(SAMPLE_CFG, "rb") as f:
        put("config", "sample.cfg", f.read())
    minimal = (b"ARCHIVER\n ARC_EXT ZIP\n ARC_PRIMARY YES\n ARC_PACK zip @ARCHIVE@ @FILES@\n"
               b" ARC_UNPACK unzip -o @ARCHIVE@\n ARC_TEST unzip -t @ARCHIVE@\n ARC_ERR 0\n")
    put("config", "minimal.cfg", minimal)
    put("config", "crlf-eof.cfg", minimal.replace(b"\n", b"\r\n") + b"\x1aIGNORED 1\r\n")
    full = (b"; every keyword\nDISK_BUFFER 2048\nLOG_FILE kav.log\nLOG_MODE VERBOSE\n"
            b"WORK_DIR /tmp/kav\nSCREEN_ARC NO\nAGE_CHK YES\nAGE_LIMIT 36\nTEST_MODE FAST\n"
            b"TEST_LIMIT 1024\nDUPE_CHK YES\nDUPE_LIMIT 40\nDUPE_DB crc.db\nDUPE_IDX crc.idx\n"
            b"ADS_CHK YES\nADS_DB ads.db\nERR_DISP DISABLE\nVIRUS_DISP DISABLE\nINT_DESC YES\n"
            b"ARC_CVT YES\nSFX_CVT YES\nARC_NEST_CVT YES\nKEEP_AV NO\nKEEP_ENV NO\n"
            b"INFO_LINE YES\nINFO_INDENT 4\nINFO_FORMAT Tested @DATE@ on node @NODE@\n"
            b"PROC_EXT TXT\nPROC_EXT DOC\n"
            b"UL_DIR\n SOURCE_PATH /bbs/up/\n SOURCE_LIST up.lst\n SOURCE_HDR 2\n"
            b" DEST_PATH /bbs/files/\n DEST_LIST files.lst\n DEST_HDR 3\n"
            b"FILE_CHECKER\n FILE_CHK_CMD scan @FILES@ /nomem\n FILE_CHK_ERR 0\n"
            b"GIF_CHECKER\n GIF_CHK_CMD gifcheck @ARCHIVE@\n GIF_CHK_ERR 0\n" +
            b"ARCHIVER\n ARC_EXT arj\n ARC_PRIMARY NO\n ARC_PACK arj a @ARCHIVE@ @FILES@\n"
            b" ARC_UNPACK arj e -y @ARCHIVE@\n ARC_TEST arj t @ARCHIVE@\n ARC_ERR 0\n" + minimal)
    put("config", "every-keyword.cfg", full)


def identify_seeds(archives):
    exts = ["EXE", "exe", "ZIP", "ARJ", "SQZ", "sqz", "GIF", "", "EXEC", "ex", "TXT", "PAK",
            "ZOO", "Exe", "SQ", "LZH", "V2.EXE", "EXE.TXT", "TAR.GZ", "TXT.SQZ", "SQZ.TXT",
            "GZ", "7Z", "TAR"]
    todays = 1 << 3  # rotate bits 3-4 choose the table of today's formats
    bare = 2 << 3  # the bare streams beside TGZ

    def seed(name, ext, data, buffer_size=4096, mask=0xFF, rotate=0):
        control = le16(buffer_size - 2048) + bytes([exts.index(ext), mask, rotate, 0])
        put("identify", name, control + data)

    seed("zip", "ZIP", archives["GAME.ZIP"])
    seed("zip-named-arj", "ARJ", archives["GAME.ZIP"])
    seed("zip-no-archiver", "ZIP", archives["GAME.ZIP"], mask=0xFE)
    seed("arj", "ARJ", archives["GAME.ARJ"])
    seed("lzh", "LZH", lzh_archive())
    seed("arc", "TXT", arc_archive([("README.TXT", b"hello")]))
    seed("pak", "PAK", pak_archive([("README.TXT", b"hello")]))
    seed("hyp", "TXT", b"\x1aHP\x00" + bytes(20))
    seed("zoo", "ZOO", b"ZOO 2.10 Archive.\x1a\0\0" + bytes(16))
    seed("gif87a", "GIF", gif(b"7a"))
    seed("gif89a", "GIF", gif(b"9a"))
    seed("sqz-by-extension", "SQZ", b"HLSQZ1" + bytes(10))
    seed("sfx-zip", "EXE", exe_with(b"MZ", 0, 3000) + archives["GAME.ZIP"], buffer_size=2048)
    seed("sfx-zip-far", "EXE", exe_with(b"PK\x03\x04", 15000, 16400), buffer_size=16384)
    seed("sfx-arj", "EXE", exe_with(b"aRJsfX", 500), buffer_size=2048)
    seed("sfx-lzh", "exe", exe_with(b"'s SFX", 50))
    seed("sfx-pak-end", "EXE", exe_with(b"", 0, 3000) + b"\xfe\x00", buffer_size=2100)
    seed("empty", "", b"")
    todays_seeds(seed, todays, bare)


def todays_seeds(seed, todays, bare):
    seed("lharc-lz5", "LZH", b"\x1f\x9a-lz5-" + bytes(20))
    seed("pmarc-pm2", "TXT", b"\x1f\x9a-pm2-" + bytes(20))
    seed("sfx-zip-dots", "V2.EXE", exe_with(b"PK\x03\x04", 600, 3000))
    seed("7z", "ZIP", b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(24), rotate=todays)
    seed("rar4", "7Z", b"Rar!\x1a\x07\x00" + bytes(24), rotate=todays)
    seed("rar5", "TXT", b"Rar!\x1a\x07\x01\x00" + bytes(24), rotate=todays)
    seed("cab", "EXE", b"MSCF\0\0\0\0" + bytes(24), rotate=todays)
    seed("gzip", "TAR.GZ", b"\x1f\x8b\x08\x00" + bytes(20), rotate=todays)
    seed("gzip-bare", "GZ", b"\x1f\x8b\x08\x00" + bytes(20), rotate=bare)
    seed("bzip2", "TXT", b"BZh91AY&SY" + bytes(20), rotate=bare)
    seed("xz", "", b"\xfd7zXZ\x00\x00\x04" + bytes(20), rotate=todays)
    seed("zstd", "TXT.SQZ", b"\x28\xb5\x2f\xfd" + bytes(20), rotate=bare)
    tar = bytearray(b"README.TXT".ljust(512, b"\0"))
    tar[257:262] = b"ustar"
    seed("tar", "7Z", bytes(tar), rotate=todays)


def crc32_seeds(archives):
    put("crc32", "text", le16(0) + le16(5) + b"123456789")
    put("crc32", "zip", le16(100) + le16(300) + archives["GAME.ZIP"])
    put("crc32", "long", le16(0x3000) + le16(0x1234) + bytes(range(256)) * 40)


def screen_seeds(archives):
    exts = ["ZIP", "ARC", "EXE", "exe", "PAK", "", "EXEC", "ZIP"]

    def seed(name, archiver, ext, data, pad=0, split=0):
        control = bytes([archiver, exts.index(ext), 0, pad]) + le16(split)
        put("screen", name, control + data)

    seed("zip-clean", 0, "ZIP", archives["GAME.ZIP"])
    seed("zip-con", 0, "ZIP", archives["CON.ZIP"])
    seed("zip-padded", 0, "ZIP", archives["GAME.ZIP"], pad=0xC0 | 40, split=100)
    seed("sfx-zip", 0, "EXE", exe_with(b"MZ", 0, 512) + archives["CON.ZIP"])
    seed("arc-prn", 1, "ARC", arc_archive([("PRN.DOC", b"x" * 40), ("README.TXT", b"hi")]))
    seed("arc-clean", 1, "ARC", arc_archive([("README.TXT", b"hello"), ("GAME.EXE", b"MZ")]))
    seed("pak-aux", 2, "PAK", pak_archive([("AUX", b"data")]))
    seed("arc-as-exe", 1, "EXE", arc_archive([("CON.TXT", b"x")]))
    damaged = bytearray(archives["GAME.ZIP"])
    damaged[18:22] = le32(0x7FFFFFFF)
    seed("zip-damaged", 0, "ZIP", bytes(damaged))


def walk_seeds(archives):
    def seed(harness, name, data, window=0, stop=0, pad=0, split=0):
        control = le16(window) + bytes([stop, pad]) + le16(split) + b"\0"
        put(harness, name, control + data)

    seed("zipwalk", "game", archives["GAME.ZIP"])
    seed("zipwalk", "game-small-windows", archives["GAME.ZIP"], window=10, stop=2)
    seed("zipwalk", "game-padded", archives["GAME.ZIP"], pad=0xC0 | 40, split=120)
    seed("zipwalk", "con", archives["CON.ZIP"], window=200)
    seed("arjwalk", "game", archives["GAME.ARJ"])
    seed("arjwalk", "game-small-windows", archives["GAME.ARJ"], window=3, stop=1)
    seed("arjwalk", "game-padded", archives["GAME.ARJ"], pad=0xC0 | 35, split=200)


def verify_seeds():
    arj = (b"ARJ listing\n"
           b"Processing archive: GAME.ARJ\n"
           b"Archive created: 1992-03-01 10:00:00, modified: 1992-03-01 10:00:00\n"
           b"Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
           b"------------ ---------- ---------- ----- ----------------- -------- -----------\n"
           b"README.TXT         1000        500 0.500 92-03-01 10:20:30 CBF43926 A--W B  1\n"
           b"GAME.EXE           1000        500 0.500 91-11-15 10:20:30 0A1B2C3D A--W B  1\n"
           b"------------ ---------- ---------- -----\n"
           b"     2 files       2000       1000 0.500\n")
    pk = (b"\n"
          b"PK-style listing\n"
          b"Searching ZIP: GAME.ZIP\n"
          b"\n"
          b" Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\n"
          b" ------  ------   ----- -----   ----    ----   -------- ----  ----\n"
          b"   1000  DeflatN    500  50%  03-01-92  10:20  CBF43926 --w-  README.TXT\n"
          b"   1000  DeflatN    500  50%  11-15-91  10:20  0a1b2c3d --w-  GAME.EXE\n"
          b" ------          ------  ---                                  -------\n"
          b"   2000             1000  50%                                        2\n")
    # Year 1992 (byte 12), March (byte 2), DUPE_CHK and AGE_CHK, AGE_LIMIT 24,
    # DUPE_LIMIT 50, no failing read.
    control = bytes([12, 2, 3, 24, 50, 0])
    put("verify", "arj-listing", control + arj)
    put("verify", "pkzip-listing", control + pk)
    put("verify", "pkzip-listing-crlf", control + pk.replace(b"\n", b"\r\n") + b"\x1a")


def compiled_database(crcs):
    """A compiled main file and its index file for the values `crcs`."""
    crcs = sorted(set(crcs))
    db = b"DB01" + b"".join(le32(c) + bytes([40, 0]) for c in crcs)
    entries = [0] * 256
    seen = set()
    offset = 4
    for c in crcs:
        top = c >> 24
        if top not in seen:
            entries[top] = offset
            seen.add(top)
        offset += 6
    # Entry 0 is 4 when no record has top byte 0; every other entry without
    # records repeats the one before it.
    entries[0] = entries[0] or 4
    for b in range(1, 256):
        if b not in seen:
            entries[b] = entries[b - 1]
    head = b"DB01" + b"".join(le32(e) for e in entries) + le32(offset)
    idx = head + le32(zlib.crc32(head)) + le32(zlib.crc32(db))
    return db, idx


def lookup_seeds():
    crcs = [0x00000007, 0x0A000001, 0x0A000002, 0x7F123456, 0x80000000, 0xCBF43926,
            0xFFFFFFFF]
    db, idx = compiled_database(crcs)

    def steps(items):
        return b"".join(bytes([s]) + le32(c) for s, c in items)

    def seed(name, switches, db_bytes, idx_bytes, items):
        put("lookup", name, bytes([switches]) + le16(len(idx_bytes)) + idx_bytes +
            le16(len(db_bytes)) + db_bytes + steps(items))

    looks = [(0, c) for c in crcs] + [(1, 0x0A000003), (2, 0x12345678), (3, 0)]
    seed("compiled", 3, db, idx, looks)
    tail = db + le32(0x55555555) + b"\x28\x01" + le32(0x01000000) + b"\x28\x01"
    seed("with-tail", 3, tail, idx, looks + [(0, 0x55555555), (0, 0x01000000)])
    seed("appends", 3, db, idx,
         [(0, 0x11111111), (0, 0x22222222), (0, 0x33333333), (6, 0x44444444),
          (0, 0x44444444), (7, 0x01020304), (0, 0x99999999), (6, 0x66666666),
          (0, 0x66666666)])
    seed("failed-upload", 2, db, idx, looks)
    empty_db, empty_idx = compiled_database([])
    seed("empty", 3, empty_db, empty_idx, [(0, 1), (0, 2), (0, 3), (0, 1)])


def compile_seeds():
    crcs = [0xCBF43926, 0x00000007, 0x7F123456, 0x0A000002, 0xFFFFFFFF, 0x0A000001]
    db, _ = compiled_database(crcs)
    put("compile", "compiled", b"\0" + db)
    # An unsorted tail with repeats, provisional records and a partial record.
    tail = (le32(0x55555555) + b"\x28\x00" + le32(0x0A000002) + b"\x29\x00" +
            le32(0x66666666) + b"\x29\x01" + le32(0x00000001) + b"\x2a\x00" + b"\x01\x02")
    put("compile", "with-tail", b"\0" + db + tail)
    put("compile", "magic-only", b"\0DB01")
    put("compile", "no-magic", b"\0DB02" + tail)


def dirlist_seeds():
    put("dirlist", "two-dirs", b"\0/bbs/files/games/\n/bbs/files/utils/\n")
    put("dirlist", "comment-first", b"\0%list of areas\r\n/bbs/a/ /bbs/b/\t/bbs/c/\r\n\x1a/bbs/x/")
    put("dirlist", "bang", b"\x08/bbs/one/\n")


def upgrade_seeds():
    values = [0x00000007, 0x0A000001, 0x0A000002, 0x7F123456, 0xCBF43926, 0xFFFFFFFF]
    old_db = b"".join(le32(v) for v in values)
    entries = [0] * 256
    seen = set()
    for i, v in enumerate(values):
        top = v >> 24
        if top not in seen:
            entries[top] = 4 * i
            seen.add(top)
    for b in range(1, 256):
        if b not in seen:
            entries[b] = entries[b - 1]
    old_idx = b"".join(le32(e) for e in entries)
    put("upgrade", "six-values", b"\0" + le16(len(old_idx)) + old_idx + old_db)
    put("upgrade", "trailing-bytes", b"\0" + le16(len(old_idx)) + old_idx + old_db + b"\x01\x02")
    put("upgrade", "short-index", b"\0" + le16(10) + old_idx[:10] + old_db)


def ads_seeds():
    def database(records):
        return b"AD01" + le16(len(records)) + b"".join(le32(c) + le32(s) for c, s in records)

    ad = b"Call our BBS!\r\n"
    control = bytes([len(ad)]) + ad + b"\0"
    put("ads", "new-database", control)
    put("ads", "three-records",
        control + database([(0x01020304, 100), (0x7FFFFFFF, 2048), (0xFFFFFFFE, 15)]))
    put("ads", "already-there",
        control + database([(zlib.crc32(ad), len(ad)), (0xFFFFFFFE, 15)]))


def main():
    archives = make_archives()
    config_seeds()
    identify_seeds(archives)
    crc32_seeds(archives)
    screen_seeds(archives)
    walk_seeds(archives)
    verify_seeds()
    lookup_seeds()
    compile_seeds()
    dirlist_seeds()
    upgrade_seeds()
    ads_seeds()


if __name__ == "__main__":
    main()
