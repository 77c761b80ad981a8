#!/usr/bin/env python3
"""Makes the release zip from a ship build.

    make-dist.py SHIP_BUILD DIST_DIR

Writes DIST_DIR/OstrelIn-<VERSION>-win32.zip and, beside it, its SHA-256 in
the form `sha256sum -c` reads. The zip holds one folder, OstrelIn-<VERSION>:

    OstrelIn.dll  OstrelIn-README.txt  OstrelIn-CHANGES.txt  OstrelIn-LICENSE.txt
                    what may go into the host's folder
    modbus-bridge/  OSL_S7AG.DLL (the bridge), OSL_S7AG.ini
    blockhost/      blockhost.exe, its stand-in OSL_S7AG.DLL, softplc.exe (the
                    soft PLC), examples/

The stand-in PLC library sits only beside blockhost, never beside OstrelIn.dll,
so copying the top folder's files into a host's folder can shadow nothing;
the documents there carry the block's name, so they overwrite none of the
host's own README.txt, CHANGES.txt or LICENSE.txt either.
The same sources give the same zip byte for byte: the entries come in a fixed
order with fixed times and attributes, and the texts are made here from the
tree (CRLF line ends; ASCII, or UTF-8 with a byte order mark).
"""
import hashlib
import os
import sys
import zipfile

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# Every entry's time; the zip format cannot say 1970, and the build's own time
# would make every zip differ.
ENTRY_TIME = (2000, 1, 1, 0, 0, 0)
# The heading of CHANGES.md's top entry, which becomes the release's number.
THIS_RELEASE_HEADING = "## This release"
# The title of the zip's changes file, above the entries.
CHANGES_TITLE = "# OstrelIn.dll: changes"


def read_version():
    with open(os.path.join(SOURCE, "VERSION"), encoding="ascii") as f:
        return f.readline().strip()


def windows_text(text):
    """LF text as Notepad on Windows XP reads it cleanly, whatever the
    system's code page: CRLF line ends; ASCII, or else UTF-8 with a byte
    order mark (which tells Notepad the encoding)."""
    lines = text.replace("\r\n", "\n").split("\n")
    joined = "\r\n".join(lines)
    if joined.isascii():
        return joined.encode("ascii")
    return b"\xef\xbb\xbf" + joined.encode("utf-8")


def source_text(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def changes_text(version):
    """The entries of CHANGES.md under a title of the users' own: what comes
    before the first entry is for the project's developers."""
    text = source_text("CHANGES.md")
    if not text.startswith(THIS_RELEASE_HEADING + "\n") and "\n" + THIS_RELEASE_HEADING + "\n" not in text:
        raise SystemExit("make-dist: CHANGES.md has no '%s' entry on top" % THIS_RELEASE_HEADING)
    entries = text[text.index(THIS_RELEASE_HEADING + "\n"):]
    entries = entries.replace(THIS_RELEASE_HEADING + "\n", "## OstrelIn %s\n" % version, 1)
    return CHANGES_TITLE + "\n\n" + entries


def contents(ship, version):
    """(path in the zip, bytes) in the zip's order."""
    def binary(path):
        with open(os.path.join(ship, path), "rb") as f:
            return f.read()

    def example(path):
        with open(os.path.join(SOURCE, path), "rb") as f:
            return f.read()

    return [
        ("OstrelIn.dll", binary("OstrelIn.dll")),
        ("OstrelIn-README.txt", windows_text(source_text("docs/user-guide.md"))),
        ("OstrelIn-CHANGES.txt", windows_text(changes_text(version))),
        ("OstrelIn-LICENSE.txt", windows_text(source_text("LICENSE"))),
        ("modbus-bridge/OSL_S7AG.DLL", binary("bridge/OSL_S7AG.DLL")),
        ("modbus-bridge/OSL_S7AG.ini", windows_text(source_text("plc/bridge/OSL_S7AG.ini"))),
        ("blockhost/blockhost.exe", binary("blockhost.exe")),
        ("blockhost/OSL_S7AG.DLL", binary("OSL_S7AG.DLL")),
        # The soft PLC, so that the guide's "Trying it first" needs nothing but the zip.
        ("blockhost/softplc.exe", binary("softplc.exe")),
        # Model files keep the block's own CRLF lines byte for byte.
        ("blockhost/examples/example.model", example("examples/example.model")),
        ("blockhost/examples/softplc.model", example("examples/softplc.model")),
        # The tables are text for Notepad too; blockhost reads either line end.
        ("blockhost/examples/trace.csv", windows_text(source_text("host/blockhost/tests/data/trace.csv"))),
        ("blockhost/examples/trace-expected.csv", windows_text(source_text("host/blockhost/tests/data/trace_run.csv"))),
    ]


def entry(name, is_folder):
    info = zipfile.ZipInfo(name, date_time=ENTRY_TIME)
    info.create_system = 3  # Unix, so that the attributes below count
    if is_folder:
        info.external_attr = (0o40755 << 16) | 0x10
    else:
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write_zip(path, top, files):
    folders_written = set()
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(entry(top + "/", True), b"")
        for name, data in files:
            parts = name.split("/")[:-1]
            for depth in range(1, len(parts) + 1):
                folder = "/".join(parts[:depth])
                if folder not in folders_written:
                    folders_written.add(folder)
                    z.writestr(entry("%s/%s/" % (top, folder), True), b"")
            z.writestr(entry("%s/%s" % (top, name), False), data, compresslevel=9)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    ship, dist = argv[1], argv[2]
    version = read_version()
    os.makedirs(dist, exist_ok=True)
    name = "OstrelIn-%s-win32.zip" % version
    path = os.path.join(dist, name)
    partial = path + ".partial"
    write_zip(partial, "OstrelIn-%s" % version, contents(ship, version))
    os.replace(partial, path)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(path + ".sha256", "w", encoding="ascii") as f:
        f.write("%s  %s\n" % (digest, name))
    print("%s\n%s  %s" % (path, digest, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
