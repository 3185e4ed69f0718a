#!/usr/bin/python3
"""Fixtures and checks of the XMP metadata tests, with pikepdf (Debian's
python3-pikepdf) as the outside writer and reader.

  xmp_fixtures.py make OUT KIND   a one-page document with XMP metadata of KIND
  xmp_fixtures.py image OUT MODE  a small JPEG image, MODE RGB or L (grey)
  xmp_fixtures.py packet PDF      the decoded packet of the catalog's /Metadata
  xmp_fixtures.py check PDF [PASSWORD]
      prints key=value lines: mismatch=<Info key> for each Info entry whose
      XMP counterpart (pikepdf's own mapping) disagrees, pdfa=<claim>, the
      metadata stream's filter, type and subtype, whether its packet keeps its
      xpacket wrapper, and a few property values.
"""
import datetime
import glob
import sys
import zlib

import pikepdf
from pikepdf import Name
from pikepdf.models.metadata import PdfMetadata

XMP_HEAD = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
            b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
            b' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n')
XMP_TAIL = b' </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="w"?>'


def profile(kind):
    name = {"rgb": "default_rgb.icc", "gray": "default_gray.icc"}[kind]
    return open(glob.glob("/usr/share/ghostscript/*/iccprofiles/" + name)[0], "rb").read()


def add_output_intent(pdf, kind):
    components = {"rgb": 3, "gray": 1}[kind]
    stream = pikepdf.Stream(pdf, profile(kind))
    stream.N = components
    pdf.Root.OutputIntents = pikepdf.Array([pdf.make_indirect(pikepdf.Dictionary(
        Type=Name.OutputIntent, S=Name.GTS_PDFA1, OutputConditionIdentifier="Custom",
        DestOutputProfile=pdf.make_indirect(stream)))])


def raw_metadata(pdf, packet, compress=False):
    data = zlib.compress(packet) if compress else packet
    stream = pikepdf.Stream(pdf, data)
    stream.Type = Name.Metadata
    stream.Subtype = Name.XML
    if compress:
        stream.Filter = Name.FlateDecode
    pdf.Root.Metadata = pdf.make_indirect(stream)


def full_metadata(pdf, fields):
    with pdf.open_metadata(set_pikepdf_as_editor=False) as meta:
        for key, value in fields.items():
            meta[key] = value


ALL_FIELDS = {
    "pdfaid:part": "2", "pdfaid:conformance": "B", "dc:title": "Quarterly report",
    "dc:creator": ["A. Writer"], "dc:description": "Figures of the quarter",
    "pdf:Keywords": "report, figures", "pdf:Producer": "Some producer",
    "xmp:CreatorTool": "Some editor", "xmp:CreateDate": "2023-04-05T06:07:08+02:00",
    "xmp:ModifyDate": "2023-04-05T06:07:08+02:00", "xmpMM:DocumentID": "uuid:kept-as-it-was",
}


def make(out, kind):
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(200, 200))
    pdf.docinfo = pdf.make_indirect(pikepdf.Dictionary())
    if kind in ("all_rgb_intent", "all_gray_intent", "all_no_intent"):
        full_metadata(pdf, ALL_FIELDS)
        if kind != "all_no_intent":
            add_output_intent(pdf, kind.split("_")[1])
    elif kind == "some_rgb_intent":
        # XMP with the claim and a title only; Info holds more than it.
        full_metadata(pdf, {"pdfaid:part": "1", "pdfaid:conformance": "B", "dc:title": "T"})
        pdf.docinfo[Name.Subject] = "Only in Info"
        pdf.docinfo[Name.CreationDate] = "D:20200102030405Z"
        add_output_intent(pdf, "rgb")
    elif kind == "attributes_compressed":
        # Simple properties as attributes, other prefixes, a compressed stream.
        packet = XMP_HEAD + (
            b'  <rdf:Description rdf:about="" xmlns:a="http://www.aiim.org/pdfa/ns/id/"'
            b' xmlns:p="http://ns.adobe.com/pdf/1.3/" a:part="3" a:conformance="B"'
            b' p:Producer="Old producer" p:Keywords="old"/>\n'
            b'  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
            b'   <dc:rights><rdf:Alt><rdf:li xml:lang="x-default">Kept</rdf:li></rdf:Alt></dc:rights>\n'
            b'  </rdf:Description>\n') + XMP_TAIL
        raw_metadata(pdf, packet, compress=True)
        pdf.docinfo[Name.Producer] = "Old producer"
        pdf.docinfo[Name.Keywords] = "old"
        add_output_intent(pdf, "rgb")
    elif kind == "broken_claiming":
        raw_metadata(pdf, XMP_HEAD + b'  <rdf:Description xmlns:pdfaid="http://www.aiim.org/'
                     b'pdfa/ns/id/" pdfaid:part="2"><unclosed>\n' + XMP_TAIL)
    elif kind == "broken_plain":
        raw_metadata(pdf, XMP_HEAD + b'  <rdf:Description><dc:title>&undefined;</rdf:Description>'
                     + XMP_TAIL)
    elif kind == "doctype_claiming":
        raw_metadata(pdf, b'<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>\n' + XMP_HEAD
                     + b'  <rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa'
                     b'/ns/id/" pdfaid:part="2" pdfaid:conformance="B"/>\n' + XMP_TAIL)
    elif kind == "gs_pdfa2b":
        pdf.close()
        return ghostscript_pdfa(out)
    else:
        raise SystemExit("unknown kind " + kind)
    # Saved as made: pikepdf would otherwise rewrite the packet (its PDF version).
    pdf.save(out, fix_metadata_version=False)


def ghostscript_pdfa(out):
    """A PDF/A-2b document as ghostscript writes it, RGB output intent included."""
    import os
    import subprocess
    icc = glob.glob("/usr/share/ghostscript/*/iccprofiles/default_rgb.icc")[0]
    definition = open(glob.glob("/usr/share/ghostscript/*/lib/PDFA_def.ps")[0]).read()
    definition = definition.replace("(srgb.icc)", "(%s)" % icc)
    folder = os.path.dirname(os.path.abspath(out))
    with open(os.path.join(folder, "PDFA_def.ps"), "w") as file:
        file.write(definition)
    with open(os.path.join(folder, "page.ps"), "w") as file:
        file.write("0.2 0.5 0.8 setrgbcolor 72 72 200 100 rectfill showpage\n")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "--permit-file-read=" + icc,
                    "-dPDFA=2", "-dPDFACompatibilityPolicy=1", "-sColorConversionStrategy=RGB",
                    "-sDEVICE=pdfwrite", "-sOutputFile=" + out,
                    os.path.join(folder, "PDFA_def.ps"), os.path.join(folder, "page.ps")],
                   check=True, stdout=subprocess.DEVNULL)


def image(out, mode):
    from PIL import Image
    picture = Image.new(mode, (96, 64), "red" if mode == "RGB" else 128)
    picture.save(out, "JPEG", dpi=(96, 96))


def instant(text):
    value = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    return value if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc)


def check(path, password=""):
    pdf = pikepdf.open(path, password=password)
    meta = pdf.open_metadata(set_pikepdf_as_editor=False, update_docinfo=False, strict=True)
    info = pdf.docinfo
    for mapping in PdfMetadata.DOCINFO_MAPPING:
        qname = "{%s}%s" % (mapping.ns, mapping.key)
        given = info.get(mapping.name)
        held = meta.get(qname)
        if given is None:
            agrees = held is None
        else:
            expected = str(given)
            if mapping.converter is not None:
                expected = mapping.converter.xmp_from_docinfo(expected)
            if held is None:
                agrees = False
            elif mapping.key in ("CreateDate", "ModifyDate"):
                agrees = instant(held) == instant(expected)
            else:
                agrees = held == expected
        if not agrees:
            print("mismatch=%s info=%r xmp=%r" % (mapping.name, given, held))
    if "{http://ns.adobe.com/xap/1.0/}ModifyDate" in meta:
        stamp = meta.get("xmp:MetadataDate")
        if stamp is None or instant(stamp) != instant(meta["xmp:ModifyDate"]):
            print("mismatch=MetadataDate")
    print("pdfa=%s" % meta.pdfa_status)
    stream = pdf.Root.Metadata
    print("filter=%s" % stream.get(Name.Filter, "none"))
    print("type=%s" % stream.get(Name.Type))
    print("subtype=%s" % stream.get(Name.Subtype))
    raw = stream.read_raw_bytes()
    tail = raw.rstrip()[-40:]
    print("wrapper=%d" % (raw.startswith(b"<?xpacket begin=") and b"<?xpacket end=" in tail
                          and tail.endswith(b"?>")))
    for key in ("dc:title", "xmpMM:DocumentID", "dc:rights", "pdf:Producer"):
        print("%s=%s" % (key, meta.get(key, "")))
    print("pages=%d" % len(pdf.pages))


def packet(path):
    sys.stdout.buffer.write(pikepdf.open(path).Root.Metadata.read_bytes())


if __name__ == "__main__":
    {"make": make, "image": image, "check": check, "packet": packet}[sys.argv[1]](*sys.argv[2:])
