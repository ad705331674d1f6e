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


valid = {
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
    for name, data in {**valid, **malformed}.items():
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
