#!/usr/bin/env python3
"""The bridge's security building blocks against Python's cryptography.

Runs crypto_samples (given as the only argument): what it writes (our
certificate and key, signatures, OAEP ciphertexts, P_SHA256 keys, sealed
chunks) is verified here with an independent implementation, and what this
script makes (a key, signatures, ciphertexts, server certificates good and
bad) is checked by it. Exits non-zero on the first difference.
"""
import datetime
import hashlib
import hmac
import os
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

POLICY_KEY_BYTES = {  # signing key, encrypting key, IV
    "Basic256Sha256": (32, 32, 16),
    "Aes128_Sha256_RsaOaep": (32, 16, 16),
    "Aes256_Sha256_RsaPss": (32, 32, 16),
}
APPLICATION_URI = "urn:ostrel-host:Ostrel:Bridge"
SERVER_URI = "urn:peer:server"
UTC = datetime.timezone.utc

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL", what)


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def p_sha256(secret, seed, length):
    """P_SHA256 as the OPC UA security policies define it (RFC 5246's P_hash)."""
    out, a = b"", seed
    while len(out) < length:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + seed, hashlib.sha256).digest()
    return out[:length]


# RSA-PSS as Aes256_Sha256_RsaPss signs: MGF1 with SHA-256, 32 bytes of salt
# (checked: a verifier given the length refuses any other).
PSS = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)


def oaep(hash_class):
    return padding.OAEP(mgf=padding.MGF1(hash_class()), algorithm=hash_class(), label=None)


def utc_dates(cert):
    """The validity dates with their zone (Debian 12's cryptography 38 gives them naive, in UTC)."""
    if hasattr(cert, "not_valid_before_utc"):
        return cert.not_valid_before_utc, cert.not_valid_after_utc
    return cert.not_valid_before.replace(tzinfo=UTC), cert.not_valid_after.replace(tzinfo=UTC)


def check_certificate(directory):
    der = read(directory, "cert.der")
    cert = x509.load_der_x509_certificate(der)
    key = serialization.load_der_private_key(read(directory, "key.der"), password=None)
    public = cert.public_key()
    check(cert.version == x509.Version.v3, "certificate is X.509 v3")
    check(public.key_size == 2048 and public.public_numbers().e == 65537, "certificate key is RSA 2048, e=65537")
    check(key.public_key().public_numbers() == public.public_numbers(), "private key matches the certificate")
    public.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(), cert.signature_hash_algorithm)
    check(isinstance(cert.signature_hash_algorithm, hashes.SHA256), "signed with SHA256withRSA")
    check(cert.issuer == cert.subject, "self-signed: issuer is subject")
    check(cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "Ostrel bridge", "subject CN")
    check(cert.subject.get_attributes_for_oid(NameOID.ORGANIZATION_NAME)[0].value == "Ostrel", "subject O")
    check(utc_dates(cert) == (datetime.datetime(2025, 12, 25, tzinfo=UTC), datetime.datetime(2035, 12, 23, tzinfo=UTC)),
          "notBefore and notAfter (3650 days)")
    san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    check(san.get_values_for_type(x509.UniformResourceIdentifier) == [APPLICATION_URI], "SAN URI")
    check(san.get_values_for_type(x509.DNSName) == ["ostrel-host", "localhost"], "SAN DNS names")
    basic = cert.extensions.get_extension_for_class(x509.BasicConstraints)
    check(basic.critical and not basic.value.ca, "basicConstraints critical, not a CA")
    usage = cert.extensions.get_extension_for_class(x509.KeyUsage)
    check(usage.critical and usage.value.digital_signature and usage.value.content_commitment
          and usage.value.key_encipherment and usage.value.data_encipherment and usage.value.key_cert_sign
          and not usage.value.crl_sign, "keyUsage")
    extended = cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
    check(list(extended) == [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH], "extendedKeyUsage")
    ski = cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value
    check(ski == x509.SubjectKeyIdentifier.from_public_key(public), "subjectKeyIdentifier")
    aki = cert.extensions.get_extension_for_class(x509.AuthorityKeyIdentifier).value
    check(aki.key_identifier == ski.digest, "authorityKeyIdentifier names the key itself")
    check(cert.serial_number > 0 and cert.serial_number.bit_length() <= 127, "serial number positive, 16 bytes")
    facts = dict(line.split(" ", 1) for line in read(directory, "facts.txt").decode().splitlines()
                 if line.startswith("thumbprint"))
    check(facts["thumbprint"] == hashlib.sha1(der).hexdigest().upper(), "thumbprint is SHA-1 of the DER")
    return key


def check_rsa(directory, key):
    message = read(directory, "message.bin")
    public = key.public_key()
    public.verify(read(directory, "sig_pkcs1.bin"), message, padding.PKCS1v15(), hashes.SHA256())
    public.verify(read(directory, "sig_pss.bin"), message, PSS, hashes.SHA256())
    odd = serialization.load_der_private_key(read(directory, "key_2049.der"), password=None)
    check(odd.key_size == 2049, "the odd key has 2049 bits")
    signature = read(directory, "sig_pss_2049.bin")
    check(len(signature) == 257, "a 2049-bit key's PSS signature has 257 bytes")
    odd.public_key().verify(signature, message, PSS, hashes.SHA256())
    plain = read(directory, "plain.bin")
    for name, hash_class, block in (("sha1", hashes.SHA1, 214), ("sha256", hashes.SHA256, 190)):
        cipher = read(directory, "oaep_%s.bin" % name)
        check(len(cipher) == 256 * -(-len(plain) // block), "OAEP %s in %d-byte blocks" % (name, block))
        decrypted = b"".join(key.decrypt(cipher[at:at + 256], oaep(hash_class)) for at in range(0, len(cipher), 256))
        check(decrypted == plain, "OAEP %s decrypts to the plaintext" % name)


OPN_ALGORITHMS = {  # OAEP hash, signature padding
    "Basic256Sha256": (hashes.SHA1, padding.PKCS1v15()),
    "Aes128_Sha256_RsaOaep": (hashes.SHA1, padding.PKCS1v15()),
    "Aes256_Sha256_RsaPss": (hashes.SHA256, PSS),
}


def check_opn_chunks(directory, key):
    sealed = []
    for line in read(directory, "facts.txt").decode().splitlines():
        fields = line.split(" ")
        if fields[0] != "opn":
            continue
        policy, encrypted_from, body = fields[1], int(fields[2]), bytes.fromhex(fields[3])
        sealed.append(policy)
        oaep_hash, signature_padding = OPN_ALGORITHMS[policy]
        chunk = read(directory, "opn_%s.bin" % policy)
        check(int.from_bytes(chunk[4:8], "little") == len(chunk), "%s OPN chunk's MessageSize" % policy)
        encrypted = chunk[encrypted_from:]
        check(len(encrypted) % 256 == 0, "%s OPN chunk in whole RSA blocks" % policy)
        plain = chunk[:encrypted_from] + b"".join(key.decrypt(encrypted[at:at + 256], oaep(oaep_hash))
                                                 for at in range(0, len(encrypted), 256))
        block = 256 - 2 * oaep_hash.digest_size - 2
        check((len(plain) - encrypted_from) % block == 0, "%s OPN plaintext in whole OAEP blocks" % policy)
        signed, signature = plain[:-256], plain[-256:]
        key.public_key().verify(signature, signed, signature_padding, hashes.SHA256())
        count = signed[-1]
        check(signed[-1 - count:] == bytes([count]) * (count + 1), "%s OPN chunk's padding" % policy)
        check(signed[encrypted_from:-1 - count] == body, "%s OPN chunk's body" % policy)
    check(sorted(sealed) == sorted(OPN_ALGORITHMS), "OPN chunks of every policy")


def check_keys_and_chunks(directory):
    lines = [line.split(" ") for line in read(directory, "facts.txt").decode().splitlines()]
    facts = {fields[0]: fields[1:] for fields in lines if fields[0] in ("client_nonce", "server_nonce")}
    client_nonce, server_nonce = (bytes.fromhex(facts[name][0]) for name in ("client_nonce", "server_nonce"))
    derived = {}
    for fields in lines:
        if fields[0] != "keys":
            continue
        policy, side = fields[1], fields[2]
        sizes = POLICY_KEY_BYTES[policy]
        secret, seed = (server_nonce, client_nonce) if side == "client" else (client_nonce, server_nonce)
        stream = p_sha256(secret, seed, sum(sizes))
        expected = [stream[:sizes[0]], stream[sizes[0]:sizes[0] + sizes[1]], stream[sizes[0] + sizes[1]:]]
        check([bytes.fromhex(h) for h in fields[3:6]] == expected, "P_SHA256 keys of %s, %s" % (policy, side))
        derived[(policy, side)] = expected
    check(len(derived) == 6, "keys of three policies, both sides")
    for fields in lines:
        if fields[0] != "chunk":
            continue
        policy, encrypted_from, body = fields[1], int(fields[2]), bytes.fromhex(fields[3])
        signing, encrypting, iv = derived[(policy, "client")]
        chunk = read(directory, "chunk_%s.bin" % policy)
        check(int.from_bytes(chunk[4:8], "little") == len(chunk), "%s chunk's MessageSize" % policy)
        decryptor = Cipher(algorithms.AES(encrypting), modes.CBC(iv)).decryptor()
        plain = chunk[:encrypted_from] + decryptor.update(chunk[encrypted_from:]) + decryptor.finalize()
        signed, signature = plain[:-32], plain[-32:]
        check(hmac.new(signing, signed, hashlib.sha256).digest() == signature, "%s chunk's HMAC" % policy)
        count = signed[-1]
        check(signed[-1 - count:] == bytes([count]) * (count + 1), "%s chunk's padding bytes" % policy)
        check(signed[encrypted_from:-1 - count] == body, "%s chunk's body" % policy)
        check((len(plain) - encrypted_from) % 16 == 0, "%s chunk in whole AES blocks" % policy)


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def certificate(subject_key, common, issuer_key=None, issuer=None, uri=SERVER_URI, ca=False,
                not_before=datetime.datetime(2025, 1, 1, tzinfo=UTC), days=3650, extra=None, encipherment=True):
    builder = (x509.CertificateBuilder().subject_name(name(common)).issuer_name(issuer or name(common))
               .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_before + datetime.timedelta(days=days))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(True, True, encipherment, encipherment, False, ca, ca, False, False),
                              critical=True))
    names = [x509.DNSName("peer")] + ([x509.UniformResourceIdentifier(uri)] if uri else [])
    builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    if extra:
        builder = builder.add_extension(extra, critical=True)
    return builder.sign(issuer_key or subject_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)


def make_trust_cases(directory, own_key_der):
    now = int(datetime.datetime(2026, 6, 1, tzinfo=UTC).timestamp())
    server_key = rsa.generate_private_key(65537, 2048)
    ca_key = rsa.generate_private_key(65537, 2048)
    other_key = rsa.generate_private_key(65537, 2048)
    small_key = rsa.generate_private_key(65537, 1024)
    ca = certificate(ca_key, "Plant CA", ca=True)
    not_ca = certificate(other_key, "Not a CA")
    files = {
        "server.der": certificate(server_key, "Server"),
        "ca.der": ca,
        "not_ca.der": not_ca,
        "issued.der": certificate(server_key, "Issued", ca_key, name("Plant CA")),
        "forged.der": certificate(server_key, "Forged", other_key, name("Plant CA")),
        "issued_by_not_ca.der": certificate(server_key, "Issued", other_key, name("Not a CA")),
        "expired.der": certificate(server_key, "Server", not_before=datetime.datetime(2020, 1, 1, tzinfo=UTC), days=365),
        "future.der": certificate(server_key, "Server", not_before=datetime.datetime(2027, 1, 1, tzinfo=UTC)),
        "no_uri.der": certificate(server_key, "Server", uri=None),
        "small.der": certificate(small_key, "Server"),
        "ec.der": certificate(ec.generate_private_key(ec.SECP256R1()), "Server"),
        "critical.der": certificate(server_key, "Server", extra=x509.UnrecognizedExtension(
            x509.ObjectIdentifier("1.3.6.1.4.1.99999.1"), b"\x05\x00")),
        "sign_only.der": certificate(server_key, "Server", encipherment=False),
        "eku_server.der": certificate(server_key, "Server", extra=x509.ExtendedKeyUsage(
            [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH])),
        "eku_client.der": certificate(server_key, "Server", extra=x509.ExtendedKeyUsage(
            [ExtendedKeyUsageOID.CLIENT_AUTH])),
        "eku_issued.der": certificate(server_key, "Issued", ca_key, name("Plant CA"), extra=x509.ExtendedKeyUsage(
            [ExtendedKeyUsageOID.SERVER_AUTH])),
        "garbage.der": os.urandom(300),
        "truncated.der": certificate(server_key, "Server")[:200],
    }
    for file, der in files.items():
        with open(os.path.join(directory, file), "wb") as f:
            f.write(der)
    cases = [  # name, server, trusted, endpoint URI, expected fault
        ("self_signed_trusted", "server.der", "server.der", SERVER_URI, "None"),
        ("self_signed_among_others", "server.der", "ca.der,not_ca.der,garbage.der,server.der", SERVER_URI, "None"),
        ("self_signed_untrusted", "server.der", "-", SERVER_URI, "NotTrusted"),
        ("other_certificate_trusted", "server.der", "not_ca.der", SERVER_URI, "NotTrusted"),
        ("issued_by_trusted_ca", "issued.der", "ca.der", SERVER_URI, "None"),
        ("issued_by_ca_not_trusted", "issued.der", "not_ca.der", SERVER_URI, "NotTrusted"),
        ("forged_issuer", "forged.der", "ca.der", SERVER_URI, "NotTrusted"),
        ("issued_by_trusted_non_ca", "issued_by_not_ca.der", "not_ca.der", SERVER_URI, "NotTrusted"),
        ("expired", "expired.der", "expired.der", SERVER_URI, "OutsideValidity"),
        ("not_yet_valid", "future.der", "future.der", SERVER_URI, "OutsideValidity"),
        ("uri_mismatch", "server.der", "server.der", "urn:someone:else", "UriMismatch"),
        ("uri_missing", "no_uri.der", "no_uri.der", SERVER_URI, "UriMissing"),
        ("key_1024_bits", "small.der", "small.der", SERVER_URI, "KeyTooSmall"),
        ("ec_key", "ec.der", "ec.der", SERVER_URI, "NotRsa"),
        ("unknown_critical_extension", "critical.der", "critical.der", SERVER_URI, "UnknownCriticalExtension"),
        ("no_key_encipherment", "sign_only.der", "sign_only.der", SERVER_URI, "KeyUsage"),
        ("critical_eku_server_auth", "eku_server.der", "eku_server.der", SERVER_URI, "None"),
        ("critical_eku_untrusted", "eku_server.der", "-", SERVER_URI, "NotTrusted"),
        ("critical_eku_client_only", "eku_client.der", "eku_client.der", SERVER_URI, "ExtendedKeyUsage"),
        ("critical_eku_issued_by_ca", "eku_issued.der", "ca.der", SERVER_URI, "UnknownCriticalExtension"),
        ("garbage", "garbage.der", "garbage.der", SERVER_URI, "Unreadable"),
        ("truncated", "truncated.der", "server.der", SERVER_URI, "Unreadable"),
        ("our_own_certificate", "cert.der", "cert.der", APPLICATION_URI, "None"),
    ]
    with open(os.path.join(directory, "trust_cases.txt"), "w") as f:
        for case, server, trusted, uri, _ in cases:
            f.write("%s %s %s %d %s Basic256Sha256\n" % (case, server, trusted, now, uri))
    return {case: expected for case, _, _, _, expected in cases}


def make_rsa_samples(directory):
    key = rsa.generate_private_key(65537, 2048)
    with open(os.path.join(directory, "py_key.der"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    message = read(directory, "message.bin")
    plain = read(directory, "plain.bin")
    odd_key = rsa.generate_private_key(65537, 2049)
    outputs = {
        "py_cert.der": certificate(key, "Python"),
        "py_sig_pkcs1.bin": key.sign(message, padding.PKCS1v15(), hashes.SHA256()),
        "py_sig_pss.bin": key.sign(message, PSS, hashes.SHA256()),
        "py_cert_2049.der": certificate(odd_key, "Python 2049"),
        "py_sig_pss_2049.bin": odd_key.sign(message, PSS, hashes.SHA256()),
        "py_oaep_sha1.bin": b"".join(key.public_key().encrypt(plain[at:at + 214], oaep(hashes.SHA1))
                                     for at in range(0, len(plain), 214)),
        "py_oaep_sha256.bin": b"".join(key.public_key().encrypt(plain[at:at + 190], oaep(hashes.SHA256))
                                       for at in range(0, len(plain), 190)),
    }
    for file, data in outputs.items():
        with open(os.path.join(directory, file), "wb") as f:
            f.write(data)


def main():
    samples = sys.argv[1]
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([samples, "write", directory], check=True)
        own_key = check_certificate(directory)
        check_rsa(directory, own_key)
        check_keys_and_chunks(directory)
        check_opn_chunks(directory, own_key)
        make_rsa_samples(directory)
        expected = make_trust_cases(directory, read(directory, "key.der"))
        run = subprocess.run([samples, "check", directory], capture_output=True, text=True)
        output = run.stdout
        check(run.returncode == 0, "crypto_samples check ran (exit %d: %s)" % (run.returncode, run.stderr.strip()))
        print(output, end="")
        lines = output.splitlines()
        check("key_bits 2048" in lines, "our decoder reads Python's PKCS#8 key")
        for kind, what in (("pkcs1", "PKCS#1 v1.5"), ("pss", "PSS"), ("pss_2049", "2049-bit key's PSS")):
            check("verify %s no fault altered the signature does not match the signed data" % kind in lines,
                  "we verify Python's %s signature and refuse it over altered data" % what)
        for hash_name in ("sha1", "sha256"):
            check("decrypt %s no fault same" % hash_name in lines, "we decrypt Python's OAEP %s blocks" % hash_name)
        verdicts = {line.split(" ")[1]: line.split(" ")[2] for line in lines if line.startswith("trust ")}
        for case, fault in expected.items():
            check(verdicts.get(case) == fault, "trust case %s: %s, expected %s" % (case, verdicts.get(case), fault))
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
