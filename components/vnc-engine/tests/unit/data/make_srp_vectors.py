#!/usr/bin/env python3
"""Known answers of the Apple SRP sign-in and of the encrypted records, computed apart from the
engine: hashlib, pow and the cryptography package only. Every random byte the client draws comes
from one fixed stream, in the order the client draws it.

  make_srp_vectors.py            writes srp_vectors.txt beside this script
  make_srp_vectors.py --check    exits non-zero when the checked-in file differs
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))

# RFC 5054, appendix A.
GROUPS = {
    2048: (int(
        "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
        "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
        "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
        "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
        "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F5475"
        "9B65E372FCD68EF20FA7111F9E4AFF73", 16), 2),
}
# The 3072- and 4096-bit groups of RFC 5054 are 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) pi) + c).
def _modp(bits, offset):
    from decimal import Decimal, getcontext
    getcontext().prec = bits // 3 + 50
    # pi by Machin's formula, to enough digits for 2^(bits-130) * pi
    def arctan_inv(x):
        total, term, n, sign = Decimal(0), Decimal(1) / x, 1, 1
        x2 = x * x
        while term > Decimal(10) ** (-(getcontext().prec)):
            total += sign * term / n
            term /= x2
            n += 2
            sign = -sign
        return total
    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    return 2 ** bits - 2 ** (bits - 64) - 1 + 2 ** 64 * (int(Decimal(2) ** (bits - 130) * pi) + offset)
GROUPS[3072] = (_modp(3072, 1690314), 5)
GROUPS[4096] = (_modp(4096, 240904), 5)


def H(*parts):
    return hashlib.sha512(b"".join(parts)).digest()


def be(value, length):
    return value.to_bytes(length, "big")


def minimal(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


class Stream:
    """The fixed random bytes, handed out in order and recorded."""

    def __init__(self, seed):
        self.seed = seed
        self.counter = 0
        self.drawn = bytearray()

    def raw(self, n):
        out = bytearray()
        while len(out) < n:
            out += hashlib.sha256(self.seed + be(self.counter, 4)).digest()
            self.counter += 1
        return bytes(out[:n])

    def take(self, data):
        self.drawn += data
        return data


def identity_case(stream, key, account):
    numbers = key.public_key().public_numbers()
    n, e = numbers.n, numbers.e
    k = (n.bit_length() + 7) // 8
    nonce = stream.take(stream.raw(16))
    identity = be(len(account), 4) + account + b"\x00\x00\x10" + nonce
    m = be(len(identity), 4) + identity
    ps = bytearray(stream.raw(k - len(m) - 3))
    # At least two zero bytes; each zero is redrawn in place, first to another zero, then to a
    # non-zero byte.
    ps[3] = 0
    ps[40] = 0
    stream.take(bytes(ps))
    for at in [i for i, b in enumerate(ps) if b == 0]:
        stream.take(b"\x00")
        ps[at] = stream.take(b"\x5a")[0]
    em = b"\x00\x02" + bytes(ps) + b"\x00" + m
    return be(pow(int.from_bytes(em, "big"), e, n), k)


def password_secret(password, salt, iterations):
    dk = hashlib.pbkdf2_hmac("sha512", password, salt, iterations, 128)
    return H(salt, H(b":", dk))


def srp_case(stream, bits, password, salt, iterations, host_private):
    N, g = GROUPS[bits]
    width = (N.bit_length() + 7) // 8
    pad = lambda v: be(v, width)
    x = int.from_bytes(password_secret(password, salt, iterations), "big")
    k = int.from_bytes(H(pad(N), pad(g)), "big")
    v = pow(g, x, N)
    B = (k * v + pow(g, host_private, N)) % N
    a = int.from_bytes(stream.take(stream.raw(32)), "big")
    iv = stream.take(stream.raw(16))
    A = pow(g, a, N)
    u = int.from_bytes(H(pad(A), pad(B)), "big")
    S = pow((B - k * pow(g, x, N)) % N, u * x + a, N)
    K = H(pad(S))
    hn, hg = H(pad(N)), H(pad(g))
    M1 = H(bytes(p ^ q for p, q in zip(hn, hg)), H(), salt, pad(A), pad(B), K)
    M2 = H(pad(A), M1, K)
    # The host's view agrees: S = (A * v^u)^b.
    assert S == pow(A * pow(v, u, N), host_private, N)
    wrapping = hashlib.sha256(K).digest()[:16]
    return dict(N=minimal(N), g=minimal(g), salt=salt, B=minimal(B), iterations=be(iterations, 8), A=minimal(A),
                u=be(u, 64), k=be(k, 64), S=pad(S), K=K, M1=M1, M2=M2, iv=iv, wrapping=wrapping)


def aes_ecb(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def seal(key, chain, sequence, payload, stream):
    p = len(payload)
    length = (p + 22 + 15) // 16 * 16
    padding = stream.take(stream.raw(length - 22 - p))
    body = be(p, 2) + payload + padding
    plain = body + hashlib.sha1(be(sequence, 4) + body).digest()
    enc = Cipher(algorithms.AES(key), modes.CBC(chain)).encryptor()
    cipher = enc.update(plain) + enc.finalize()
    return be(length, 2) + cipher, cipher[-16:]


def build():
    lines = ["# Generated by make_srp_vectors.py; do not edit."]
    def put(name, **fields):
        lines.append(name + "".join(f" {k}={v.hex()}" for k, v in fields.items()))

    with open(os.path.join(HERE, "srp_host_key.pem"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    der = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)

    stream = Stream(b"identity")
    ciphertext = identity_case(stream, key, b"bob")
    put("identity", key=der, account=b"bob", random=bytes(stream.drawn), ciphertext=ciphertext)

    for iterations in (1, 1000, 100000):
        salt = hashlib.sha256(b"salt" + be(iterations, 4)).digest()[:16]
        put("x", password=b"hunter2", salt=salt, iterations=be(iterations, 8),
            x=password_secret(b"hunter2", salt, iterations))

    wrapping = None
    for bits in (2048, 3072, 4096):
        stream = Stream(b"srp" + be(bits, 2))
        salt = hashlib.sha256(b"srp salt" + be(bits, 2)).digest()[:16]
        host_private = int.from_bytes(hashlib.sha256(b"host" + be(bits, 2)).digest(), "big")
        case = srp_case(stream, bits, b"hunter2", salt, 1000, host_private)
        put("srp", password=b"hunter2", random=bytes(stream.drawn), **case)
        wrapping = wrapping or case["wrapping"]

    # A rekey under the 2048-bit case's wrapping key, then records sealed with its K and V.
    stream = Stream(b"records")
    record_key, chain = stream.raw(16), stream.raw(16)
    wrapped = aes_ecb(wrapping, record_key, True) + aes_ecb(wrapping, chain, True)
    stream = Stream(b"record padding")
    sealed = []
    for sequence, payload in enumerate([b"", bytes(range(10)), bytes(range(256)) * 4, b"\xa5" * 32768]):
        record, chain = seal(record_key, chain, sequence, payload, stream)
        sealed.append((payload, record))
    put("rekey", wrapping=wrapping, wrapped=wrapped, random=bytes(stream.drawn))
    for payload, record in sealed:
        put("record", payload=payload, record=record)
    return "\n".join(lines) + "\n"


def main():
    path = os.path.join(HERE, "srp_vectors.txt")
    text = build()
    if "--check" in sys.argv[1:]:
        with open(path) as f:
            if f.read() != text:
                print("srp_vectors.txt differs from what make_srp_vectors.py computes", file=sys.stderr)
                return 1
        print("srp_vectors.txt matches")
        return 0
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
