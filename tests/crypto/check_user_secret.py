#!/usr/bin/env python3
"""The user token's secret as another implementation reads it: for every
security policy and test key, user_secret_tool encrypts a password, and
python3-cryptography decrypts each RSA block with the private key and must
find the length (4 bytes, little end first), the password and the nonce.
Then the faults: a key below 1024 bits, an EC key, a cut certificate, no
random numbers, a policy with no encryption BearSSL offers.

    check_user_secret.py USER_SECRET_TOOL FIXTURES_DIR
"""
import os
import struct
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

POLICY = "http://opcfoundation.org/UA/SecurityPolicy#"
OAEP_SHA1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep"
OAEP_SHA256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"
# Each policy that encrypts the secret, with the token's algorithm URI and OAEP's hash.
ENCRYPTING = [("Basic256", OAEP_SHA1, hashes.SHA1), ("Basic256Sha256", OAEP_SHA1, hashes.SHA1),
              ("Aes128_Sha256_RsaOaep", OAEP_SHA1, hashes.SHA1),
              ("Aes256_Sha256_RsaPss", OAEP_SHA256, hashes.SHA256)]
# Empty, UTF-8 beyond ASCII, and long enough for several blocks under every key.
PASSWORDS = ["", "secret", "p\u00e4ssw\u00f6rd\u20ac", "x" * 1500]
NONCE = bytes(range(32))

tool, fixtures = sys.argv[1], sys.argv[2]
failures = 0


def check(ok, what):
    global failures
    print(("PASS: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1


def run(policy, certificate, password, nonce=NONCE, no_random=False):
    args = [tool] + (["--no-random"] if no_random else []) + [policy, certificate, password, nonce.hex()]
    # Arguments go as the bytes of UTF-8, as a user's password would.
    out = subprocess.run(args, capture_output=True, check=False)
    lines = out.stdout.decode().split("\n")
    return out.returncode, lines[0], lines[1], bytes.fromhex(lines[2])


def fixture(name):
    return os.path.join(fixtures, name)


for bits in (1024, 2048, 4096):
    with open(fixture("rsa%d.key.der" % bits), "rb") as f:
        key = serialization.load_der_private_key(f.read(), password=None)
    block = bits // 8
    for name, uri, hash_class in ENCRYPTING:
        oaep = padding.OAEP(mgf=padding.MGF1(algorithm=hash_class()), algorithm=hash_class(), label=None)
        for password in PASSWORDS:
            what = "%s, %d-bit key, password of %d characters" % (name, bits, len(password))
            rc, fault, algorithm, cipher = run(POLICY + name, fixture("rsa%d.der" % bits), password)
            if rc != 0 or fault != "None":
                check(False, "%s: exit %d, %s" % (what, rc, fault))
                continue
            check(algorithm == uri, "%s: algorithm %s" % (what, algorithm))
            plain_per_block = block - 2 * hash_class.digest_size - 2
            secret = password.encode("utf-8") + NONCE
            expected = struct.pack("<I", len(secret)) + secret
            blocks = -(-len(expected) // plain_per_block)
            check(len(cipher) == blocks * block, "%s: %d blocks of %d bytes" % (what, blocks, block))
            try:
                plain = b"".join(key.decrypt(cipher[i:i + block], oaep) for i in range(0, len(cipher), block))
            except ValueError as e:
                check(False, "%s: does not decrypt (%s)" % (what, e))
                continue
            check(plain == expected, "%s: decrypts to length, password and nonce" % what)
    # OAEP is randomized: the same secret twice is never the same bytes.
    first = run(POLICY + "Basic256Sha256", fixture("rsa%d.der" % bits), "secret")[3]
    second = run(POLICY + "Basic256Sha256", fixture("rsa%d.der" % bits), "secret")[3]
    check(first != second, "%d-bit key: two encryptions of one secret differ" % bits)

rc, fault, algorithm, plain = run(POLICY + "None", fixture("rsa2048.der"), "secret")
check((rc, fault, algorithm, plain) == (0, "None", "", b"secret"), "None: the password as it is, no algorithm")

cut = os.path.join(os.environ.get("TMPDIR", "/tmp"), "user-secret-cut-%d.der" % os.getpid())
with open(fixture("rsa2048.der"), "rb") as f, open(cut, "wb") as out:
    out.write(f.read()[:300])
FAULTS = [(POLICY + "Basic256Sha256", fixture("rsa1016.der"), False, "KeyTooSmall"),
          (POLICY + "Basic256Sha256", fixture("rsa1024.der"), True, "NoRandom"),
          (POLICY + "Aes256_Sha256_RsaPss", fixture("ec256.der"), False, "NotRsa"),
          (POLICY + "Basic256Sha256", cut, False, "BadCertificate"),
          (POLICY + "Basic256Sha256", fixture("rsa2048.key.der"), False, "BadCertificate"),
          (POLICY + "Basic128Rsa15", fixture("rsa2048.der"), False, "UnknownPolicy"),
          ("", fixture("rsa2048.der"), False, "UnknownPolicy")]
for policy, certificate, no_random, expected in FAULTS:
    rc, fault, algorithm, cipher = run(policy, certificate, "secret", no_random=no_random)
    check(rc == 2 and fault == expected and not cipher and not algorithm,
          "%s with %s%s: %s (got %s)" % (policy or "no policy", os.path.basename(certificate),
                                         ", no random" if no_random else "", expected, fault))
os.remove(cut)

print("check_user_secret: %d failure(s)" % failures)
sys.exit(1 if failures else 0)
