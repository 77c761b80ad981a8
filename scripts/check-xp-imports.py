#!/usr/bin/env python3
"""Checks that Windows binaries load on Windows XP SP3.

    check-xp-imports.py [--expect-newer NAME] BINARY...

For each binary (objdump -p of the MinGW-w64 binutils):
  - the PE header's operating-system and subsystem versions are 5.1;
  - every library it imports is one that XP has (or the PLC library);
  - every function it imports by name from the Win32 API libraries is declared
    by the MinGW-w64 headers for _WIN32_WINNT=0x0501: all names go into one C
    file, `void *p = (void *)&Name;` each, compiled with the headers at XP's
    level, and the compiler names each one it does not know;
  - from msvcrt.dll, the C runtime XP has, it imports none of the functions
    that the system's msvcrt.dll gained with Vista (the bounds-checked *_s
    family and the 64-bit file positions).
Prints one line per fault naming the binary and the function, and exits 1 on
any. With --expect-newer NAME it checks the check itself: it exits 0 only when
the binaries fail and NAME is among the functions named.
"""
import os
import re
import subprocess
import sys
import tempfile

OBJDUMP = "i686-w64-mingw32-objdump"
COMPILER = "i686-w64-mingw32-gcc-win32"

# Libraries whose functions the XP-level headers are asked about.
WIN32_API_LIBRARIES = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                       "ws2_32.dll", "version.dll"}
# Every library a shipped binary may import: the API ones, XP's C runtime, and
# the PLC interface library (by ordinal; the host's folder provides it).
ALLOWED_LIBRARIES = WIN32_API_LIBRARIES | {"msvcrt.dll", "osl_s7ag.dll"}
# XP's msvcrt.dll lacks these; Vista's has them.
MSVCRT_NEWER = re.compile(r"^(.*_s|_fseeki64|_ftelli64)$")

HEADERS = "#include <winsock2.h>\n#include <ws2tcpip.h>\n#include <windows.h>\n"


def imports_of(binary):
    """{library name: [function names imported by name]} and the header lines."""
    text = subprocess.run([OBJDUMP, "-p", binary], check=True, capture_output=True,
                          text=True).stdout
    imports, library = {}, None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            library = m.group(1)
            imports.setdefault(library, [])
            continue
        if line and not line[0].isspace():
            library = None  # the next part of objdump's report
        if library is None:
            continue
        # "\t423b4\t 1569  RegCloseKey": address, hint, name. An import by
        # ordinal shows "<none>" as its name.
        m = re.match(r"^\t[0-9a-f]+\t\s*\d+\s+(\S+)\s*$", line)
        if m and m.group(1) != "<none>":
            imports[library].append(m.group(1))
    return imports, text


def pe_version_faults(binary, header):
    faults = []
    for field in ("MajorOSystemVersion", "MinorOSystemVersion",
                  "MajorSubsystemVersion", "MinorSubsystemVersion"):
        m = re.search(r"^%s\s+(\d+)" % field, header, re.M)
        want = "5" if field.startswith("Major") else "1"
        if not m or m.group(1) != want:
            faults.append("%s: %s is %s, not %s" % (binary, field, m.group(1) if m else "missing", want))
    return faults


def undeclared_at_xp_level(names):
    """The names of `names` that the headers do not declare for XP."""
    if not names:
        return set()
    unique = sorted(set(names))
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "xp_names.c")
        with open(source, "w") as f:
            f.write("#define _WIN32_WINNT 0x0501\n#define WINVER 0x0501\n" + HEADERS)
            for i, name in enumerate(unique):
                f.write("void *p%d = (void *)&%s;\n" % (i, name))
        run = subprocess.run([COMPILER, "-c", "-fmax-errors=0", "-Werror=implicit-function-declaration",
                              "-o", os.path.join(scratch, "xp_names.o"), source],
                             capture_output=True, text=True)
    if run.returncode == 0:
        return set()
    named = set(re.findall(r"error: .([A-Za-z_][A-Za-z0-9_]*). undeclared", run.stderr))
    if not named:
        raise RuntimeError("the header check did not compile:\n" + run.stderr)
    return named & set(unique)


def faults_of(binary):
    imports, header = imports_of(binary)
    faults = pe_version_faults(binary, header)
    api_names = []
    for library, names in sorted(imports.items()):
        key = library.lower()
        if key not in ALLOWED_LIBRARIES:
            faults.append("%s: imports %s, which Windows XP does not have" % (binary, library))
        elif key in WIN32_API_LIBRARIES:
            api_names += names
        elif key == "msvcrt.dll":
            faults += ["%s: imports %s from msvcrt.dll, which XP's lacks" % (binary, n)
                       for n in names if MSVCRT_NEWER.match(n)]
    newer = undeclared_at_xp_level(api_names)
    faults += ["%s: imports %s, which the headers declare only for Windows newer than XP"
               % (binary, name) for name in sorted(newer)]
    if not api_names:
        faults.append("%s: no Win32 API function imported by name found" % binary)
    return faults, len(api_names)


def main(argv):
    expect = None
    if len(argv) > 2 and argv[1] == "--expect-newer":
        expect, argv = argv[2], argv[2:]
    binaries = argv[1:]
    if not binaries:
        print(__doc__, file=sys.stderr)
        return 2
    faults, checked = [], 0
    for binary in binaries:
        binary_faults, count = faults_of(binary)
        faults += binary_faults
        checked += count
    for fault in faults:
        print(fault)
    if expect is not None:
        found = any((": imports %s," % expect) in f for f in faults)
        print("the check %s %s" % ("names" if found else "does not name", expect))
        return 0 if found else 1
    if not faults:
        print("%d binaries load on Windows XP SP3: PE version 5.1, %d Win32 functions "
              "declared for XP, only libraries XP has" % (len(binaries), checked))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
