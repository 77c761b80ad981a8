#!/usr/bin/env python3
"""Makes the test certificates and keys in fixtures/ (committed; run again only
to replace them), with Debian's python3-cryptography:

    make_test_certificates.py [FOLDER] [--eku-only]

- rsa1024, rsa2048, rsa4096: a self-signed server certificate (.der) as an
  OPC UA server has one (its application URI in the subject alternative name)
  and its private key (.key.der, PKCS#1), for the tests to decrypt with;
- rsa1016: a certificate whose key is just below 1024 bits;
- ec256: a certificate with an EC (P-256) key, no RSA at all;
- rsa2048.pss_sha256.sig: an RSA-PSS signature (SHA-256, MGF1 with SHA-256,
  32 bytes of salt) by rsa2048's key over PSS_KNOWN_ANSWER_MESSAGE, a known
  answer for the bridge's PSS check.
- eku_*: server certificates whose extendedKeyUsage is critical, as
  node-opcua and other OPC UA stacks write them (--eku-only writes just
  these, leaving the others as they are): eku_server (serverAuth and
  clientAuth), eku_client_only (clientAuth), eku_other_critical (serverAuth,
  and another critical extension no one knows), eku_issued (issued by the CA
  eku_ca).
Not made here: nodeopcua_default.der, the self-signed certificate node-opcua
made for itself on a first start of tests/opcuapeer/opcua_server.js (its
PKI folder's own/certs/certificate.pem as DER; valid from 2026-12-26), as a
server in the field has one.
The keys are test keys: they protect nothing.
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def certificate(key, name):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    start = datetime.datetime(2026, 1, 1)
    return (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=3650))
            .add_extension(x509.SubjectAlternativeName(
                [x509.UniformResourceIdentifier("urn:ostrel:test:" + name)]), critical=False)
            .sign(key, hashes.SHA256()))

PSS_KNOWN_ANSWER_MESSAGE = b"Aes256_Sha256_RsaPss known answer"


def write(folder, name, key, with_key):
    der = certificate(key, name).public_bytes(serialization.Encoding.DER)
    with open(os.path.join(folder, name + ".der"), "wb") as out:
        out.write(der)
    if with_key:
        with open(os.path.join(folder, name + ".key.der"), "wb") as out:
            out.write(key.private_bytes(serialization.Encoding.DER,
                                        serialization.PrivateFormat.TraditionalOpenSSL,
                                        serialization.NoEncryption()))


def usage_certificate(key, name, purposes, issuer_key=None, issuer=None, ca=False, unknown_critical=False):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    start = datetime.datetime(2026, 1, 1)
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(issuer or subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=3650))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(not ca, not ca, not ca, not ca, False, ca, ca, False, False),
                              critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
               .add_extension(x509.SubjectAlternativeName(
                   [x509.UniformResourceIdentifier("urn:ostrel:test:" + name), x509.DNSName("peer")]),
                   critical=False))
    if purposes:
        builder = builder.add_extension(x509.ExtendedKeyUsage(purposes), critical=True)
    if unknown_critical:
        builder = builder.add_extension(x509.UnrecognizedExtension(
            x509.ObjectIdentifier("1.3.6.1.4.1.99999.1"), b"\x05\x00"), critical=True)
    return builder.sign(issuer_key or key, hashes.SHA256())


def write_usage_certificates(folder):
    both = [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]
    key = rsa.generate_private_key(65537, 2048)
    ca_key = rsa.generate_private_key(65537, 2048)
    ca = usage_certificate(ca_key, "eku_ca", None, ca=True)
    certificates = {
        "eku_server": usage_certificate(key, "eku_server", both),
        "eku_client_only": usage_certificate(key, "eku_client_only", [ExtendedKeyUsageOID.CLIENT_AUTH]),
        "eku_other_critical": usage_certificate(key, "eku_other_critical", both, unknown_critical=True),
        "eku_ca": ca,
        "eku_issued": usage_certificate(key, "eku_issued", both, ca_key, ca.subject),
    }
    for name, cert in certificates.items():
        with open(os.path.join(folder, name + ".der"), "wb") as out:
            out.write(cert.public_bytes(serialization.Encoding.DER))


def main():
    arguments = [a for a in sys.argv[1:] if a != "--eku-only"]
    folder = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    os.makedirs(folder, exist_ok=True)
    write_usage_certificates(folder)
    if "--eku-only" in sys.argv[1:]:
        return
    for bits in (1024, 2048, 4096):
        key = rsa.generate_private_key(65537, bits)
        write(folder, "rsa%d" % bits, key, True)
        if bits == 2048:
            pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
            with open(os.path.join(folder, "rsa2048.pss_sha256.sig"), "wb") as out:
                out.write(key.sign(PSS_KNOWN_ANSWER_MESSAGE, pss, hashes.SHA256()))
    write(folder, "rsa1016", rsa.generate_private_key(65537, 1016), False)
    write(folder, "ec256", ec.generate_private_key(ec.SECP256R1()), False)


if __name__ == "__main__":
    main()
