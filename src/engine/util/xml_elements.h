// The start tags of an XML document, read by a well-kept parser: expat on
// Linux (xml_elements_expat.cpp), XmlLite on Windows
// (xml_elements_xmllite.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace vornel::engine {

// One start tag. An attribute in a namespace is named "URI local-name", one
// without by its name alone; namespace declarations are not attributes.
struct XmlElement {
  std::string namespace_uri;  // empty: none
  std::string name;           // the local name
  std::map<std::string, std::string> attributes;
};

// Hands each start tag of `xml` (UTF-8, or as its declaration says) to
// `element`, in document order. False when the document is not well-formed
// or holds a document type declaration, which neither parser expands.
bool ReadXmlElements(std::span<const uint8_t> xml,
                     const std::function<void(const XmlElement&)>& element);

}  // namespace vornel::engine
