// The XML reader interface on each platform's parser: expat on Linux,
// XmlLite on Windows.
#include "engine/util/xml_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel::engine {
namespace {

// Passes the string's bytes as an unsigned byte span over the same storage, records each element
// in the order the callback receives it, and reports through ok whether the reader accepted the
// document.
std::vector<XmlElement> Read(const std::string& xml, bool* ok) {
  std::vector<XmlElement> elements;
  *ok = ReadXmlElements(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()),
                        [&](const XmlElement& element) { elements.push_back(element); });
  return elements;
}

TEST(XmlElementsTest, NamespacesNamesAndAttributesAsWritten) {
  // The shape of an agile encryption descriptor.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData saltSize=\"16\" hashAlgorithm=\"SHA512\" saltValue=\"a+b/c==\"/>"
      "<keyEncryptors><keyEncryptor uri=\"x\"><p:encryptedKey spinCount=\"100000\" "
      "p:marked=\"s&amp;o\" name=\"cão\"></p:encryptedKey></keyEncryptor></keyEncryptors>"
      "<![CDATA[<notAnElement/>]]></encryption>";
  bool ok = false;
  const std::vector<XmlElement> elements = Read(xml, &ok);
  ASSERT_TRUE(ok);
  // Five elements are encryption, keyData, keyEncryptors, keyEncryptor and p:encryptedKey in
  // start-tag order; the CDATA text and the declaration add none, so the prefixed element is at
  // index 4.
  ASSERT_EQ(elements.size(), 5u);
  const std::string encryption = "http://schemas.microsoft.com/office/2006/encryption";
  const std::string password = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
  EXPECT_EQ(elements[0].namespace_uri, encryption);
  EXPECT_EQ(elements[0].name, "encryption");
  EXPECT_TRUE(elements[0].attributes.empty());  // declarations are not attributes
  EXPECT_EQ(elements[1].name, "keyData");
  EXPECT_EQ(elements[1].attributes,
            (std::map<std::string, std::string>{
                {"saltSize", "16"}, {"hashAlgorithm", "SHA512"}, {"saltValue", "a+b/c=="}}));
  EXPECT_EQ(elements[4].namespace_uri, password);
  EXPECT_EQ(elements[4].name, "encryptedKey");
  // A prefixed attribute is keyed by its namespace URI, a space and its local name, while
  // unprefixed ones keep their bare name; the escaped ampersand arrives already replaced and the
  // non-ASCII value passes through unchanged.
  EXPECT_EQ(elements[4].attributes,
            (std::map<std::string, std::string>{
                {"spinCount", "100000"}, {password + " marked", "s&o"}, {"name", "cão"}}));
}

TEST(XmlElementsTest, RefusesWhatIsNotPlainWellFormedXml) {
  // Each document breaks a different rule: a mismatched closing tag, an unclosed element, empty
  // input, an internal DTD declaring an entity, and text after the root element.
  const char* const documents[] = {
      "<a><b></a>", "<a>", "", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "<a/>trailing",
  };
  for (const char* document : documents) {
    // ok starts true, so the expectation can only pass if Read actually sets it to false.
    bool ok = true;
    Read(document, &ok);
    EXPECT_FALSE(ok) << document;
  }
}

}  // namespace
}  // namespace vornel::engine
