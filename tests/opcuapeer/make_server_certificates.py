#!/usr/bin/env python3
"""Server certificates for the OPC UA security tests, made at run time with
python3-cryptography into a scratch folder (nothing of it is kept):

  good      valid now, its ApplicationUri the server's (urn:ostrel:opcuapeer)
  expired   the same URI, its validity ended yesterday
  mismatch  valid now, but naming another application's URI

each as NAME.pem and NAME.der (the certificate) and NAME.key.pem (its
RSA 2048 key, unencrypted, PKCS#8), the form opcua_server.js --cert/--key
take. Self-signed, with the key usages and extended key usages an OPC UA
application instance certificate carries.

  make_server_certificates.py FOLDER
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SERVER_URI = "urn:ostrel:opcuapeer"  # opcua_server.js's ApplicationUri
OTHER_URI = "urn:ostrel:someone-else"
KEY_BITS = 2048
DAY = datetime.timedelta(days=1)
VALID_DAYS = 365


def certificate(name, uri, not_before, not_after):
    key = rsa.generate_private_key(public_exponent=65537, key_size=KEY_BITS)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "opcuapeer " + name),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ostrel tests")])
    public = key.public_key()
    builder = (x509.CertificateBuilder()
               .subject_name(subject).issuer_name(subject)
               .public_key(public)
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.SubjectAlternativeName([x509.UniformResourceIdentifier(uri),
                                                           x509.DNSName("localhost")]), critical=False)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=True, key_encipherment=True,
                                            data_encipherment=True, key_agreement=False, key_cert_sign=True,
                                            crl_sign=False, encipher_only=False, decipher_only=False),
                              critical=True)
               # critical, as node-opcua marks it in the certificates it makes for itself
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH,
                                                     ExtendedKeyUsageOID.CLIENT_AUTH]), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(public), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(public), critical=False))
    return builder.sign(key, hashes.SHA256()), key


def write(folder, name, cert, key):
    with open(os.path.join(folder, name + ".pem"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, name + ".der"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.DER))
    with open(os.path.join(folder, name + ".key.pem"), "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    made = {
        "good": (SERVER_URI, now - DAY, now + VALID_DAYS * DAY),
        "expired": (SERVER_URI, now - VALID_DAYS * DAY, now - DAY),
        "mismatch": (OTHER_URI, now - DAY, now + VALID_DAYS * DAY),
    }
    for name, (uri, not_before, not_after) in made.items():
        write(folder, name, *certificate(name, uri, not_before, not_after))
    return 0


if __name__ == "__main__":
    sys.exit(main())
