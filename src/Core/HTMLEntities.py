#!/usr/bin/env python3
"""Writes the table of HTML named character references (the ones that end in ";") as C++:
one entry per name, sorted by name, with its one or two code points."""
import html.entities
import sys

names = sorted(k[:-1] for k in html.entities.html5 if k.endswith(";"))
lines = [
    "// Generated from Python's html.entities.html5 by src/Core/HTMLEntities.py; do not edit.",
    "// The names that end in \";\", without \"&\" and \";\", sorted; each with its code points.",
    "",
    "struct NamedReference",
    "{",
    "    const char *name;",
    "    char32_t text[2];",
    "};",
    "",
    "constexpr NamedReference kNamedReferences[] = {",
]
for name in names:
    points = [ord(c) for c in html.entities.html5[name + ";"]]
    assert 1 <= len(points) <= 2 and name.isascii() and name.isalnum()
    points += [0] * (2 - len(points))
    lines.append('    {"%s", {0x%X, 0x%X}},' % (name, points[0], points[1]))
lines += ["};", "", "constexpr std::size_t kLongestNamedReference = %d;" % max(map(len, names)), ""]

with open(sys.argv[1], "w", encoding="ascii") as out:
    out.write("\n".join(lines))
