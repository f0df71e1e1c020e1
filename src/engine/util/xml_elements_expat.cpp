// xml_elements.h on expat (Linux).
#include <expat.h>

#include "engine/util/xml_elements.h"

namespace vornel::engine {
namespace {

// Passed to expat as user data so the callbacks can reach both the caller's function and the
// parser, which OnDoctype stops; it lives on ReadXmlElements' stack for the whole parse.
struct Reading {
  XML_Parser parser;
  const std::function<void(const XmlElement&)>* element;
};

// Names come as "URI local-name", or the local name alone.
void SplitName(const XML_Char* name, std::string* uri, std::string* local) {
  // With the parser made with a ' ' separator, a namespaced name arrives as "urn:x item", split at
  // the first space into uri "urn:x" and local "item"; a name with no space gives an empty uri.
  const std::string whole(name);
  const size_t space = whole.find(' ');
  *uri = space == std::string::npos ? std::string() : whole.substr(0, space);
  *local = space == std::string::npos ? whole : whole.substr(space + 1);
}

void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char** attributes) {
  const auto* reading = static_cast<Reading*>(user);
  XmlElement element;
  SplitName(name, &element.namespace_uri, &element.name);
  // Attributes arrive as one null-terminated array of alternating name and value; expat joins
  // their names the same way, so keys keep the "URI local-name" form.
  for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
    element.attributes[attributes[i]] = attributes[i + 1];
  (*reading->element)(element);
}

// XML_FALSE makes the stop final, not resumable, so XML_Parse returns an error and any document
// type declaration makes ReadXmlElements return false.
void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XML_StopParser(static_cast<Reading*>(user)->parser, XML_FALSE);
}

}  // namespace

bool ReadXmlElements(std::span<const uint8_t> xml,
                     const std::function<void(const XmlElement&)>& element) {
  // Namespace processing with ' ' as separator is what makes names arrive as "URI local-name".
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  if (!parser) return false;
  Reading reading{parser, &element};
  XML_SetUserData(parser, &reading);
  XML_SetStartElementHandler(parser, OnStartElement);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  // The whole buffer is parsed in one call marked final.
  const bool ok = XML_Parse(parser, reinterpret_cast<const char*>(xml.data()),
                            static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  // The parser is freed whether the parse succeeded or not.
  XML_ParserFree(parser);
  return ok;
}

}  // namespace vornel::engine
