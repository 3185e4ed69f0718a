#!/usr/bin/python3
# Writes seeds of the pdf_append target: small documents that readers draw in
# full but whose text is unusual where a parser can go wrong (signed numbers,
# tokens no writer should write, a short stream length, a table that misses an
# object or has odd entry lines, an odd object header, an encrypted trailer
# with a stray token, numbers finer than four decimals in objects the save
# writes anew, words that begin as numbers, a brace in a name, a word before
# the stream keyword, a content reference of another generation). Each file is the road byte of the target ("P": no password,
# "E": the password road) and the document.
#
#   make_seeds.py OUT             every seed but the held-back ones, into OUT
#   make_seeds.py --held-back OUT only the held-back ones
#
# The corpus is made with OUT = fuzz/pdf_append/corpus, the held-back seeds
# with --held-back fuzz/pdf_append/held_back. A seed is held back while the
# engine does not yet append to it as the target demands (its replay would
# fail); it is listed in HELD_BACK until then.
#
# Run with Debian's python3; qpdf (the encrypted seeds) must be on PATH.
import os
import subprocess
import sys
import tempfile
import zlib

HELD_BACK = set()

CONTENT = b"BT /F1 18 Tf 20 60 Td (Seed page) Tj ET 0 0 1 rg 10 10 60 30 re f"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def line_20(offset, generation, kind):
    return b"%010d %05d %s \n" % (offset, generation, kind)


def line_21(offset, generation, kind):
    return b"%010d %05d %s \r\n" % (offset, generation, kind)


def document(objects, trailer=b"", entry_line=line_20, listed=None, headers=None,
             entry_shift=None):
    """The file of `objects` (number -> text between header and endobj).

    listed: how many table entries to write (default: all); headers: the
    header text of some numbers; entry_shift: offsets moved off by so many
    bytes for some numbers."""
    headers = headers or {}
    entry_shift = entry_shift or {}
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out) + entry_shift.get(number, 0)
        out += headers.get(number, b"%d 0 obj" % number) + b"\n" + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    count = size if listed is None else listed
    xref = len(out)
    out += b"xref\n0 %d\n" % count + entry_line(0, 65535, b"f")
    for number in range(1, count):
        if number in offsets:
            out += entry_line(offsets[number], 0, b"n")
        else:
            out += entry_line(0, 0, b"f")
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, trailer, xref)
    return bytes(out)


def stream(data, extra=b"", length=None, compress=True):
    if compress:
        data = zlib.compress(data)
        extra = b" /Filter /FlateDecode" + extra
    length = len(data) if length is None else length
    return b"<< /Length %d%s >>\nstream\n%s\nendstream" % (length, extra, data)


def one_page(page_extra=b"", resources=b"<< /Font << /F1 5 0 R >> /ProcSet [/PDF /Text] >>",
             media_box=b"[0 0 200 100]", content=None, font=FONT, catalog=b""):
    """A one-page document: catalog 1, pages 2, page 3, content 4, font 5."""
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R%s >>" % catalog,
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources %s /Contents 4 0 R%s >>" % (
            media_box, resources, page_extra),
        4: content if content is not None else stream(CONTENT),
        5: font,
    }


def content_reference(contents):
    """The one-page document whose page gives `contents` as its /Contents."""
    objects = one_page()
    objects[3] = objects[3].replace(b"/Contents 4 0 R", b"/Contents " + contents)
    return objects


def two_pages(kids):
    objects = one_page()
    objects[2] = b"<< /Type /Pages /Kids %s /Count 2 >>" % kids
    objects[6] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Contents 7 0 R >>"
    objects[7] = stream(b"1 0 0 rg 20 20 40 40 re f")
    return objects


def with_outline():
    objects = one_page(catalog=b" nan /PageMode /UseOutlines /Outlines 6 0 R")
    objects[6] = b"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"
    objects[7] = b"<< /Title (Seed) /Parent 6 0 R /Dest [3 0 R /Fit] >>"
    return objects


def fine_numbers():
    """A graphics state whose line width and dash have more than four decimals."""
    objects = one_page(
        resources=b"<< /Font << /F1 5 0 R >> /ExtGState << /G1 6 0 R >> /ProcSet [/PDF /Text] >>",
        content=stream(b"/G1 gs " + CONTENT))
    objects[6] = b"<< /Type /ExtGState /LW 0.123456 /D [[0.35278 0.17639] 0] >>"
    return document(objects)


def in_object_streams(data):
    """The document with its objects in object streams, by qpdf."""
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.pdf")
        packed = os.path.join(folder, "packed.pdf")
        with open(plain, "wb") as out:
            out.write(data)
        subprocess.run(["qpdf", "--static-id", "--object-streams=generate", plain, packed],
                       check=True)
        with open(packed, "rb") as source:
            return source.read()


def encrypted_with_trailer_token():
    """An RC4 document of qpdf whose trailer has a stray token ahead of /Encrypt."""
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.pdf")
        locked = os.path.join(folder, "locked.pdf")
        with open(plain, "wb") as out:
            out.write(document(one_page()))
        subprocess.run(["qpdf", "--allow-weak-crypto", "--static-id", "--object-streams=disable",
                        "--encrypt", "", "owner", "128", "--use-aes=n", "--", plain, locked],
                       check=True)
        with open(locked, "rb") as source:
            data = source.read()
    trailer = data.rindex(b"trailer")
    encrypt = data.index(b"/Encrypt", trailer)
    return data[:encrypt] + b"nan " + data[encrypt:]


def seeds():
    content_data = b"0 0 1 rg 10 10 60 30 re f 1 0 0 rg 100 10 60 30 re f"
    return {
        "signed_numbers": b"P" + document(one_page(
            page_extra=b" /Rotate +0 /UserUnit +1.0",
            media_box=b"[+0 -0 +200 100.50]",
            resources=b"<< /Font << /F1 5 0 R >> /ExtGState << /G1 << /D [[+3 2] +.5] >> >> >>")),
        "stray_nan_page": b"P" + document(one_page(page_extra=b" nan /Rotate 90")),
        "stray_at_page_encrypted_on_save": b"E" + document(one_page(page_extra=b" @x /Rotate 90")),
        "stray_bracket_resources": b"P" + document(one_page(
            resources=b"<< /Font << /F1 5 0 R >> ]bad /ProcSet [/PDF /Text] >>")),
        "stray_at_font": b"P" + document(one_page(
            font=b"<< /Type /Font /Subtype /Type1 @x /BaseFont /Helvetica "
                 b"/Encoding /WinAnsiEncoding >>")),
        "stray_nan_content_dictionary": b"P" + document(one_page(
            content=stream(CONTENT, extra=b" nan /Foo 1"))),
        "stray_nan_media_box": b"P" + document(one_page(media_box=b"[0 0 200 nan 100]")),
        "stray_at_kids": b"P" + document(two_pages(b"[3 0 R @x 6 0 R]")),
        "stray_nan_catalog": b"P" + document(with_outline()),
        "encrypted_trailer_token": b"P" + encrypted_with_trailer_token(),
        "encrypted_trailer_token_password": b"E" + encrypted_with_trailer_token(),
        "short_length": b"P" + document(one_page(
            resources=b"<< /ProcSet [/PDF] >>",
            content=stream(content_data, length=24, compress=False))),
        "table_lacks_object": b"P" + document(one_page(), listed=5),
        "entry_lines_21": b"P" + document(two_pages(b"[3 0 R 6 0 R]"), entry_line=line_21),
        "entry_at_white_space": b"P" + document(one_page(), entry_shift={5: -1}),
        "header_00obj": b"P" + document(one_page(), headers={5: b"5 00obj"}),
        "fine_numbers_encrypted_on_save": b"E" + fine_numbers(),
        "fine_numbers_object_streams": b"P" + in_object_streams(fine_numbers()),
        "words_run_on_from_numbers": b"P" + document(one_page(page_extra=b" /Rotate 0x /Foo 4-")),
        "brace_in_catalog_name": b"P" + document(one_page(catalog=b" /Page}Mode /UseNone")),
        "word_before_stream_keyword": b"P" + document(one_page(
            content=stream(CONTENT, compress=False).replace(b">>\nstream", b">> junk\nstream"))),
        "content_of_another_generation": b"P" + document(content_reference(b"[4 1 R]")),
        "short_length_before_unlisted_object": b"P" + document(one_page(
            resources=b"<< /ProcSet [/PDF] >>",
            content=stream(content_data, length=24, compress=False) + b"\nendobj\n9 0 obj\n" +
            stream(b"1 0 0 rg 0 0 200 100 re f", compress=False))),
    }


def main():
    args = sys.argv[1:]
    held_back = args[:1] == ["--held-back"]
    if held_back:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__ or "usage: make_seeds.py [--held-back] OUT")
    os.makedirs(args[0], exist_ok=True)
    for name, data in seeds().items():
        if (name in HELD_BACK) == held_back:
            with open(os.path.join(args[0], name + ".pdf"), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
