// xml_elements.h on XmlLite (Windows), reading from a stream over memory.
#include <windows.h>
// Defines IID_IXmlReader here: mingw-w64's libuuid lacks it.
#include <initguid.h>
#include <shlwapi.h>
#include <xmllite.h>

#include "engine/util/xml_elements.h"

namespace vornel::engine {
namespace {

// Attributes in this namespace are xmlns declarations; they are skipped so that, as with expat,
// declarations never appear as attributes.
constexpr wchar_t kNamespaceDeclarations[] = L"http://www.w3.org/2000/xmlns/";

std::string Utf8(const wchar_t* text) {
  // With length -1 the source is read up to its NUL, and the size returned counts that NUL: L"ab"
  // gives 3.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A result of 1 (only the NUL) or 0 (a failed conversion) both give an empty string.
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// Calls Release when it goes out of scope, so every early return in ReadXmlElements frees the
// stream and the reader.
template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
};

// The local name and namespace URI of the node the reader stands on.
bool NameOf(IXmlReader* reader, std::string* uri, std::string* local) {
  const wchar_t* text = nullptr;
  if (FAILED(reader->GetNamespaceUri(&text, nullptr))) return false;
  *uri = Utf8(text);
  if (FAILED(reader->GetLocalName(&text, nullptr))) return false;
  *local = Utf8(text);
  return true;
}

bool ReadElement(IXmlReader* reader, XmlElement* element) {
  if (!NameOf(reader, &element->namespace_uri, &element->name)) return false;
  // S_FALSE means no attributes or no more of them; the loop runs only while S_OK.
  HRESULT moved = reader->MoveToFirstAttribute();
  for (; moved == S_OK; moved = reader->MoveToNextAttribute()) {
    const wchar_t* uri = nullptr;
    const wchar_t* value = nullptr;
    if (FAILED(reader->GetNamespaceUri(&uri, nullptr)) || FAILED(reader->GetValue(&value, nullptr)))
      return false;
    if (wcscmp(uri, kNamespaceDeclarations) == 0) continue;
    std::string namespace_uri, local;
    if (!NameOf(reader, &namespace_uri, &local)) return false;
    // Built like expat's names, so both parsers key attributes alike.
    const std::string name = namespace_uri.empty() ? local : namespace_uri + " " + local;
    element->attributes[name] = Utf8(value);
  }
  // A normal end leaves moved at S_FALSE; MoveToElement puts the reader back on the element, so
  // the next Read continues after it.
  return SUCCEEDED(moved) && SUCCEEDED(reader->MoveToElement());
}

}  // namespace

bool ReadXmlElements(std::span<const uint8_t> xml,
                     const std::function<void(const XmlElement&)>& element) {
  Released<IStream> stream{SHCreateMemStream(xml.data(), static_cast<UINT>(xml.size()))};
  Released<IXmlReader> reader;
  // With DTD processing prohibited, a document type declaration makes Read fail, which gives the
  // same false as expat's OnDoctype.
  if (!stream.pointer ||
      FAILED(CreateXmlReader(IID_IXmlReader, reinterpret_cast<void**>(&reader.pointer), nullptr)) ||
      FAILED(
          reader.pointer->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader.pointer->SetInput(stream.pointer)))
    return false;
  XmlNodeType type;
  HRESULT read;
  // Read gives S_OK for each node, S_FALSE at the end of the document, and an error for malformed
  // input, which ends the loop and returns false.
  while ((read = reader.pointer->Read(&type)) == S_OK) {
    // End tags, text and other nodes are skipped; an empty element such as <a/> still comes as an
    // Element.
    if (type != XmlNodeType_Element) continue;
    XmlElement start;
    if (!ReadElement(reader.pointer, &start)) return false;
    element(start);
  }
  // S_FALSE: the end of the document, with nothing wrong on the way.
  return read == S_FALSE;
}

}  // namespace vornel::engine
