#!/usr/bin/python3
"""Writes a PDF document of COUNT objects: one page whose resources reach
every other object through one array of references, each of those objects a
short string, with one classic cross-reference table.

usage: many_objects.py COUNT OUT.pdf
"""
import sys

count, out = int(sys.argv[1]), sys.argv[2]
head = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
bodies = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
    " /Resources << /Properties << /Many 5 0 R >> >> >>",
    "<< /Length 18 >>\nstream\n0 0 m 100 100 l S\nendstream",
    "[" + " ".join("%d 0 R" % n for n in range(6, count + 1)) + "]",
]
parts, offsets, position = [head], [], len(head)
for number in range(1, count + 1):
    body = bodies[number - 1] if number <= len(bodies) else "(o%d)" % number
    text = ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode()
    offsets.append(position)
    parts.append(text)
    position += len(text)
table = ["xref\n0 %d\n0000000000 65535 f \n" % (count + 1)]
table += ["%010d 00000 n \n" % offset for offset in offsets]
table.append("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count + 1, position))
parts.append("".join(table).encode())
with open(out, "wb") as f:
    f.write(b"".join(parts))
