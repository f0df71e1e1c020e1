// Text in a Windows code page (Jet 3 stores text in the database's single-
// or double-byte code page) to and from UTF-8, by the system's own
// converter: iconv on Linux (code_page_iconv.cpp), MultiByteToWideChar and
// WideCharToMultiByte on Windows (code_page_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vornel::engine {

// One converter, used by one thread at a time.
class CodePage {
 public:
  // Code page `code_page`, or Windows-1252 when it is 0 or the system lacks
  // it; null when the system has neither.
  static std::unique_ptr<CodePage> Open(uint16_t code_page);
  virtual ~CodePage() = default;

  // Whether every character takes one byte.
  virtual bool single_byte() const = 0;
  // `bytes` in UTF-8. Where a sequence does not convert, `replacement` is
  // written and the input moves on one byte.
  virtual std::string Decode(std::string_view bytes, std::string_view replacement) = 0;
  // `utf8` in this code page. A character the code page lacks, or a broken
  // UTF-8 sequence, becomes `replacement` and the input moves on one whole
  // character.
  virtual std::string Encode(std::string_view utf8, std::string_view replacement) = 0;
};

}  // namespace vornel::engine
