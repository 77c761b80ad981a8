#!/usr/bin/env python3
"""Runs the bridge's OPC UA security Wine tests against node-opcua's server.

Makes the servers' certificates first (tests/opcuapeer/make_server_certificates.py,
in a scratch folder: a good one, one that has expired, one naming another
ApplicationUri), then starts four servers of tests/opcuapeer/opcua_server.js
on free loopback ports, each with a control file the Wine program appends
commands to: the main one offering Basic256Sha256, Aes128_Sha256_RsaOaep and
Aes256_Sha256_RsaPss with Sign and SignAndEncrypt, with a user and a
password and a folder of the client certificates it trusts (an unknown
client is refused until the test trusts it); one of the same granting
2500 ms channel tokens and dropping a channel not renewed in time (the
wrong password's test runs against it too); one
presenting the expired certificate and one the other URI's. In front of the
main server the tampering proxy (tests/opcuapeer/tamper_proxy.py). Beside
them the native soft PLC, which the test fixture needs. The bridge's PKI
folder is a fresh scratch folder, so the run starts as a user's first does.
After the program, the short server says how often the channel was renewed
and the proxy how many bytes it flipped. Everything started is always
stopped; it would also exit by itself after its lifetime. Exit code 77 (a
skip) when the soft PLC has not been built.
"""
import os
import subprocess
import sys
import tempfile

from run_bridge_tests import start_softplc
from wine_program import ScriptServer, dos_path, program_arguments, run_program, softplc_missing, stop_all, verdict

HERE = os.path.dirname(os.path.abspath(__file__))
UA_PEER = os.path.normpath(os.path.join(HERE, "..", "..", "opcuapeer"))
DRIVER = "run_opcua_security_tests"
PROGRAM_TIMEOUT_S = 270
SERVER_LIFETIME_S = 330
CERTIFICATE_TIMEOUT_S = 60
USER, PASSWORD = "op", "secret"
SECURE = ["--policies", "Basic256Sha256,Aes128_Sha256_RsaOaep,Aes256_Sha256_RsaPss",
          "--modes", "Sign,SignAndEncrypt"]
# The servers' options by the name the Wine program knows them under
# (OSTREL_UA_<NAME>_PORT, .._CONTROL, .._CLIENTS), the certificate each
# presents, and whether it trusts only the clients it was told to.
SERVERS = {
    "SEC": (["--user", USER, "--password", PASSWORD], "good", True),
    "SHORT": (["--token-lifetime", "2500", "--user", USER, "--password", PASSWORD], "good", True),
    "EXPIRED": ([], "expired", False),
    "MISMATCH": ([], "mismatch", False),
}
# What the servers and the proxy must have seen of the tests: the main
# server a channel under each mode and policy.
LEAST_RENEWALS = 2
OPENED_UNDER = ["%s_%s" % (mode, policy) for mode in ("Sign", "SignAndEncrypt")
                for policy in ("Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss")]


def peer_checks(servers, proxy):
    """A channel opened under each mode and policy, the channel renewed
    with none dropped for a token run out, and the proxy's byte flipped;
    the failures."""
    main_server = servers["SEC"].stats("channels")
    short, tampered = servers["SHORT"].stats("channels"), proxy.stats("connections")
    print("seen: main %s; short lifetime %s; proxy %s" % (main_server, short, tampered))
    failures = ["the main server saw no channel opened under %s" % key
                for key in OPENED_UNDER if main_server.get(key, 0) < 1]
    if short.get("renewals", 0) < LEAST_RENEWALS:
        failures.append("the secure channel was renewed %s times in a run of three lifetimes" % short.get("renewals"))
    if short.get("expired", 0) != 0:
        failures.append("the server dropped %s channels whose token ran out" % short.get("expired"))
    if tampered.get("flipped", 0) < 1:
        failures.append("the proxy flipped no byte")
    return failures


def main():
    args = program_arguments()
    if softplc_missing(args.softplc):
        return 77
    if not os.path.exists(os.path.join(UA_PEER, "node_modules", "node-opcua", "package.json")):
        print("%s: node-opcua is not installed (scripts/install-deps.sh installs it)" % DRIVER)
        return 1

    scratch = tempfile.mkdtemp(prefix="ostrel-opcua-security-")
    certificates = os.path.join(scratch, "certificates")
    subprocess.run([sys.executable, os.path.join(UA_PEER, "make_server_certificates.py"), certificates],
                   check=True, timeout=CERTIFICATE_TIMEOUT_S)
    bridge_pki = os.path.join(scratch, "bridge-pki")
    controls = {name: os.path.join(scratch, "ua-" + name) for name in [*SERVERS, "PROXY"]}
    controls["softplc"] = os.path.join(scratch, "softplc")
    for path in controls.values():
        open(path, "w").close()
    servers = {}
    proxy = None
    softplc = None
    rc, failures = 1, []
    try:
        for name, (options, certificate, trusting) in SERVERS.items():
            clients = ["--client-pki", os.path.join(scratch, "clients-" + name)] if trusting else []
            command = ["node", os.path.join(UA_PEER, "opcua_server.js"), *SECURE,
                       "--pki", os.path.join(scratch, "server-" + name), "--lifetime", str(SERVER_LIFETIME_S),
                       "--cert", os.path.join(certificates, certificate + ".pem"),
                       "--key", os.path.join(certificates, certificate + ".key.pem"), *options, *clients]
            servers[name] = ScriptServer(command, DRIVER, control=controls[name], cwd=UA_PEER)
        for server in servers.values():
            server.ready()
        proxy = ScriptServer([sys.executable, os.path.join(UA_PEER, "tamper_proxy.py"),
                              "--target-port", str(servers["SEC"].port), "--lifetime", str(SERVER_LIFETIME_S)],
                             DRIVER, control=controls["PROXY"]).ready()
        softplc, softplc_port = start_softplc(args.softplc, controls["softplc"])
        env = dict(os.environ, OSTREL_SOFTPLC_PORT=str(softplc_port), OSTREL_SOFTPLC_CONTROL=dos_path(controls["softplc"]),
                   OSTREL_UA_PKI=dos_path(bridge_pki), OSTREL_UA_CERTS=dos_path(certificates),
                   OSTREL_UA_PROXY_PORT=str(proxy.port), OSTREL_UA_PROXY_CONTROL=dos_path(controls["PROXY"]))
        for name, server in servers.items():
            env["OSTREL_UA_%s_PORT" % name] = str(server.port)
            env["OSTREL_UA_%s_CONTROL" % name] = dos_path(controls[name])
            env["OSTREL_UA_%s_CLIENTS" % name] = dos_path(os.path.join(scratch, "clients-" + name))
        print("node-opcua servers on 127.0.0.1:%s, the proxy on :%d, soft PLC on :%d" %
              ({name: s.port for name, s in servers.items()}, proxy.port, softplc_port), flush=True)
        rc = run_program(args, env, PROGRAM_TIMEOUT_S, DRIVER)
        if rc == 0:
            failures = peer_checks(servers, proxy)
    finally:
        stop_all([*servers.values(), *([proxy] if proxy else [])], softplc, scratch)
    return verdict(rc, failures)


if __name__ == "__main__":
    sys.exit(main())
