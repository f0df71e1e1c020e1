// code_page.h on MultiByteToWideChar and WideCharToMultiByte (Windows).
// Text is converted whole when it converts cleanly, and character by
// character otherwise, so that a bad sequence costs only itself, as it does
// with iconv. Windows gives each byte a code page leaves undefined the
// control character of the same number (0x81 is U+0081 in 1252), where
// iconv refuses it: a control character from U+0080 to U+009F is taken as
// not converting, both ways, which makes both platforms read and write the
// same text.
#include <windows.h>

#include <string>

#include "engine/format/code_page.h"

namespace vornel::engine {
namespace {

// UTF-16 to UTF-8; false when `wide` holds an unpaired surrogate.
bool AppendUtf8(const std::wstring& wide, std::string* out) {
  if (wide.empty()) return true;
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(length));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      out->data() + at, length, nullptr, nullptr);
  return true;
}

bool HoldsC1Control(const std::wstring& wide) {
  for (const wchar_t unit : wide)
    if (unit >= 0x80 && unit <= 0x9F) return true;
  return false;
}

// `bytes` of code page `code_page` as UTF-16; false when they do not convert.
bool ToWide(UINT code_page, std::string_view bytes, std::wstring* wide) {
  wide->clear();
  if (bytes.empty()) return true;
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), wide->data(), length) == length &&
         (code_page == CP_UTF8 || !HoldsC1Control(*wide));
}

class WindowsCodePage final : public CodePage {
 public:
  WindowsCodePage(UINT code_page, bool single_byte)
      : code_page_(code_page), single_byte_(single_byte) {}

  bool single_byte() const override { return single_byte_; }

  std::string Decode(std::string_view bytes, std::string_view replacement) override {
    std::string out;
    std::wstring wide;
    if (ToWide(code_page_, bytes, &wide) && AppendUtf8(wide, &out)) return out;
    out.clear();
    for (size_t at = 0; at < bytes.size();) {
      const bool lead = !single_byte_ && at + 1 < bytes.size() &&
                        IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(bytes[at]));
      const size_t length = lead ? 2 : 1;
      if (ToWide(code_page_, bytes.substr(at, length), &wide) && AppendUtf8(wide, &out)) {
        at += length;
      } else {
        out += replacement;
        ++at;
      }
    }
    return out;
  }

  std::string Encode(std::string_view utf8, std::string_view replacement) override {
    std::string out;
    std::wstring wide;
    for (size_t at = 0; at < utf8.size();) {
      // One character: a lead byte and the continuation bytes after it.
      size_t end = at + 1;
      while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
      if (!ToWide(CP_UTF8, utf8.substr(at, end - at), &wide) || !AppendFromWide(wide, &out))
        out += replacement;
      at = end;
    }
    return out;
  }

 private:
  // False when the code page lacks the character: no "best fit" stand-in.
  bool AppendFromWide(const std::wstring& wide, std::string* out) const {
    if (HoldsC1Control(wide)) return false;
    BOOL lacking = FALSE;
    char bytes[8];
    const int length =
        WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), bytes, sizeof bytes, nullptr, &lacking);
    if (length <= 0 || lacking) return false;
    out->append(bytes, static_cast<size_t>(length));
    return true;
  }

  UINT code_page_;
  bool single_byte_;
};

}  // namespace

std::unique_ptr<CodePage> CodePage::Open(uint16_t code_page) {
  for (const UINT candidate : {static_cast<UINT>(code_page ? code_page : 1252), UINT{1252}}) {
    CPINFO info;
    if (IsValidCodePage(candidate) && GetCPInfo(candidate, &info))
      return std::make_unique<WindowsCodePage>(candidate, info.MaxCharSize == 1);
  }
  return nullptr;
}

}  // namespace vornel::engine
