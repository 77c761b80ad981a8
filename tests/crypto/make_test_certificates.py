#!/usr/bin/env python3
"""Makes the test certificates and keys in fixtures/ (committed; run again only
to replace them), with Debian's python3-cryptography:

    make_test_certificates.py [FOLDER]

- rsa1024, rsa2048, rsa4096: a self-signed server certificate (.der) as an
  OPC UA server has one (its application URI in the subject alternative name)
  and its private key (.key.der, PKCS#1), for the tests to decrypt with;
- rsa1016: a certificate whose key is just below 1024 bits;
- ec256: a certificate with an EC (P-256) key, no RSA at all;
- rsa2048.pss_sha256.sig: an RSA-PSS signature (SHA-256, MGF1 with SHA-256,
  32 bytes of salt) by rsa2048's key over PSS_KNOWN_ANSWER_MESSAGE, a known
  answer for the bridge's PSS check.
The keys are test keys: they protect nothing.
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID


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


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    os.makedirs(folder, exist_ok=True)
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
