#!/usr/bin/env python3
"""Writes a strong-name key pair (.snk) for signing Morvex.dll.

The .snk format is the CryptoAPI PRIVATEKEYBLOB that mcs -keyfile: reads:
a BLOBHEADER, an RSAPUBKEY with the magic "RSA2", then the modulus, the two
primes, the two CRT exponents, the CRT coefficient and the private exponent,
each little-endian and of a fixed width derived from the key size.

The RSA key comes from `openssl genrsa`, or from an existing PEM file
(PKCS#1 "RSA PRIVATE KEY" or PKCS#8 "PRIVATE KEY") given with --pem.

    make_snk.py [--openssl PATH] [--bits 1024] OUT.snk
    make_snk.py --pem KEY.pem OUT.snk
"""

import argparse
import base64
import os
import re
import struct
import subprocess
import sys
import tempfile

PRIVATEKEYBLOB = 0x07
CUR_BLOB_VERSION = 0x02
CALG_RSA_SIGN = 0x00002400
RSA2 = 0x32415352  # "RSA2", little-endian

RSA_OID = bytes.fromhex("2a864886f70d010101")  # 1.2.840.113549.1.1.1


class KeyFormatError(Exception):
    pass


def read_der(data, pos):
    """Returns (tag, content, next position) of the DER element at pos."""
    if pos + 2 > len(data):
        raise KeyFormatError("truncated DER element")
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise KeyFormatError("bad DER length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    end = pos + length
    if end > len(data):
        raise KeyFormatError("truncated DER element")
    return tag, data[pos:end], end


def read_sequence(data):
    """The elements (tag, content) of a DER SEQUENCE's content."""
    items = []
    pos = 0
    while pos < len(data):
        tag, content, pos = read_der(data, pos)
        items.append((tag, content))
    return items


def rsa_numbers_from_pkcs1(der):
    tag, content, _ = read_der(der, 0)
    if tag != 0x30:
        raise KeyFormatError("RSAPrivateKey is not a SEQUENCE")
    items = read_sequence(content)
    if len(items) < 9 or any(t != 0x02 for t, _ in items[:9]):
        raise KeyFormatError("RSAPrivateKey needs nine INTEGERs")
    version, n, e, d, p, q, dp, dq, qinv = (int.from_bytes(c, "big") for _, c in items[:9])
    if version != 0:
        raise KeyFormatError("only two-prime RSA keys are supported")
    return n, e, d, p, q, dp, dq, qinv


def rsa_numbers_from_pkcs8(der):
    tag, content, _ = read_der(der, 0)
    if tag != 0x30:
        raise KeyFormatError("PrivateKeyInfo is not a SEQUENCE")
    items = read_sequence(content)
    if len(items) < 3 or items[1][0] != 0x30 or items[2][0] != 0x04:
        raise KeyFormatError("malformed PrivateKeyInfo")
    algorithm = read_sequence(items[1][1])
    if not algorithm or algorithm[0] != (0x06, RSA_OID):
        raise KeyFormatError("not an RSA key")
    return rsa_numbers_from_pkcs1(items[2][1])


def rsa_numbers_from_pem(text):
    match = re.search(r"-----BEGIN (RSA )?PRIVATE KEY-----(.*?)-----END \1?PRIVATE KEY-----",
                      text, re.S)
    if not match:
        raise KeyFormatError("no unencrypted RSA private key in the PEM text")
    der = base64.b64decode("".join(match.group(2).split()))
    if match.group(1):
        return rsa_numbers_from_pkcs1(der)
    return rsa_numbers_from_pkcs8(der)


def le(value, width):
    return value.to_bytes(width, "little")


def snk_blob(n, e, d, p, q, dp, dq, qinv):
    bits = n.bit_length()
    if bits % 16:
        raise KeyFormatError("key size %d is not a multiple of 16 bits" % bits)
    if p * q != n or (d * e) % ((p - 1) * (q - 1) // gcd(p - 1, q - 1)) != 1:
        raise KeyFormatError("inconsistent RSA key")
    if e >= 1 << 32:
        raise KeyFormatError("public exponent does not fit in 32 bits")
    full, half = bits // 8, bits // 16
    header = struct.pack("<BBHI", PRIVATEKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_SIGN)
    rsapubkey = struct.pack("<III", RSA2, bits, e)
    return (header + rsapubkey + le(n, full) + le(p, half) + le(q, half)
            + le(dp, half) + le(dq, half) + le(qinv, half) + le(d, full))


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".snk-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, 0o600)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description="Write a strong-name key pair (.snk).")
    parser.add_argument("output", help="the .snk file to write")
    parser.add_argument("--pem", help="convert this PEM private key instead of generating one")
    parser.add_argument("--openssl", default="openssl", help="the openssl program")
    parser.add_argument("--bits", type=int, default=1024, help="key size for a new key")
    args = parser.parse_args(argv)

    try:
        if args.pem:
            with open(args.pem, "r", encoding="ascii") as f:
                pem = f.read()
        else:
            pem = subprocess.run([args.openssl, "genrsa", str(args.bits)], check=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 universal_newlines=True).stdout
        blob = snk_blob(*rsa_numbers_from_pem(pem))
    except (OSError, subprocess.CalledProcessError, KeyFormatError, ValueError) as error:
        print("make_snk.py: %s" % error, file=sys.stderr)
        return 1
    write_atomically(args.output, blob)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
