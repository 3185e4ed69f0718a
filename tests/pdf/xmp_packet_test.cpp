// The XMP packet editor's reading of hostile and unusual packets: what it
// refuses (so that the document's metadata is never rewritten from a packet
// read otherwise than other readers read it), and, for what it takes, the
// written packet as Python's XML reader reads it.
#include <gtest/gtest.h>

#include <string>

#include "pdf/uPDFXmp.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/platform/TestSupport.h"

namespace {

// kHead declares only the x and rdf prefixes, so a description that uses pdf: without declaring it
// is the UndeclaredPrefix case.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string kTail = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

std::string Packet(const std::string& descriptions) { return kHead + descriptions + kTail; }

// Nests depth unprefixed a elements inside one description, closing them in reverse order; 200
// levels must be taken and 5000 refused.
std::string Nested(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += "<a>";
    close = "</a>" + close;
  }
  return Packet("<rdf:Description rdf:about=\"\">" + open + close + "</rdf:Description>");
}

struct TPacketCase {
  std::string name;
  std::string bytes;
  bool taken;
};

// taken is what Parse must return. A packet needs no xpacket head, as BareRdf and WithDeclaration
// show, but needs an rdf:Description under an rdf:RDF in the RDF namespace; LargerThanTheLimit
// holds MaxXmpBytes spaces, so head and tail put it over.
const TPacketCase kCases[] = {
    {"Plain", Packet("<rdf:Description rdf:about=\"\"/>"), true},
    {"BareRdf",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description/>"
     "</rdf:RDF>",
     true},
    {"WithDeclaration", "<?xml version=\"1.0\"?>" + Packet("<rdf:Description/>"), true},
    {"Empty", "", false},
    {"NotXml", "Title: report", false},
    {"Unclosed", Packet("<rdf:Description><dc:title>"), false},
    {"NoDescription", Packet(""), false},
    {"NoRdf", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", false},
    {"RdfOfAnotherNamespace", "<rdf:RDF xmlns:rdf=\"urn:x\"><rdf:Description/></rdf:RDF>", false},
    {"UndeclaredPrefix",
     Packet("<rdf:Description><pdf:Producer>x</pdf:Producer></rdf:Description>"), false},
    {"InternalEntities",
     "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
         Packet("<rdf:Description>&b;</rdf:Description>"),
     false},
    {"ExternalEntity",
     "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
         Packet("<rdf:Description>&e;</rdf:Description>"),
     false},
    {"Utf16", std::string("\xFE\xFF\x00<\x00r", 6), false},
    {"UndefinedEntity", Packet("<rdf:Description>&undefined;</rdf:Description>"), false},
    {"DeepWithinTheParsersLimit", Nested(200), true},
    {"DeeperThanTheParsersLimit", Nested(5000), false},
    {"LargerThanTheLimit",
     Packet("<rdf:Description>" + std::string(static_cast<size_t>(MaxXmpBytes), ' ') +
            "</rdf:Description>"),
     false},
};

class XmpPacket : public testing::TestWithParam<TPacketCase> {};

// A refused packet must serialise to nothing. For a taken one, a Producer holding & and < that the
// writer must escape and an x-default title are set, and expat, reading the written file, must
// find both values exactly.
TEST_P(XmpPacket, TakesOnlyWhatItCanChangeSafely) {
  const TPacketCase& row = GetParam();
  TPDFXmpPacket xmp;
  ASSERT_EQ(xmp.Parse(row.bytes), row.taken);
  if (!row.taken) {
    EXPECT_EQ(xmp.Serialise(), "");
    return;
  }
  xmp.SetSimple(kXmpPdf, "Producer", "Tandrel & <Ltd>");
  xmp.SetDefaultLanguage(kXmpDc, "title", "Quillory Document");
  TempFolder folder;
  // The packet goes to a file so the Python reader parses exactly the serialised bytes.
  WriteTextFile(folder / "packet.xml", xmp.Serialise());
  // Python's own XML reader (expat), which shares nothing with libxml2.
  EXPECT_EQ(ToolOutput("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as tree; root = "
                       "tree.parse(sys.argv[1]).getroot(); print(root.find(\".//{http://ns.adobe."
                       "com/pdf/1.3/}Producer\").text); print(root.find(\".//{http://purl.org/dc/"
                       "elements/1.1/}title//*[@{http://www.w3.org/XML/1998/namespace}lang=\\\"x-"
                       "default\\\"]\").text)' " +
                       Quoted(folder / "packet.xml")),
            "Tandrel & <Ltd>\nQuillory Document\n");
}

INSTANTIATE_TEST_SUITE_P(Packets, XmpPacket, testing::ValuesIn(kCases), CaseName<TPacketCase>);

}  // namespace
