#!/usr/bin/python3
"""Writes the built-in space-group table, src/crystal/space_group_table.txt.

Run it with the Debian Python that carries python3-cctbx:

    /usr/bin/python3 tools/make_space_groups.py [output]

The program never runs this script: the table it writes is committed and the build
embeds it as a constant text.

Record layout (one record per group and setting, records back to back):
  header, 55 characters: number (negative for the second setting), class code, k,
    centric flag, number of extra centring translations (4 columns each), 5 blanks,
    five six-digit translation slots (numerator and denominator digit per coordinate);
  symbol line: thirteen two-column codes, a blank, the Schoenflies symbol in seven
    columns, the Hermann-Mauguin symbol (at most seven characters);
  k operation lines, 48 characters: per output coordinate translation numerator,
    denominator (0 for no translation), coefficients of x, y, z; then the serial.

The thirteen codes: lattice type (index into "PABCFIR"), crystal system (1 triclinic,
2 monoclinic, 3 orthorhombic, 4 tetragonal, 5 cubic, 6 hexagonal axes, 7 rhombohedral
axes), setting (1 or 2), then ten zeros kept for the layout.

Settings: setting 1 is monoclinic unique axis c (the old first setting, P21/b, B2/b),
origin choice 1 and rhombohedral axes; setting 2 is unique axis b, origin choice 2 and
hexagonal axes. A centric record (inversion centre at the origin) lists only the half of
the operations without inversion, which are the proper rotations; the identity is first.
Operations are listed in the order of the general positions of the holohedry of their
crystal family.

Class codes, one per Laue class and choice of axes:
   1  -1
   2  2/m, unique axis b
   3  2/m, unique axis c
   4  mmm
   5  4/m
   6  4/mmm
   7  m3
   8  m3m
   9  -3, hexagonal axes
  10  -3, rhombohedral axes
  11  -3m, rhombohedral axes
  12  -3m1, hexagonal axes (R-3m and R-3c on hexagonal axes included)
  13  -31m, hexagonal axes
  14  6/m
  15  6/mmm
"""

import sys
from fractions import Fraction

from cctbx import sgtbx

SECOND_SETTING = (list(range(3, 16)) +
                  [48, 50, 59, 68, 70, 85, 86, 88, 125, 126, 129, 130, 133, 134,
                   137, 138, 141, 142, 146, 148, 155, 160, 161, 166, 167,
                   201, 203, 222, 224, 227, 228])
RHOMBOHEDRAL = [146, 148, 155, 160, 161, 166, 167]
LATTICES = "PABCFIR"

# The symbols of the older tables where the newer ones renamed the glide e.
OLD_SYMBOLS = {"Aem2": "Abm2", "Aea2": "Aba2", "Cmce": "Cmca", "Cmme": "Cmma",
               "Ccce": "Ccca"}


def parse_ops(text):
    """'x,y,z;-x,-y,z' -> list of rotation tuples (row-major) in the listed order."""
    result = []
    for op in text.split(";"):
        m = sgtbx.rt_mx(op.strip())
        result.append(tuple(m.r().num()))
    return result


def with_inversion(rots):
    return rots + [tuple(-v for v in r) for r in rots]


# Proper halves of the general positions of the holohedries, in the order of the tables.
CUBIC = with_inversion(parse_ops(
    "x,y,z;-x,-y,z;-x,y,-z;x,-y,-z;z,x,y;z,-x,-y;-z,-x,y;-z,x,-y;"
    "y,z,x;-y,z,-x;y,-z,-x;-y,-z,x;y,x,-z;-y,-x,-z;y,-x,z;-y,x,z;"
    "x,z,-y;-x,z,y;-x,-z,-y;x,-z,y;z,y,-x;z,-y,x;-z,y,x;-z,-y,-x"))
TETRAGONAL = with_inversion(parse_ops(
    "x,y,z;-x,-y,z;-y,x,z;y,-x,z;-x,y,-z;x,-y,-z;y,x,-z;-y,-x,-z"))
HEXAGONAL = with_inversion(parse_ops(
    "x,y,z;-y,x-y,z;-x+y,-x,z;-x,-y,z;y,-x+y,z;x-y,x,z;"
    "y,x,-z;x-y,-y,-z;-x,-x+y,-z;-y,-x,-z;-x+y,y,-z;x,x-y,-z"))
RHOMBO_AXES = with_inversion(parse_ops(
    "x,y,z;z,x,y;y,z,x;-z,-y,-x;-y,-x,-z;-x,-z,-y"))


def crystal_system(number, setting):
    if number <= 2:
        return 1
    if number <= 15:
        return 2
    if number <= 74:
        return 3
    if number <= 142:
        return 4
    if number <= 167:
        return 7 if (number in RHOMBOHEDRAL and setting == 1) else 6
    if number <= 194:
        return 6
    return 5


def order_list(system):
    return {4: TETRAGONAL, 5: CUBIC, 6: HEXAGONAL, 7: RHOMBO_AXES}.get(system, TETRAGONAL)


def class_code(group, system):
    laue = group.build_derived_laue_group()
    rots = {tuple(op.r().num()) for op in laue.all_ops()}

    def has(op):
        return parse_ops(op)[0] in rots

    name = group.laue_group_type()
    if name == "-1":
        return 1
    if name == "2/m":
        return 3 if has("-x,-y,z") else 2
    if name == "mmm":
        return 4
    if name == "4/m":
        return 5
    if name == "4/mmm":
        return 6
    if name == "m-3":
        return 7
    if name == "m-3m":
        return 8
    if name == "-3":
        return 10 if system == 7 else 9
    if name in ("-3m", "-3m1", "-31m"):
        if system == 7:
            return 11
        return 12 if has("y,x,-z") else 13
    if name == "6/m":
        return 14
    if name == "6/mmm":
        return 15
    raise ValueError("unknown Laue class " + name)


def schoenflies(text):
    """'C2h^5' -> 'C5/2h', 'Oh^7' -> 'O7/h', 'T^1' -> 'T1'."""
    base, sup = text.split("^")
    letter, sub = base[0], base[1:]
    return letter + sup + ("/" + sub if sub else "")


def short_symbol(number, setting):
    hm = sgtbx.space_group_symbols(number).hermann_mauguin()
    parts = hm.split()
    if 3 <= number <= 15:
        # Full monoclinic symbol "P 1 21/c 1": keep the unique-axis part.
        parts = [parts[0], parts[2]]
    if number in (1, 2):
        parts = parts[:2]
    symbol = "".join(parts)
    symbol = OLD_SYMBOLS.get(symbol, symbol)
    if 200 <= number <= 206 or 221 <= number <= 230:
        symbol = symbol.replace("-3", "3")
    if 3 <= number <= 15 and setting == 1:
        # Unique axis c: the glide along c becomes one along b, C centring becomes B.
        symbol = symbol[0].replace("C", "B") + symbol[1:].replace("c", "b")
    assert len(symbol) <= 7, symbol
    return symbol


def group_info(number, setting):
    if 3 <= number <= 15:
        info = sgtbx.space_group_info(number)  # unique axis b, cell choice 1
        if setting == 1:
            # New axes a' = -a, b' = c, c' = b: the unique axis b becomes c.
            info = info.change_basis(sgtbx.change_of_basis_op("-x,z,y"))
        return info
    if number in RHOMBOHEDRAL:
        return sgtbx.space_group_info(str(number) + (":R" if setting == 1 else ":H"))
    if number in SECOND_SETTING:
        return sgtbx.space_group_info(str(number) + (":1" if setting == 1 else ":2"))
    return sgtbx.space_group_info(number)


def determinant(r):
    return (r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6])
            + r[2] * (r[3] * r[7] - r[4] * r[6]))


def reduced(t):
    """Fraction in [0, 1)."""
    t = t - (t.numerator // t.denominator)
    return t


def fraction_digits(f):
    if f == 0:
        return "00"
    assert f.numerator < 10 and f.denominator < 10
    return "%d%d" % (f.numerator, f.denominator)


def centring_vectors(group, lattice):
    vecs = []
    for v in group.ltr():
        fr = tuple(reduced(Fraction(n, v.den())) for n in v.num())
        if any(fr):
            vecs.append(fr)
    # A fixed order: the F vectors as 0 1/2 1/2, 1/2 0 1/2, 1/2 1/2 0; R as 2/3 1/3 1/3 first.
    vecs.sort(key=lambda f: tuple(-x for x in f) if lattice == "R" else f)
    return vecs


def operation_line(rot, trans, serial):
    fields = []
    for t in range(3):
        f = trans[t]
        fields += [f.numerator, f.denominator if f != 0 else 0]
        fields += list(rot[3 * t:3 * t + 3])
    fields.append(serial)
    line = "".join("%3d" % v for v in fields)
    assert len(line) == 48
    return line


def make_record(number, setting):
    info = group_info(number, setting)
    group = info.group()
    system = crystal_system(number, setting)
    symbol = short_symbol(number, setting)
    lattice = "R" if (number in RHOMBOHEDRAL and setting == 2) else symbol[0]
    if number in RHOMBOHEDRAL and setting == 1:
        lattice = "P"
    centric = 1 if group.is_origin_centric() else 0
    ops = []
    for op in group.smx():  # one operation per coset of the centring translations
        assert op.r().den() == 1
        r = tuple(op.r().num())
        t = tuple(reduced(Fraction(n, op.t().den())) for n in op.t().num())
        if centric and determinant(r) < 0:
            # With the inversion at the origin the proper partner of (R, t) is (-R, -t).
            r = tuple(-v for v in r)
            t = tuple(reduced(-x) for x in t)
        ops.append((r, t))
    if group.is_centric() and not centric:
        # The inversion lies off the origin: list the inverted half too.
        for op in group.smx():
            m = group(0, 1, 0).multiply(op)
            ops.append((tuple(m.r().num()),
                        tuple(reduced(Fraction(n, m.t().den())) for n in m.t().num())))
    order = order_list(system)
    ops.sort(key=lambda o: order.index(o[0]))
    assert ops[0][0] == (1, 0, 0, 0, 1, 0, 0, 0, 1) and not any(ops[0][1])
    assert len({o[0] for o in ops}) == len(ops)
    vecs = centring_vectors(group, lattice)
    slots = "".join("".join(fraction_digits(x) for x in v) for v in vecs)
    slots = slots.ljust(30, "0")
    header = "%4d%4d%4d%4d%4d     %s" % (number if setting == 1 else -number,
                                         class_code(group, system), len(ops), centric,
                                         len(vecs), slots)
    assert len(header) == 55
    codes = [LATTICES.index(lattice), system, setting] + [0] * 10
    sym_line = "".join("%2d" % c for c in codes) + " " + \
        schoenflies(sgtbx.space_group_symbols(number).schoenflies()).ljust(7) + symbol
    lines = [header, sym_line]
    lines += [operation_line(r, t, j + 1) for j, (r, t) in enumerate(ops)]
    return lines


def extra_record(number, lattice, vecs, ops):
    """The three records without symbols: class 2, centric."""
    slots = "".join("".join(fraction_digits(Fraction(x)) for x in v) for v in vecs).ljust(30, "0")
    header = "%4d%4d%4d%4d%4d     %s" % (number, 2, len(ops), 1, len(vecs), slots)
    codes = [LATTICES.index(lattice), 2, 1] + [0] * 10
    lines = [header, "".join("%2d" % c for c in codes)]
    for j, text in enumerate(ops):
        m = sgtbx.rt_mx(text)
        t = tuple(reduced(Fraction(n, m.t().den())) for n in m.t().num())
        lines.append(operation_line(tuple(m.r().num()), t, j + 1))
    return lines


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/crystal/space_group_table.txt"
    lines = []
    for number in range(1, 231):
        lines += make_record(number, 1)
        if number in SECOND_SETTING:
            lines += make_record(number, 2)
    lines += extra_record(231, "P", [], ["x,y,z", "x+1/2,-y,z+1/2"])
    lines += extra_record(232, "P", [], ["x,y,z", "x+1/2,-y+1/2,z+1/2"])
    lines += extra_record(234, "I", [("1/2", "1/2", "1/2")],
                          ["x,y,z", "x+1/2,y,z", "x+1/2,-y+1/2,-z", "-x,y+1/2,-z+1/2"])
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
