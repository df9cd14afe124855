import os
import subprocess
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sip_round(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & MASK
    v1 = rotl(v1, 13) ^ v0
    v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK
    v3 = rotl(v3, 16) ^ v2
    v0 = (v0 + v3) & MASK
    v3 = rotl(v3, 21) ^ v0
    v2 = (v2 + v1) & MASK
    v1 = rotl(v1, 17) ^ v2
    v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]


def siphash(data, k0, k1, c, d):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    whole = len(data) // 8 * 8
    blocks = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    blocks.append(int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56))
    for m in blocks:
        v[3] ^= m
        for _ in range(c):
            v = sip_round(v)
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d):
        v = sip_round(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def builtin_siphash13(data):
    out = subprocess.run(
        [sys.executable, "-c", "import sys; print(hash(bytes.fromhex(sys.argv[1])) & ((1 << 64) - 1))", data.hex()],
        env=dict(os.environ, PYTHONHASHSEED="0"), capture_output=True, text=True, check=True)
    return int(out.stdout)


key = bytes(range(16))
k0 = int.from_bytes(key[:8], "little")
k1 = int.from_bytes(key[8:], "little")
paper_24 = {0: 0x726FDB47DD0E0E31, 1: 0x74F839C593DC67FD, 7: 0xAB0200F58B01D137, 8: 0x93F5F5799A932462,
            15: 0xA129CA6149BE45E5, 63: 0x958A324CEB064572}
for n, want in paper_24.items():
    assert siphash(bytes(range(n)), k0, k1, 2, 4) == want, n

assert sys.hash_info.algorithm == "siphash13"
for n in range(1, 64):
    data = bytes(range(n))
    got = siphash(data, 0, 0, 1, 3)
    assert got == builtin_siphash13(data) or got == MASK, n

for n in (0, 1, 7, 8, 15, 16, 63):
    print(f"{n:2} zero {siphash(bytes(range(n)), 0, 0, 1, 3):#018x} keyed {siphash(bytes(range(n)), k0, k1, 1, 3):#018x}")
print("text", hex(siphash(b"native:setup\xff", 0, 0, 1, 3)))
