"""What the benchmark and the budgets share: the image files they compare,
made in plain Python from fixed seeds, so that every run makes the same
bytes; and a run of a program, timed and measured."""
import random
import subprocess
import sys
import time


def raw(magic, width, height, maxval, data):
    """A raw PBM, PGM or PPM (P4, P5, P6) holding data as its raster."""
    head = b"P%d\n%d %d\n" % (magic, width, height)
    if magic != 4:
        head += b"%d\n" % maxval
    return head + data


def pam(width, height, depth, maxval, tuple_type, data):
    """A PAM (P7) holding data as its raster."""
    return (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\n"
            b"ENDHDR\n" % (width, height, depth, maxval, tuple_type) + data)


def noisy_copy(data, seed):
    """The same bytes with about one in 64 changed, as a lossy codec might."""
    out = bytearray(data)
    rng = random.Random(seed)
    step = 64
    for i in range(rng.randrange(step), len(out), step):
        out[i] = (out[i] + 1 + rng.randrange(7)) & 0xFF
    return bytes(out)


def picture(size, seed):
    """size bytes of noise: a 64 KiB block, repeated."""
    rng = random.Random(seed)
    block = bytes(rng.randrange(256) for _ in range(1 << 16))
    return (block * (size // len(block) + 1))[:size]


def plain(magic, width, height, maxval, values, per_line):
    """A plain PGM or PPM of these samples, per_line of them a line."""
    lines = [b"P%d\n%d %d\n%d" % (magic, width, height, maxval)]
    for start in range(0, len(values), per_line):
        lines.append(b" ".join(b"%d" % v for v in values[start:start + per_line]))
    return b"\n".join(lines) + b"\n"


def words(data):
    """Two bytes at a time, most significant first, as 16-bit samples."""
    return [data[i] << 8 | data[i + 1] for i in range(0, len(data) - 1, 2)]


def plain_pbm(width, height, data):
    """A plain PBM of the bits of data, a blank between bits, a row a line."""
    row_bytes = width // 8
    lines = [b"P1\n%d %d" % (width, height)]
    for y in range(height):
        row = data[y * row_bytes:(y + 1) * row_bytes]
        lines.append(b" ".join(b"%d" % (byte >> (7 - bit) & 1)
                               for byte in row for bit in range(8)))
    return b"\n".join(lines) + b"\n"


def timed(command, status=0):
    """Wall seconds and peak resident KiB of one run of command, which must
    end with this exit status.

    The command runs under GNU time, which reports the peak of its child
    alone: a child forked from this script would count the script's memory."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != status:
        sys.exit("%s failed: %s" % (" ".join(command), done.stderr.decode()))
    return seconds, int(done.stderr.split()[-1])
