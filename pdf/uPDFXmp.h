#pragma once
// TPDFXmpPacket: a document's XMP metadata packet, read, changed property by
// property and written again, through libxml2 (this unit is the engine's one
// user of that library).
//
// Parse takes the bytes of a metadata stream; it refuses bytes that are no
// packet it can change safely: larger than MaxXmpBytes, with a document type
// declaration (which could name outside files or expand entities), in an
// encoding other than UTF-8, not well formed XML (namespaces included: a
// prefix that nothing declares is refused), nested deeper than libxml2's
// default limit, or without an rdf:RDF element holding an rdf:Description.
// Nothing is ever fetched from a network or a file. The properties are those of the rdf:Description
// elements of rdf:RDF, written as child elements or as attributes of a description; properties are
// named by namespace URI and local name, whatever prefix the packet gives the namespace. Setting a
// property replaces every form of it in every description by one element in the first description;
// everything else (the xpacket processing instructions, the other properties, the namespace
// declarations, comments) is written back as it was read. Values are UTF-8;
// characters that XML cannot hold are left out of them. Serialise gives the
// packet as UTF-8 bytes, with an XML declaration only when the packet read had
// one. None of the methods raises.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kXmpNamespaceRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* kXmpNamespaceDc = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kXmpNamespacePdf = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* kXmpNamespaceXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kXmpNamespacePdfaId = "http://www.aiim.org/pdfa/ns/id/";

// The largest metadata packet read: far above the packets of real documents,
// thumbnails included.
inline constexpr int64_t MaxXmpBytes = int64_t{16} << 20;

// A namespace as a property names it: its URI and the prefix a new
// declaration of it takes.
struct TXmpNamespace {
  const char* Uri;
  const char* Prefix;
};

inline constexpr TXmpNamespace kXmpDc{kXmpNamespaceDc, "dc"};
inline constexpr TXmpNamespace kXmpPdf{kXmpNamespacePdf, "pdf"};
inline constexpr TXmpNamespace kXmpXmp{kXmpNamespaceXmp, "xmp"};
inline constexpr TXmpNamespace kXmpPdfaId{kXmpNamespacePdfaId, "pdfaid"};

class TPDFXmpPacket {
 public:
  TPDFXmpPacket();
  ~TPDFXmpPacket();
  TPDFXmpPacket(const TPDFXmpPacket&) = delete;
  TPDFXmpPacket& operator=(const TPDFXmpPacket&) = delete;

  // True when the bytes are a packet this class can change (see above); a
  // packet read before is let go either way.
  bool Parse(std::string_view bytes);
  bool Parsed() const { return document_ != nullptr; }

  // The text of a simple property (element or attribute), "" when it has none.
  std::string SimpleValue(const TXmpNamespace& ns, const char* name) const;
  bool HasProperty(const TXmpNamespace& ns, const char* name) const;

  // Each makes the property hold `value` alone: a simple property, a language
  // alternative with the one item x-default, or an ordered array of one item.
  void SetSimple(const TXmpNamespace& ns, const char* name, const std::string& value);
  void SetDefaultLanguage(const TXmpNamespace& ns, const char* name, const std::string& value);
  void SetSingleItemSeq(const TXmpNamespace& ns, const char* name, const std::string& value);
  // Removes every form of the property; nothing when it has none.
  void Remove(const TXmpNamespace& ns, const char* name);

  // The packet as it now stands; "" when none was parsed.
  std::string Serialise() const;

 private:
  struct TDocument;
  void* NewProperty(const TXmpNamespace& ns, const char* name);
  void SetSingleItem(const TXmpNamespace& ns, const char* name, const char* container,
                     const char* language, const std::string& value);
  void Release();

  TDocument* document_ = nullptr;
};
