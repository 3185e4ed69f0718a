// The XMP packet editor over arbitrary bytes: the first byte picks which
// properties are set and which removed, the rest is the packet. A packet the
// editor takes is edited and written again, and an oracle of its own, libxml2
// read directly with XPath queries (none of the editor's walks), checks the
// result: it is well-formed XML; each property set is there once, in the
// first rdf:RDF's descriptions, with its value in the form asked for; each
// property removed is gone; the descriptions, their other properties and
// attributes, and the xpacket processing instructions are as many as before.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/uPDFXmp.h"

namespace {

enum class TForm { Simple, DefaultLanguage, SingleItemSeq };

struct TProperty {
  TXmpNamespace Namespace;
  const char* Name;
  TForm Form;
  const char* Value;
};

// Values XML holds as they are, with the characters that need escaping.
constexpr TProperty kProperties[] = {
    {kXmpDc, "title", TForm::DefaultLanguage, "Quillory <Document> & \"more\""},
    {kXmpDc, "creator", TForm::SingleItemSeq, "Tandrel Ltd"},
    {kXmpDc, "description", TForm::DefaultLanguage, "caf\xC3\xA9 ]]> end"},
    {kXmpPdf, "Keywords", TForm::Simple, "a, b; c"},
    {kXmpPdf, "Producer", TForm::Simple, "Tandrel Ltd"},
    {kXmpXmp, "CreatorTool", TForm::Simple, "Tandrel 'Ltd'"},
    {kXmpXmp, "ModifyDate", TForm::Simple, "2024-02-03T04:05:06+01:00"},
    {kXmpPdfaId, "part", TForm::Simple, "2"},
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xmp_metadata: %s\n", what);
  std::abort();
}

void Silent(void*, const char*, ...) {}

xmlDocPtr Read(const std::string& bytes) {
  return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// The nodes an XPath expression selects, counted and (for one) its text.
struct TQuery {
  int Count = 0;
  std::string FirstText;
};

TQuery Query(xmlDocPtr doc, const std::string& expression, const TXmpNamespace* ns) {
  TQuery result;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("rdf"),
                     reinterpret_cast<const xmlChar*>(kXmpNamespaceRdf));
  if (ns != nullptr)
    xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("p"),
                       reinterpret_cast<const xmlChar*>(ns->Uri));
  xmlXPathObjectPtr found =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  if (found == nullptr) Fail("an oracle query failed");
  if (found->nodesetval != nullptr) {
    result.Count = found->nodesetval->nodeNr;
    if (result.Count > 0) {
      xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
      if (text != nullptr) result.FirstText = reinterpret_cast<const char*>(text);
      xmlFree(text);
    }
  }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(context);
  return result;
}

const char* kDescriptions = "(//rdf:RDF)[1]/rdf:Description";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string packet(reinterpret_cast<const char*>(data) + 1, size - 1);
  TPDFXmpPacket xmp;
  if (!xmp.Parse(packet)) return 0;
  for (size_t i = 0; i < std::size(kProperties); ++i) {
    const TProperty& property = kProperties[i];
    if ((choice >> i & 1) == 0) {
      xmp.Remove(property.Namespace, property.Name);
    } else if (property.Form == TForm::Simple) {
      xmp.SetSimple(property.Namespace, property.Name, property.Value);
    } else if (property.Form == TForm::DefaultLanguage) {
      xmp.SetDefaultLanguage(property.Namespace, property.Name, property.Value);
    } else {
      xmp.SetSingleItemSeq(property.Namespace, property.Name, property.Value);
    }
  }
  const std::string written = xmp.Serialise();

  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlDocPtr before = Read(packet);
  xmlDocPtr after = Read(written);
  if (before == nullptr) Fail("the oracle cannot read a packet the editor took");
  if (after == nullptr) Fail("the written packet is not well-formed XML");
  if (Query(before, kDescriptions, nullptr).Count != Query(after, kDescriptions, nullptr).Count)
    Fail("the descriptions changed in number");
  const char* kPackets = "/processing-instruction('xpacket')";
  if (Query(before, kPackets, nullptr).Count != Query(after, kPackets, nullptr).Count)
    Fail("the xpacket wrapper changed");
  // Every other property (and attribute of a description) stays.
  std::string others = "[not(";
  for (size_t i = 0; i < std::size(kProperties); ++i) {
    others += std::string(i > 0 ? " or " : "") + "(namespace-uri()='" +
              kProperties[i].Namespace.Uri + "' and local-name()='" + kProperties[i].Name + "')";
  }
  others += ")]";
  for (const char* axis : {"/*", "/@*"}) {
    const std::string expression = std::string(kDescriptions) + axis + others;
    if (Query(before, expression, nullptr).Count != Query(after, expression, nullptr).Count)
      Fail("other properties changed in number");
  }
  for (size_t i = 0; i < std::size(kProperties); ++i) {
    const TProperty& property = kProperties[i];
    const std::string name = std::string("p:") + property.Name;
    const int elements =
        Query(after, std::string(kDescriptions) + "/" + name, &property.Namespace).Count;
    const int attributes =
        Query(after, std::string(kDescriptions) + "/@" + name, &property.Namespace).Count;
    const bool set = (choice >> i & 1) != 0;
    if (!set) {
      if (elements + attributes != 0) Fail("a removed property is still there");
      continue;
    }
    if (elements != 1 || attributes != 0) Fail("a set property is not there once as an element");
    std::string path = std::string(kDescriptions) + "/" + name;
    if (property.Form == TForm::DefaultLanguage) {
      path += "/rdf:Alt/rdf:li[@xml:lang='x-default']";
    } else if (property.Form == TForm::SingleItemSeq) {
      path += "/rdf:Seq/rdf:li";
    }
    const TQuery value = Query(after, path, &property.Namespace);
    if (value.Count != 1 || value.FirstText != property.Value)
      Fail("a set property does not hold its value");
  }
  xmlFreeDoc(before);
  xmlFreeDoc(after);
  xmlSetGenericErrorFunc(nullptr, nullptr);
  return 0;
}
