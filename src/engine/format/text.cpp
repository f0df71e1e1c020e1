#include "engine/format/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

namespace vornel::engine {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Writes UTF-8 into a buffer sized for the worst case (3 bytes per UTF-16
// unit), pairing surrogates; Finish() trims the buffer to what was written.
class Utf8Writer {
 public:
  Utf8Writer(std::string* out, size_t max_units) : out_(out), start_(out->size()) {
    out_->resize(start_ + 3 * max_units + 3);
    p_ = out_->data() + start_;
  }
  void Add(uint16_t unit) {
    if (unit < 0x80 && !pending_high_) {
      *p_++ = static_cast<char>(unit);
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_) {
        Put(0x10000 + ((pending_high_ - 0xD800) << 10) + (unit - 0xDC00));
        pending_high_ = 0;
      } else {
        Put(kReplacement);
      }
      return;
    }
    FlushPending();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
    } else {
      Put(unit);
    }
  }
  void Finish() {
    FlushPending();
    out_->resize(static_cast<size_t>(p_ - out_->data()));
  }

 private:
  void FlushPending() {
    if (pending_high_) Put(kReplacement);
    pending_high_ = 0;
  }
  void Put(uint32_t code_point) {
    if (code_point < 0x80) {
      *p_++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      *p_++ = static_cast<char>(0xC0 | (code_point >> 6));
      *p_++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      *p_++ = static_cast<char>(0xE0 | (code_point >> 12));
      *p_++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      *p_++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {  // a surrogate pair: two units gave room for 6 bytes
      *p_++ = static_cast<char>(0xF0 | (code_point >> 18));
      *p_++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      *p_++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      *p_++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }

  std::string* out_;
  size_t start_;
  char* p_;
  uint32_t pending_high_ = 0;
};

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  Utf8Writer writer(&out, bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    writer.Add(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  writer.Finish();
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t code_point = kReplacement;
    size_t length = 1;
    if (lead < 0x80) {
      code_point = lead;
    } else if (lead >= 0xC2 && lead < 0xF5) {
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (i + length > text.size()) {
        length = 1;
      } else {
        code_point = lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
          const uint8_t next = static_cast<uint8_t>(text[i + k]);
          if ((next & 0xC0) != 0x80) {
            code_point = kReplacement;
            length = k;
            break;
          }
          code_point = (code_point << 6) | (next & 0x3F);
        }
      }
    }
    if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
      code_point -= 0x10000;
      put(0xD800 + (code_point >> 10));
      put(0xDC00 + (code_point & 0x3FF));
    } else {
      put(code_point > 0x10FFFF ? kReplacement : code_point);
    }
    i += length;
  }
  return out;
}

std::string DecodeJet4Text(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return Utf16LeToUtf8(bytes);
  std::string out;
  Utf8Writer writer(&out, bytes.size());  // at most one unit per byte
  bool compressed = true;
  size_t i = 2;
  while (i < bytes.size()) {
    if (bytes[i] == 0) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      writer.Add(bytes[i]);
      ++i;
    } else {
      if (i + 1 >= bytes.size()) break;
      writer.Add(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      i += 2;
    }
  }
  writer.Finish();
  return out;
}

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum class Direction { kToUtf8, kFromUtf8 };

// A converter between the code page (CP1252 when it is 0 or iconv lacks it)
// and UTF-8; kNoConverter when iconv has neither.
iconv_t OpenConverter(uint16_t code_page, Direction direction) {
  auto open = [direction](const char* charset) {
    return direction == Direction::kToUtf8 ? iconv_open("UTF-8", charset)
                                           : iconv_open(charset, "UTF-8");
  };
  const std::string charset = "CP" + std::to_string(code_page ? code_page : 1252);
  iconv_t converter = open(charset.c_str());
  return converter != kNoConverter ? converter : open("CP1252");
}

// Converts `input` with iconv. Where a sequence does not convert,
// `replacement` is written and the input moves on one byte, or, from UTF-8,
// one whole character.
std::string ConvertWithIconv(iconv_t converter, std::string_view input_text,
                             std::string_view replacement, Direction direction) {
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
      } while (direction == Direction::kFromUtf8 && in_left > 0 &&
               (static_cast<unsigned char>(*in_ptr) & 0xC0) == 0x80);
    }
  }
  return out;
}

// How one code page turns bytes into UTF-8: a table of the 256 bytes for
// single-byte code pages, iconv itself for the others (932, 936, 949, 950).
struct CodePageDecoder {
  explicit CodePageDecoder(uint16_t code_page)
      : converter(OpenConverter(code_page, Direction::kToUtf8)) {
    if (converter == kNoConverter) {
      for (int b = 0; b < 256; ++b) table[b] = b < 0x80 ? std::string(1, char(b)) : kReplacementUtf8;
      return;
    }
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      char in = static_cast<char>(byte);
      char* in_ptr = &in;
      size_t in_left = 1;
      char buffer[8];
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
        if (errno == EINVAL) single_byte = false;  // a lead byte of a multi-byte code page
        table[b] = kReplacementUtf8;
      } else {
        table[b].assign(buffer, sizeof buffer - out_left);
      }
    }
  }
  ~CodePageDecoder() {
    if (converter != kNoConverter) iconv_close(converter);
  }
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  iconv_t converter;
  bool single_byte = true;
  std::string table[256];
};

}  // namespace

std::string DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page) {
  bool ascii = true;
  for (uint8_t b : bytes) ascii = ascii && b < 0x80;
  if (ascii) return std::string(bytes.begin(), bytes.end());

  thread_local std::map<uint16_t, std::unique_ptr<CodePageDecoder>> decoders;
  std::unique_ptr<CodePageDecoder>& decoder = decoders[code_page];
  if (!decoder) decoder = std::make_unique<CodePageDecoder>(code_page);
  if (!decoder->single_byte) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ConvertWithIconv(decoder->converter, text, kReplacementUtf8, Direction::kToUtf8);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (uint8_t b : bytes) out += decoder->table[b];
  return out;
}

std::string DecodeText(JetVersion version, std::span<const uint8_t> bytes, uint16_t code_page) {
  if (version == JetVersion::kJet3) return DecodeCodePageText(bytes, code_page);
  return DecodeJet4Text(bytes);
}

std::string EncodeText(JetVersion version, std::string_view utf8, uint16_t code_page) {
  if (version != JetVersion::kJet3) return Utf8ToUtf16Le(utf8);
  // A character the code page lacks (or a broken sequence) becomes one '?'.
  const iconv_t converter = OpenConverter(code_page, Direction::kFromUtf8);
  std::string out = ConvertWithIconv(converter, utf8, "?", Direction::kFromUtf8);
  if (converter != kNoConverter) iconv_close(converter);
  return out;
}

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool AsciiEqualIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

std::string AsciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

}  // namespace vornel::engine
