#include "pdf/uPDFXmp.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <vector>

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool Named(const xmlNode* node, const char* uri, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), uri) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool AttributeNamed(const xmlAttr* attribute, const char* uri, const char* name) {
  return attribute->ns != nullptr && attribute->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(attribute->ns->href), uri) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(attribute->name), name) == 0;
}

// The first rdf:RDF element in document order. The tree is no deeper than
// the parser allows, and the walk keeps its own stack.
xmlNode* FindRdf(xmlNode* root) {
  std::vector<xmlNode*> pending{root};
  while (!pending.empty()) {
    xmlNode* node = pending.back();
    pending.pop_back();
    if (Named(node, kXmpNamespaceRdf, "RDF")) return node;
    std::vector<xmlNode*> children;
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) children.push_back(child);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

std::vector<xmlNode*> Descriptions(xmlNode* rdf) {
  std::vector<xmlNode*> found;
  for (xmlNode* child = rdf->children; child != nullptr; child = child->next)
    if (Named(child, kXmpNamespaceRdf, "Description")) found.push_back(child);
  return found;
}

// The UTF-8 text with the characters XML 1.0 cannot hold left out (control
// characters, surrogates, U+FFFE and U+FFFF), and bytes that are no UTF-8.
std::string XmlText(const std::string& value) {
  std::string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const auto lead = static_cast<uint8_t>(value[i]);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || value.size() - i < length) {
      ++i;
      continue;
    }
    uint32_t character = length == 1 ? lead : lead & (0x7Fu >> length);
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(value[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      character = character << 6 | (next & 0x3Fu);
    }
    constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && character >= kShortest[length] && character <= 0x10FFFF &&
            !(character >= 0xD800 && character <= 0xDFFF) && character != 0xFFFE &&
            character != 0xFFFF &&
            (character >= 0x20 || character == '\t' || character == '\n' || character == '\r');
    if (valid) text.append(value, i, length);
    i += valid ? length : 1;
  }
  return text;
}

// Whether the bytes begin with an XML declaration (after a byte-order mark).
bool HasDeclaration(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes.size() > 5 && bytes.substr(0, 5) == "<?xml" &&
         std::strchr(" \t\r\n", bytes[5]) != nullptr;
}

// libxml2 reports through process-wide handlers by default; the packet's
// faults are told by Parse's result alone.
void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

}  // namespace

struct TPDFXmpPacket::TDocument {
  xmlDocPtr Doc = nullptr;
  xmlNode* Rdf = nullptr;
  bool Declaration = false;
};

TPDFXmpPacket::TPDFXmpPacket() = default;
TPDFXmpPacket::~TPDFXmpPacket() { Release(); }

void TPDFXmpPacket::Release() {
  if (document_ == nullptr) return;
  xmlFreeDoc(document_->Doc);
  delete document_;
  document_ = nullptr;
}

bool TPDFXmpPacket::Parse(std::string_view bytes) {
  Release();
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > MaxXmpBytes) return false;
  // A document type declaration is refused before the parser sees it: its
  // entities could grow without bound or name outside files, and no packet
  // has one.
  if (bytes.find("<!DOCTYPE") != std::string_view::npos) return false;
  // Packets are read as UTF-8 whatever they declare: one in another encoding
  // (NUL bytes show UTF-16 and UTF-32) could hide its declaration from the
  // test above.
  if (bytes.find('\0') != std::string_view::npos) return false;
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlSetStructuredErrorFunc(nullptr, SilentStructured);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return false;
  // No network, no entity substitution, no DTD loading, and libxml2's own
  // limits on depth and on the size of text nodes (no XML_PARSE_HUGE).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    "UTF-8", options);
  // A prefix that no declaration binds leaves its element or attribute
  // without a namespace, written back under the same prefix: a declaration
  // added for a property would then bind it and change what it means.
  const bool wellFormed = context->wellFormed != 0 && context->nsWellFormed != 0;
  xmlFreeParserCtxt(context);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  xmlSetGenericErrorFunc(nullptr, nullptr);
  if (doc == nullptr) return false;
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* rdf = root != nullptr ? FindRdf(root) : nullptr;
  if (!wellFormed || doc->intSubset != nullptr || rdf == nullptr || Descriptions(rdf).empty()) {
    xmlFreeDoc(doc);
    return false;
  }
  document_ = new TDocument{doc, rdf, HasDeclaration(bytes)};
  return true;
}

std::string TPDFXmpPacket::SimpleValue(const TXmpNamespace& ns, const char* name) const {
  if (document_ == nullptr) return {};
  for (xmlNode* description : Descriptions(document_->Rdf)) {
    for (xmlAttr* attribute = description->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (!AttributeNamed(attribute, ns.Uri, name)) continue;
      xmlChar* value = xmlNodeListGetString(document_->Doc, attribute->children, 1);
      std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
      return text;
    }
    for (xmlNode* child = description->children; child != nullptr; child = child->next) {
      if (!Named(child, ns.Uri, name)) continue;
      xmlChar* value = xmlNodeGetContent(child);
      std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
      return text;
    }
  }
  return {};
}

bool TPDFXmpPacket::HasProperty(const TXmpNamespace& ns, const char* name) const {
  if (document_ == nullptr) return false;
  for (xmlNode* description : Descriptions(document_->Rdf)) {
    for (xmlAttr* attribute = description->properties; attribute != nullptr;
         attribute = attribute->next)
      if (AttributeNamed(attribute, ns.Uri, name)) return true;
    for (xmlNode* child = description->children; child != nullptr; child = child->next)
      if (Named(child, ns.Uri, name)) return true;
  }
  return false;
}

void TPDFXmpPacket::Remove(const TXmpNamespace& ns, const char* name) {
  if (document_ == nullptr) return;
  for (xmlNode* description : Descriptions(document_->Rdf)) {
    for (xmlAttr* attribute = description->properties; attribute != nullptr;) {
      xmlAttr* next = attribute->next;
      if (AttributeNamed(attribute, ns.Uri, name)) xmlRemoveProp(attribute);
      attribute = next;
    }
    for (xmlNode* child = description->children; child != nullptr;) {
      xmlNode* next = child->next;
      if (Named(child, ns.Uri, name)) {
        // The white space that indented it goes with it.
        xmlNode* before = child->prev;
        if (before != nullptr && xmlIsBlankNode(before)) {
          xmlUnlinkNode(before);
          xmlFreeNode(before);
        }
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
      child = next;
    }
  }
}

// A new empty property element at the end of the first description, its
// namespace declared there unless a declaration in scope gives it a prefix.
void* TPDFXmpPacket::NewProperty(const TXmpNamespace& ns, const char* name) {
  xmlNode* description = Descriptions(document_->Rdf).front();
  xmlNs* declared = xmlSearchNsByHref(document_->Doc, description, X(ns.Uri));
  if (declared == nullptr || declared->prefix == nullptr) {
    // A prefix taken by another namespace in scope gets a number.
    std::string prefix = ns.Prefix;
    for (int number = 1; xmlSearchNs(document_->Doc, description, X(prefix.c_str())) != nullptr;
         ++number)
      prefix = std::string(ns.Prefix) + std::to_string(number);
    declared = xmlNewNs(description, X(ns.Uri), X(prefix.c_str()));
  }
  xmlNode* property = xmlNewDocNode(document_->Doc, declared, X(name), nullptr);
  // On a line of its own, indented as the others are: before the white space
  // that closes the description, or at its end with such white space added.
  xmlNode* closing = description->last;
  if (closing != nullptr && xmlIsBlankNode(closing)) {
    xmlAddPrevSibling(closing, property);
  } else {
    xmlAddChild(description, property);
    xmlAddChild(description, xmlNewDocText(document_->Doc, X("\n  ")));
  }
  // Text put beside text merges into it, so the indent is added last.
  xmlAddPrevSibling(property, xmlNewDocText(document_->Doc, X("\n   ")));
  return property;
}

void TPDFXmpPacket::SetSimple(const TXmpNamespace& ns, const char* name, const std::string& value) {
  if (document_ == nullptr) return;
  Remove(ns, name);
  auto* property = static_cast<xmlNode*>(NewProperty(ns, name));
  xmlAddChild(property, xmlNewDocText(document_->Doc, X(XmlText(value).c_str())));
}

void TPDFXmpPacket::SetDefaultLanguage(const TXmpNamespace& ns, const char* name,
                                       const std::string& value) {
  SetSingleItem(ns, name, "Alt", "x-default", value);
}

void TPDFXmpPacket::SetSingleItemSeq(const TXmpNamespace& ns, const char* name,
                                     const std::string& value) {
  SetSingleItem(ns, name, "Seq", nullptr, value);
}

// The property as an RDF container of one item, in the language given.
void TPDFXmpPacket::SetSingleItem(const TXmpNamespace& ns, const char* name, const char* container,
                                  const char* language, const std::string& value) {
  if (document_ == nullptr) return;
  Remove(ns, name);
  auto* property = static_cast<xmlNode*>(NewProperty(ns, name));
  xmlNs* rdf = document_->Rdf->ns;
  xmlNode* items = xmlNewChild(property, rdf, X(container), nullptr);
  xmlNode* item = xmlNewChild(items, rdf, X("li"), nullptr);
  if (language != nullptr) xmlNodeSetLang(item, X(language));
  xmlAddChild(item, xmlNewDocText(document_->Doc, X(XmlText(value).c_str())));
}

std::string TPDFXmpPacket::Serialise() const {
  if (document_ == nullptr) return {};
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return {};
  std::string text;
  xmlSaveCtxtPtr save =
      xmlSaveToBuffer(buffer, "UTF-8", document_->Declaration ? 0 : XML_SAVE_NO_DECL);
  if (save != nullptr) {
    const bool written = xmlSaveDoc(save, document_->Doc) >= 0;
    if (xmlSaveClose(save) >= 0 && written)
      text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                  static_cast<size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return text;
}
