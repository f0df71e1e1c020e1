// code_page.h on glibc's iconv (Linux).
#include <iconv.h>

#include <cerrno>

#include "engine/format/code_page.h"

namespace vornel::engine {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class IconvCodePage final : public CodePage {
 public:
  IconvCodePage(iconv_t decoder, iconv_t encoder) : decoder_(decoder), encoder_(encoder) {
    // A byte that converts to nothing on its own, wanting more (EINVAL), is
    // the lead byte of a character of two.
    for (int b = 0x80; b < 0x100 && single_byte_; ++b) {
      char in = static_cast<char>(b);
      char* in_ptr = &in;
      size_t in_left = 1;
      char buffer[8];
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(decoder_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) &&
          errno == EINVAL)
        single_byte_ = false;
    }
  }
  ~IconvCodePage() override {
    iconv_close(decoder_);
    iconv_close(encoder_);
  }

  bool single_byte() const override { return single_byte_; }
  std::string Decode(std::string_view bytes, std::string_view replacement) override {
    return Convert(decoder_, bytes, replacement, false);
  }
  std::string Encode(std::string_view utf8, std::string_view replacement) override {
    return Convert(encoder_, utf8, replacement, true);
  }

 private:
  // Where a sequence does not convert, `replacement` is written and the
  // input moves on one byte, or, from UTF-8, one whole character.
  static std::string Convert(iconv_t converter, std::string_view input_text,
                             std::string_view replacement, bool from_utf8) {
    std::string out;
    std::string input(input_text);
    char* in_ptr = input.data();
    size_t in_left = input.size();
    std::string chunk(4 * input.size() + 16, '\0');
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
      char* out_ptr = chunk.data();
      size_t out_left = chunk.size();
      const size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
      out.append(chunk.data(), chunk.size() - out_left);
      if (result == static_cast<size_t>(-1) && in_left > 0 && errno != E2BIG) {
        out += replacement;
        do {
          ++in_ptr;
          --in_left;
        } while (from_utf8 && in_left > 0 && (static_cast<unsigned char>(*in_ptr) & 0xC0) == 0x80);
      }
    }
    // Some converters (CP1255, CP1258) hold a letter back in case a
    // combining mark follows: it is let out at the end.
    char* out_ptr = chunk.data();
    size_t out_left = chunk.size();
    iconv(converter, nullptr, nullptr, &out_ptr, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    return out;
  }

  iconv_t decoder_;
  iconv_t encoder_;
  bool single_byte_ = true;
};

}  // namespace

std::unique_ptr<CodePage> CodePage::Open(uint16_t code_page) {
  for (const std::string& charset :
       {"CP" + std::to_string(code_page ? code_page : 1252), std::string("CP1252")}) {
    const iconv_t decoder = iconv_open("UTF-8", charset.c_str());
    if (decoder == kNoConverter) continue;
    const iconv_t encoder = iconv_open(charset.c_str(), "UTF-8");
    if (encoder != kNoConverter) return std::make_unique<IconvCodePage>(decoder, encoder);
    iconv_close(decoder);
  }
  return nullptr;
}

}  // namespace vornel::engine
