"""What the benchmark and the budgets share: the image files they compare,
made in plain Python from fixed seeds, so that every run makes the same
bytes; a run of a program, timed and measured; and the instructions that a
program executes on the small pairs of the budgets, counted under
cachegrind."""
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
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


def repeated(data, size):
    """size bytes of data over and over."""
    return (data * (size // len(data) + 1))[:size]


def picture(size, seed):
    """size bytes of noise: a 64 KiB block, repeated."""
    rng = random.Random(seed)
    return repeated(bytes(rng.randrange(256) for _ in range(1 << 16)), size)


def plain(magic, width, height, maxval, values, per_line):
    """A plain PGM or PPM of these samples, per_line of them a line."""
    lines = [b"P%d\n%d %d\n%d" % (magic, width, height, maxval)]
    for start in range(0, len(values), per_line):
        lines.append(b" ".join(b"%d" % v for v in values[start:start + per_line]))
    return b"\n".join(lines) + b"\n"


def words(data):
    """Two bytes at a time, most significant first, as 16-bit samples."""
    return [data[i] << 8 | data[i + 1] for i in range(0, len(data) - 1, 2)]


def pbm_line(row, blank):
    """A plain PBM row of the bits of these bytes, a blank between bits or
    none."""
    return (b" " if blank else b"").join(b"%d" % (byte >> (7 - bit) & 1)
                                         for byte in row for bit in range(8))


def plain_pbm(width, height, data, blank=True):
    """A plain PBM of the bits of data, a blank between bits or none, a row a
    line."""
    row_bytes = width // 8
    lines = [b"P1\n%d %d" % (width, height)]
    for y in range(height):
        lines.append(pbm_line(data[y * row_bytes:(y + 1) * row_bytes], blank))
    return b"\n".join(lines) + b"\n"


def repeated_lines(period, count):
    """count lines, each ended by a newline: those of period over and over."""
    whole, rest = divmod(count, len(period))
    return (b"".join(line + b"\n" for line in period) * whole +
            b"".join(line + b"\n" for line in period[:rest]))


def large_plain(magic, width, height, maxval, period, per_line):
    """The same as plain of the samples of period repeated: the text of the
    lines that it takes, repeated, so that an image of hundreds of MB takes
    moments to make rather than minutes."""
    count = width * height * (3 if magic == 3 else 1)
    span = math.lcm(len(period), per_line)
    values = period * (span // len(period))
    lines = [b" ".join(b"%d" % v for v in values[start:start + per_line])
             for start in range(0, span, per_line)]
    return (b"P%d\n%d %d\n%d\n" % (magic, width, height, maxval) +
            repeated_lines(lines, count // per_line))


def large_plain_text(magic, width, height, maxval, period, per_line,
                     digits=0, blank=b" ", line_end=b"\n"):
    """The same as large_plain, each value written in at least digits
    digits, zero-padded, values on a line apart by blank and lines ended by
    line_end."""
    count = width * height * (3 if magic == 3 else 1)
    span = math.lcm(len(period), per_line)
    values = period * (span // len(period))
    lines = [blank.join(b"%0*d" % (digits, v)
                        for v in values[start:start + per_line])
             for start in range(0, span, per_line)]
    whole, rest = divmod(count // per_line, len(lines))
    return (b"P%d\n%d %d\n%d\n" % (magic, width, height, maxval) +
            b"".join(line + line_end for line in lines) * whole +
            b"".join(line + line_end for line in lines[:rest]))


def large_plain_pbm(width, height, period, blank=True):
    """The same as plain_pbm of the bytes of period repeated, made as
    large_plain makes its text."""
    row_bytes = width // 8
    data = period * (math.lcm(len(period), row_bytes) // len(period))
    lines = [pbm_line(data[start:start + row_bytes], blank)
             for start in range(0, len(data), row_bytes)]
    return b"P1\n%d %d\n" % (width, height) + repeated_lines(lines, height)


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


def counted_pairs():
    """(name, first file, second file, exit status) of each pair whose
    instructions are counted: one for each path, each large enough that its
    loop takes over a million instructions beyond start-up, after a refused
    pair, which is start-up alone. A name that ends in "through a pipe" runs
    with its first file through one."""
    d = picture(64 * 32, 21)
    yield ("refused: widths differ", raw(5, 64, 32, 255, d),
           raw(5, 32, 32, 255, d[:32 * 32]), 1)
    w, h = 2048, 2048
    d = picture(w * h, 1)
    grey = raw(5, w, h, 255, d), raw(5, w, h, 255, noisy_copy(d, 2))
    yield ("raw 8-bit grey",) + grey + (0,)
    yield ("raw 8-bit grey, first file through a pipe",) + grey + (0,)
    w, h = 1024, 1024
    d = picture(w * h * 2, 3)
    yield ("raw 16-bit grey", raw(5, w, h, 65535, d),
           raw(5, w, h, 65535, noisy_copy(d, 4)), 0)
    d = picture(w * h * 3, 5)
    yield ("raw 8-bit colour", raw(6, w, h, 255, d),
           raw(6, w, h, 255, noisy_copy(d, 6)), 0)
    w, h = 1024, 512
    d = picture(w * h * 6, 7)
    yield ("raw 16-bit colour", raw(6, w, h, 65535, d),
           raw(6, w, h, 65535, noisy_copy(d, 8)), 0)
    w, h = 8192, 2048
    d = picture(w * h // 8, 9)
    yield "raw PBM", raw(4, w, h, 1, d), raw(4, w, h, 1, noisy_copy(d, 10)), 0
    w, h = 512, 512
    d = picture(w * h // 8, 11)
    yield ("plain PBM", plain_pbm(w, h, d),
           plain_pbm(w, h, noisy_copy(d, 12)), 0)
    w, h = 1024, 512
    d = picture(w * h // 8, 23)
    yield ("plain PBM without blanks", plain_pbm(w, h, d, False),
           plain_pbm(w, h, noisy_copy(d, 24), False), 0)
    # Rows of 504 bits, a blank between each two, a line each: 1008 bytes, so
    # that each row ends inside a block of 64, where the readers take its
    # last bits apart from the next row's first.
    w, h = 504, 512
    d = picture(w * h // 8, 25)
    yield ("plain PBM rows ending inside a block", plain_pbm(w, h, d),
           plain_pbm(w, h, noisy_copy(d, 26)), 0)
    w, h = 512, 256
    d = picture(w * h, 13)
    yield ("plain 8-bit grey", plain(2, w, h, 255, d, w),
           plain(2, w, h, 255, noisy_copy(d, 14), w), 0)
    w, h = 256, 256
    d = picture(w * h * 2, 15)
    yield ("plain 16-bit grey", plain(2, w, h, 65535, words(d), w),
           plain(2, w, h, 65535, words(noisy_copy(d, 16)), w), 0)
    # The maxval of 10000, the least whose samples take 5 digits.
    d = picture(w * h * 2, 27)
    yield ("plain 16-bit grey, maxval 10000",
           plain(2, w, h, 10000, [v % 10001 for v in words(d)], w),
           plain(2, w, h, 10000,
                 [v % 10001 for v in words(noisy_copy(d, 28))], w), 0)
    # Two-byte samples below 1000 and below 10000, of at most 3 and 4 digits,
    # which the readers convert a block at a time as they convert one-byte
    # ones, each in a loop of its own.
    for maxval, seed in ((999, 35), (1023, 31), (9999, 33)):
        d = picture(w * h * 2, seed)
        yield ("plain 16-bit grey, maxval %d" % maxval,
               plain(2, w, h, maxval, [v % (maxval + 1) for v in words(d)], w),
               plain(2, w, h, maxval,
                     [v % (maxval + 1) for v in words(noisy_copy(d, seed + 1))],
                     w), 0)
    w, h = 256, 128
    d = picture(w * h * 3, 17)
    yield ("plain 8-bit colour", plain(3, w, h, 255, d, 12),
           plain(3, w, h, 255, noisy_copy(d, 18), 12), 0)
    # A PBM bit of 1, black, is the sample 0 of a BLACKANDWHITE tuple.
    w, h = 1024, 512
    d = picture(w * h // 8, 19)
    samples = bytes(1 - (byte >> (7 - bit) & 1)
                    for byte in noisy_copy(d, 20) for bit in range(8))
    yield ("PBM against a BLACKANDWHITE PAM", raw(4, w, h, 1, d),
           pam(w, h, 1, 1, b"BLACKANDWHITE", samples), 0)
    w, h = 512, 256
    d = picture(w * h * 3, 21)
    rgba = bytearray(w * h * 4)
    for plane in range(3):
        rgba[plane::4] = d[plane::3]
    yield ("RGB PAM of depth 4 against a PPM",
           pam(w, h, 4, 255, b"RGB", bytes(rgba)),
           raw(6, w, h, 255, noisy_copy(d, 22)), 0)


def instructions(program, first, second, through_pipe, status, qemu=None):
    """The instructions that program executes on the pair, as cachegrind
    counts them, or where qemu is (ARCH, CPU), as qemu-ARCH counts them for
    that processor model (qemu's default where CPU is empty): one instruction a translation block and every
    block's execution logged, so that each "Trace" line of the log is one
    instruction, exact and the same on every run. qemu runs a program of
    another processor, or for a processor model that this machine is not;
    about a million instructions a second."""
    # What the program starts with moves its count: the loader and the C
    # library walk the environment, and the paths of the program and of the
    # files stand on its stack and in its messages. So each count runs the
    # same way wherever it is started: a copy of the program and of the
    # files in a folder whose path has the same length on every run, that
    # folder as the current one, and a fixed environment.
    with tempfile.TemporaryDirectory(prefix="corvane-count-",
                                     dir="/tmp") as folder:
        shutil.copy(program, os.path.join(folder, "corvane"))
        shutil.copy(first, os.path.join(folder, "a.pnm"))
        shutil.copy(second, os.path.join(folder, "b.pnm"))
        first = os.path.join(folder, "a.pnm")
        arguments = ["./corvane", "-" if through_pipe else "a.pnm", "b.pnm"]
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        counter = None
        if qemu is None:
            command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
                       "--cachegrind-out-file=/dev/null"] + arguments
        else:
            log = os.path.join(folder, "log")
            os.mkfifo(log)
            counter = subprocess.Popen(["sh", "-c", 'exec grep -c "^Trace" <"$0"',
                                        log], stdout=subprocess.PIPE)
            command = ["qemu-" + qemu[0], "-singlestep", "-d", "exec,nochain",
                       "-D", log] + arguments
            if qemu[1]:
                env["QEMU_CPU"] = qemu[1]
            # A foreign processor's C library, where its cross packages put
            # it.
            prefix = "/usr/%s-linux-gnu" % qemu[0]
            if qemu[0] not in ("x86_64", "i386") and os.path.isdir(prefix):
                env["QEMU_LD_PREFIX"] = prefix
        feed = None
        if through_pipe:
            feed = subprocess.Popen(["cat", first], stdout=subprocess.PIPE)
        done = subprocess.run(command, stdin=feed.stdout if feed else None,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=env, cwd=folder)
        if feed:
            feed.stdout.close()
            feed.wait()
        text = done.stderr.decode()
        if counter is None:
            found = re.search(r"I\s+refs:\s+([\d,]+)", text)
            count = found and int(found.group(1).replace(",", ""))
        else:
            count = int(counter.communicate()[0] or 0)
    if done.returncode != status or not count:
        sys.exit("%s exited with %d, not %d:\n%s" % (
            " ".join(command), done.returncode, status, text))
    return count


def counts_a_byte(program, folder, qemu=None):
    """(name, first file's path, second file's path, through a pipe, exit
    status, instructions, instructions a byte) of each counted pair, written
    into folder and counted as instructions() counts them: the instructions
    beyond start-up (the refused pair's count) over the bytes of both files;
    None for the refused pair itself."""
    start_up = None
    for name, first_data, second_data, status in counted_pairs():
        first = os.path.join(folder, "a.pnm")
        second = os.path.join(folder, "b.pnm")
        for path, data in ((first, first_data), (second, second_data)):
            with open(path, "wb") as out:
                out.write(data)
        pipe = name.endswith("through a pipe")
        count = instructions(program, first, second, pipe, status, qemu)
        a_byte = None
        if start_up is None:
            start_up = count
        else:
            a_byte = (count - start_up) / (len(first_data) + len(second_data))
        yield name, first, second, pipe, status, count, a_byte
