#!/usr/bin/env python3
"""blockhost browse against node-opcua's server, under Wine.

One server of tests/opcuapeer/opcua_server.js on a free loopback port, with
a user and a password. browse lists its endpoints and its nodes (the
S7-1500-style ids, their data types and values as the script gives them),
follows --node and --depth, and with --area prints sections that, given to
the bridge through `blockhost check --ini`, parse without findings and lay
the nodes out with the TYPEs their data types call for. Then the logon as the
user (the password from the environment), a wrong password, a password asked
for where there is no console, and a server that is not there, each with its
exit code. Exit code 77 (a skip) when node-opcua has not been installed.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from wine_program import Check, ScriptServer, dos_path

HERE = os.path.dirname(os.path.abspath(__file__))
UA_PEER = os.path.normpath(os.path.join(HERE, "..", "..", "opcuapeer"))
DRIVER = "run_browse_tests"
RUN_TIMEOUT_S = 120
USER, PASSWORD = "op", "secret"
PASSWORD_VARIABLE = "BLOCKHOST_OPCUA_PASSWORD"
EXIT_BAD_ARGUMENTS = 2
EXIT_INI_FINDINGS = 12
EXIT_SERVER_FAILED = 13
S7_NAMESPACE = "http://www.siemens.com/simatic-s7-opcua"

# Listing lines (after the indent) the script's variables must show, with
# NS for the S7 namespace's index.
LISTED = [
    'Speed  ns=NS;s="DB1"."Speed"  Float = 1234.56',
    'Int16  ns=NS;s="DB1"."Int16"  Int16 = -12345',
    'Name  ns=NS;s="DB1"."Name"  String = "Ostrel line 3"',
    'Blob  ns=NS;s="DB1"."Blob"  ByteString = 0xDEADBEEF0102 (6 bytes)',
    'Int16s  ns=NS;s="DB2"."Int16s"  Int16[5] = [1, -2, 300, -4000, 32767]',
    'Numeric  ns=NS;i=1001  Int32 = 1001001',
    'Opaque  ns=NS;b=T3N0cmVs  Int16 = -77',
    'Secret  ns=NS;s="DB3"."Secret"  Int32 = (BadNotReadable)',
]
# Node lines of --area (their numbers aside): TYPE and id as pasted.
NODE_LINES = [
    'Real "DB1"."Speed"',
    'Bool "DB1"."Bool"',
    'LInt "DB1"."UInt64"',
    'Bytes[13] "DB1"."Name"',
    'Bytes[6] "DB1"."Blob"',
    'Int[5] "DB2"."Int16s"',
    'Bool[4] "DB2"."Bools"',
    'Byte[6] "DB2"."Bytes"',
    'DInt i=1001',
    'Word g=72962B91-FA75-4AE6-8D28-B404DC7DAF63',
    'Int b=T3N0cmVs',
]


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--build", required=True, help="the win32 build root")
    parser.add_argument("--model", required=True)
    return parser.parse_args()


def blockhost(args, *words, env=None):
    result = subprocess.run([args.wine_run, "--prefix", args.prefix, os.path.join(args.build, "blockhost.exe"), *words],
                            capture_output=True, text=True, timeout=RUN_TIMEOUT_S, env=env, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr


def namespace_index(out):
    match = re.search(r"^  (\d+)  " + re.escape(S7_NAMESPACE) + "$", out, re.M)
    return match.group(1) if match else None


def check_listing(args, check, url):
    rc, out, err = blockhost(args, "browse", url, "--area", "2")
    print(out, flush=True)
    if not check.that(rc == 0, "browse exited %d: %s" % (rc, err)):
        return None
    lines = out.splitlines()
    check.that(lines[0] == "Endpoints:", "the endpoints come first: %r" % lines[:2])
    none = [line for line in lines if re.fullmatch(r"  opc\.tcp://127\.0\.0\.1:\d+  None  None  users: .*", line)]
    check.that(len(none) == 1 and "Anonymous" in none[0] and "UserName (password Basic256Sha256)" in none[0],
               "the None endpoint with its anonymous and user logons is listed: %r" % none)
    ns = namespace_index(out)
    if not check.that(ns is not None, "the S7 namespace is in the namespace table"):
        return None
    stripped = [line.strip() for line in lines]
    for expected in LISTED:
        check.that(expected.replace("NS", ns) in stripped, "listed: %s" % expected.replace("NS", ns))
    check.that("Server  i=2253  Object (the server's own: browse --node i=2253 lists it)" in stripped,
               "the server's own object is listed, not walked")
    check.that(not any(line.strip().startswith("ServerStatus ") for line in lines), "the Server object is not walked")
    section = out[out.index("[PLC"):] if "[PLC" in out else ""
    check.that("Namespace=" + S7_NAMESPACE in section.splitlines(), "the section names the S7 namespace")
    node_lines = [re.sub(r"^Node\d+=", "", line) for line in section.splitlines() if line.startswith("Node")]
    for expected in NODE_LINES:
        check.that(expected in node_lines, "a Node line %s in %r" % (expected, node_lines))
    check.that(all(";" not in line for line in node_lines),
               "node-opcua's own variables (namespace 0) are left out, the rest written bare: %r" % node_lines)
    return section


def check_section_parses(args, check, section, scratch):
    """The printed sections, as the bridge reads them: no findings."""
    ini = os.path.join(scratch, "OSL_S7AG.ini")
    with open(ini, "w", newline="\r\n") as out:
        out.write("[Bridge]\nLogFile=OSL_S7AG.log\n" + section.replace("[PLC1]", "[PLC1]\nStatusOffset=60000"))
    rc, out, err = blockhost(args, "check", os.path.join(args.build, "OstrelIn.dll"), args.model, "--ini", dos_path(ini))
    print(out, flush=True)
    check.that(rc != EXIT_INI_FINDINGS and rc in (0, 10), "check --ini of browse's sections exited %d: %s" % (rc, err))


def check_node_and_depth(args, check, url, ns):
    node = 'ns=%s;s="DB3"' % ns
    rc, out, err = blockhost(args, "browse", url, "--node", node, "--depth", "1")
    if not check.that(rc == 0, "browse --node exited %d: %s" % (rc, err)):
        return
    nodes = out[out.index("Nodes:"):].splitlines()[1:]
    check.that(nodes[0].strip().startswith('DB3  ns=%s;s="DB3"  Object' % ns), "it starts at DB3: %r" % nodes[:1])
    check.that(all(line.startswith("    ") and not line.startswith("      ") for line in nodes[1:]
                   if not line.startswith("Note")), "one level below it only: %r" % nodes)
    check.that(any(line.strip().startswith("Counter  ") for line in nodes), "DB3's variables are listed")
    rc, out, err = blockhost(args, "browse", url, "--node", 'ns=%s;s="DB9"' % ns)
    check.that(rc == EXIT_SERVER_FAILED and "BadNodeIdUnknown" in err, "an unknown start node: %d %s" % (rc, err))


def check_logons(args, check, url, port_free):
    env = dict(os.environ, **{PASSWORD_VARIABLE: PASSWORD})
    rc, out, err = blockhost(args, "browse", url, "--user", USER, "--depth", "1", env=env)
    check.that(rc == 0 and "Nodes:" in out, "browse as the user exited %d: %s" % (rc, err))
    env[PASSWORD_VARIABLE] = "wrong"
    rc, out, err = blockhost(args, "browse", url, "--user", USER, "--depth", "1", env=env)
    check.that(rc == EXIT_SERVER_FAILED and "wrong user name or password" in err and "Nodes:" not in out,
               "a wrong password exits 13 and says so: %d %s" % (rc, err))
    env.pop(PASSWORD_VARIABLE)
    rc, out, err = blockhost(args, "browse", url, "--user", USER, env=env)
    check.that(rc == EXIT_BAD_ARGUMENTS and PASSWORD_VARIABLE in err,
               "no console and no password variable: %d %s" % (rc, err))
    rc, out, err = blockhost(args, "browse", "opc.tcp://127.0.0.1:%d" % port_free)
    check.that(rc == EXIT_SERVER_FAILED and "no connection" in err, "no server there: %d %s" % (rc, err))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    args = arguments()
    if not os.path.isdir(os.path.join(UA_PEER, "node_modules", "node-opcua")):
        print("%s: node-opcua is not installed in %s" % (DRIVER, UA_PEER))
        return 77
    check = Check()
    scratch = tempfile.mkdtemp(prefix="ostrel-browse-")
    server = ScriptServer(["node", os.path.join(UA_PEER, "opcua_server.js"), "--user", USER, "--password", PASSWORD,
                           "--lifetime", "300"], DRIVER, cwd=UA_PEER).ready()
    try:
        url = "opc.tcp://127.0.0.1:%d" % server.port
        section = check_listing(args, check, url)
        if section:
            check_section_parses(args, check, section, scratch)
        _, out, _ = blockhost(args, "browse", url, "--depth", "1")
        ns = namespace_index(out)
        if ns:
            check_node_and_depth(args, check, url, ns)
        check_logons(args, check, url, free_port())
    finally:
        server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print("%s: %d failed" % (DRIVER, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
