#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: tiny valid images of every form, and
malformed ones. corpus/read holds single images; corpus/compare holds pairs,
each the first image's length in two bytes (little-endian), then both.

The folders also hold what longer runs found that adds coverage, merged in
with `fuzz_TARGET -merge=1 corpus/FOLDER RUN_FOLDER`; this script leaves those
files alone."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def pam(width, height, depth, maxval, tuple_type, raster):
    head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n" % (
        width, height, depth, maxval)
    if tuple_type:
        head += "TUPLTYPE %s\n" % tuple_type
    return (head + "ENDHDR\n").encode() + raster


def numbers(count, maxval, seed):
    """count numbers up to maxval, the same on every run."""
    values = []
    for _ in range(count):
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        values.append((seed >> 8) % (maxval + 1))
    return values


def plain(magic, width, height, maxval, per_line, seed):
    """A plain image whose rows fill the block readers' blocks, with a
    different run of separators now and then."""
    depth = 3 if magic == 3 else 1
    values = numbers(width * height * depth, maxval, seed)
    text = "P%d\n%d %d\n%d\n" % (magic, width, height, maxval)
    for i, value in enumerate(values):
        text += str(value)
        text += "\n" if (i + 1) % per_line == 0 else "  " if i % 13 == 5 else " "
    return text.encode()


def plain_bits(width, height, blank, seed):
    bits = numbers(width * height, 1, seed)
    text = "P1\n%d %d\n" % (width, height)
    for row in range(height):
        line = bits[row * width:(row + 1) * width]
        if blank:
            text += " ".join(map(str, line)) + "\n"
        else:
            row_text = "".join(map(str, line))
            text += "\n".join(row_text[i:i + 70]
                              for i in range(0, len(row_text), 70)) + "\n"
    return text.encode()


def raw(magic, width, height, maxval, seed):
    depth = 3 if magic == 6 else 1
    if magic == 4:
        size = (width + 7) // 8 * height
        data = bytes(numbers(size, 255, seed))
        return b"P4\n%d %d\n" % (width, height) + data
    values = numbers(width * height * depth, maxval, seed)
    data = b"".join(v.to_bytes(2 if maxval > 255 else 1, "big")
                    for v in values)
    return b"P%d\n%d %d\n%d\n" % (magic, width, height, maxval) + data


def plain_edge(maxval, value, place):
    """A one-row plain PGM of samples of 1 a blank apart with one number,
    value, from byte place of its third block of 64 bytes on."""
    raster = b""
    count = 0
    while len(raster) + 2 <= 128 + place:
        raster += b"1 "
        count += 1
    if len(raster) < 128 + place:
        raster += b" "
    raster += b"%d" % value
    count += 1
    while len(raster) < 4 * 64:
        raster += b" 1"
        count += 1
    return b"P2 %d 1 %d\n" % (count, maxval) + raster + b"\n"


def maxval_edges():
    """Plain PGMs of a value at a maxval's edge, where the block readers
    compare it, at places across a block and across two: the maxval itself,
    the value above it, and the least value above it of each hundreds digit
    of one-byte samples or each ten-thousands digit of two-byte ones."""
    images = {}
    one_byte = (1, 2, 9, 10, 99, 100, 101, 199, 200, 253, 254, 255)
    two_byte = (256, 999, 1000, 9999, 10000, 10001, 19999, 20000, 29999,
                30000, 39999, 40000, 49999, 50000, 59999, 60000, 65534, 65535)
    for maxvals, place_value, largest in ((one_byte, 100, 999),
                                          (two_byte, 10000, 65535)):
        for maxval in maxvals:
            values = {maxval, maxval + 1}
            values.update(lead * place_value
                          for lead in range(1, largest // place_value + 1)
                          if lead * place_value > maxval)
            for value in sorted(values):
                place = (maxval * 7 + value * 13) % 64
                name = "plain_edge_%d_%d" % (maxval, value)
                images[name] = plain_edge(maxval, value, place)
                # Its last digit the first byte of a block of 32 numbers.
                images[name + "_across"] = plain_edge(
                    maxval, value, 65 - len(str(value)))
    return images


def long_rows(magic, width, maxval, last, seed):
    """A raw image of two rows whose last byte is last, which asks the
    differential target for rows of (last % 8) halves of the row loops'
    longest block more, at the extremes, where last / 8 % 4 is 0."""
    image = raw(magic, width, 2, maxval, seed)
    return image[:-1] + bytes([last])


valid = {
    # Rows of 3.5 and 1.5 of the row loops' longest blocks of lanes, at the
    # extremes, in every layout: a block of twice the pixels overflows.
    "long_rows_pbm": long_rows(4, 203, 1, 0x07, 12),
    "long_rows_pgm": long_rows(5, 97, 255, 0x07, 13),
    "long_rows_pgm_16": long_rows(5, 61, 65535, 0x23, 14),
    "long_rows_ppm": long_rows(6, 53, 255, 0x07, 15),
    "long_rows_ppm_16": long_rows(6, 37, 65535, 0x87, 16),
    "long_rows_ppm_16_short": long_rows(6, 37, 65535, 0x03, 17),
    # Rows long enough for the block readers and the row loops, in every
    # layout, so that replaying the corpus tests their versions: of RGB, two
    # of the AVX-512 loops' steps and more.
    "plain_pbm_blocks": plain_bits(100, 4, True, 1),
    "plain_pbm_blocks_unbroken": plain_bits(150, 4, False, 2),
    "plain_pgm_blocks": plain(2, 60, 3, 255, 20, 3),
    "plain_pgm_blocks_9999": plain(2, 40, 3, 9999, 12, 4),
    "plain_pgm_blocks_16": plain(2, 40, 3, 65535, 12, 5),
    "plain_ppm_blocks": plain(3, 30, 3, 255, 12, 6),
    "raw_pbm_rows": raw(4, 601, 3, 1, 7),
    "raw_pgm_rows": raw(5, 150, 3, 255, 8),
    "raw_pgm_16_rows": raw(5, 70, 3, 65535, 9),
    "raw_ppm_rows": raw(6, 130, 3, 255, 10),
    "raw_ppm_16_rows": raw(6, 70, 3, 65535, 11),
    "plain_pbm": b"P1\n# bits\n3 2\n0 1 1\n100\n",
    "raw_pbm": b"P4 10 2\n\xa0\x7f\x00\x40",
    "plain_pgm": b"P2 3 1 255\n0 128 255\n",
    "plain_pgm_16": b"P2 2 1 65535\n0 65535\n",
    "raw_pgm": b"P5 2 2 255\n\x00\x10\x20\xff",
    "raw_pgm_16": b"P5 2 1 65535\n\x01\x02\xff\xfe",
    "plain_ppm": b"P3 1 2 255\n1 2 3\n4 5 6\n",
    "raw_ppm": b"P6 2 1 255\n\x01\x02\x03\x04\x05\x06",
    "raw_ppm_16": b"P6 1 1 1000\n\x03\xe8\x00\x00\x01\x00",
    "pam_blackandwhite": pam(2, 1, 1, 1, "BLACKANDWHITE", b"\x00\x01"),
    "pam_grayscale": pam(2, 1, 1, 255, "GRAYSCALE", b"\x07\x08"),
    "pam_grayscale_alpha": pam(1, 1, 2, 65535, "GRAYSCALE_ALPHA",
                               b"\x00\x01\xff\xff"),
    "pam_rgb": pam(1, 1, 3, 255, "RGB", b"\x01\x02\x03"),
    "pam_rgb_alpha": pam(1, 1, 4, 255, "RGB_ALPHA", b"\x01\x02\x03\x04"),
    "pam_no_type": pam(1, 1, 1, 9, "", b"\x09"),
}

malformed = {
    "huge_in_tiny": b"P5 65536 65536 255\n\x01\x02\x03\x04",
    "pam_width_4294967295": b"P7\nWIDTH 4294967295\nHEIGHT 1\nDEPTH 1\n"
                            b"MAXVAL 255\nENDHDR\n\x00",
    "pam_wrapping_row": b"P7\nWIDTH 2147483647\nHEIGHT 1\nDEPTH 2147483647\n"
                        b"MAXVAL 65535\nENDHDR\n\x00",
    "many_digits": b"P5 1 99999999999999999999 255\n\x00",
    "signed": b"P5 -1 +1 255\n\x00",
    "nul_in_number": b"P5 1\x00 1 255\n\x00",
    "glued_junk": b"P5 1 1 255x\x00",
    "cut_number": b"P5 1 1 25",
    "zero_width": b"P5 0 1 255\n",
    "maxval_65536": b"P5 1 1 65536\n\x00\x00",
    "depth_0": pam(1, 1, 0, 255, "", b"\x00"),
    "rgb_depth_1": pam(1, 1, 1, 255, "RGB", b"\x00"),
    "above_maxval": b"P5 1 1 200\n\xc9",
    "above_maxval_16": b"P5 1 1 1000\n\x03\xe9",
    "plain_above_maxval": b"P2 1 1 5\n6",
    "blackandwhite_2": pam(1, 1, 1, 1, "BLACKANDWHITE", b"\x02"),
    "magic_only": b"P6",
    "one_byte_short": b"P5 2 1 65535\n\x00\x01\x00",
    "plain_non_digit": b"P2 2 1 255\n1 x",
    # A sample above the maxval amid others, in a block of its own.
    "plain_above_maxval_in_a_block":
        b"P2 40 2 200\n" + b" ".join(b"%d" % (250 if i == 50 else i % 200)
                                     for i in range(80)),
    "plain_above_maxval_in_a_block_16":
        b"P2 40 2 60000\n" + b" ".join(
            b"%d" % (61000 if i == 50 else i * 731) for i in range(80)),
    "comment_to_end": b"P5 1 1 # and no end",
    "pam_missing": b"P7\nWIDTH 1\nHEIGHT 1\nENDHDR\n",
    "pam_repeated": b"P7\nWIDTH 1\nWIDTH 1\n",
    "pam_unknown": b"P7\nCOLOUR 1\n",
    "pam_no_endhdr": b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n",
    "pam_long_type": b"P7\nTUPLTYPE " + b"T" * 300 + b"\n",
    "p8": b"P8 1 1 255\n\x00",
    "pf": b"PF\n1 1\n-1.0\n",
    "no_p": b"GIF89a",
}


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    read = os.path.join(here, "corpus", "read")
    compare = os.path.join(here, "corpus", "compare")
    for folder in (read, compare):
        os.makedirs(folder, exist_ok=True)
    for name, data in {**valid, **malformed, **maxval_edges()}.items():
        write(read, name, data)
    # Each valid image against itself and against its neighbour in the list,
    # and each malformed one against a valid image.
    names = list(valid)
    pairs = {}
    for i, name in enumerate(names):
        pairs[name + "_same"] = (valid[name], valid[name])
        other = names[(i + 1) % len(names)]
        pairs[name + "_" + other] = (valid[name], valid[other])
    pairs["raw_and_plain_pgm"] = (valid["raw_pgm"], b"P2 2 2 255\n0 16 32 254")
    for name, data in malformed.items():
        pairs[name + "_second"] = (valid["raw_pgm"], data)
    for name, (first, second) in pairs.items():
        length = len(first).to_bytes(2, "little")
        write(compare, name, length + first + second)


main()
