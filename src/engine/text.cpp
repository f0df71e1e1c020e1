/*
 * Converts stored text to UTF-8, and UTF-8 back to UTF-16LE. Jet3 text goes through iconv using
 * the column's code page. Jet4 text is either plain UTF-16LE or, when it starts with the bytes FF
 * FE, a mix of one-byte and two-byte runs toggled by zero bytes. UTF-16 units pass through an
 * appender that pairs surrogates and writes U+FFFD for any unpaired one, so malformed input yields
 * replacement characters instead of failing.
 */
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace vornel::engine {
namespace {

void AppendUtf8(uint32_t code_point, std::string* out) {
  // Writes one to four bytes depending on the range; for example, U+00E9 gives 0xC3 0xA9.
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Appends UTF-16 code units to `out` as UTF-8, pairing surrogates.
class Utf16Appender {
 public:
  explicit Utf16Appender(std::string* out) : out_(out) {}
  ~Utf16Appender() { Flush(); }
  void Add(uint16_t unit) {
    // A low surrogate completes a waiting high one: for example, D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_) {
        AppendUtf8(0x10000 + ((pending_high_ - 0xD800) << 10) + (unit - 0xDC00), out_);
        pending_high_ = 0;
      } else {
        AppendUtf8(kReplacement, out_);
      }
      return;
    }
    // Any other unit first turns a pending high surrogate into U+FFFD.
    Flush();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
    } else {
      AppendUtf8(unit, out_);
    }
  }
  void Flush() {
    if (pending_high_) AppendUtf8(kReplacement, out_);
    pending_high_ = 0;
  }

 private:
  std::string* out_;
  uint32_t pending_high_ = 0;
};

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  {
    Utf16Appender appender(&out);
    // An odd final byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      appender.Add(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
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
      // A sequence cut short by the end of the text yields U+FFFD for its lead byte alone.
      if (i + length > text.size()) {
        length = 1;
      } else {
        code_point = lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
          const uint8_t next = static_cast<uint8_t>(text[i + k]);
          if ((next & 0xC0) != 0x80) {
            code_point = kReplacement;
            // On a bad continuation byte, only the bytes read so far are consumed, so the bad byte
            // is decoded again as a new lead.
            length = k;
            break;
          }
          code_point = (code_point << 6) | (next & 0x3F);
        }
      }
    }
    // Code points from U+10000 to U+10FFFF become a surrogate pair; values beyond that become
    // U+FFFD.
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
  // Without the FF FE mark, the bytes are plain UTF-16LE.
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return Utf16LeToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  Utf16Appender appender(&out);
  bool compressed = true;
  size_t i = 2;
  while (i < bytes.size()) {
    // A zero byte switches between compressed mode (one byte per character) and two-byte mode; the
    // text starts compressed.
    if (bytes[i] == 0) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      appender.Add(bytes[i]);
      ++i;
    } else {
      // A lone byte at the end of a two-byte run is dropped.
      if (i + 1 >= bytes.size()) break;
      appender.Add(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      i += 2;
    }
  }
  appender.Flush();
  return out;
}

std::string DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page) {
  bool ascii = true;
  // Pure ASCII is already UTF-8, so it skips iconv.
  for (uint8_t b : bytes) ascii = ascii && b < 0x80;
  if (ascii) return std::string(bytes.begin(), bytes.end());

  // Code page 0, and any code page iconv cannot open, falls back to 1252; if even that converter
  // is missing, non-ASCII bytes become U+FFFD.
  std::string charset = "CP" + std::to_string(code_page ? code_page : 1252);
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) converter = iconv_open("UTF-8", "CP1252");
  std::string out;
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    for (uint8_t b : bytes) AppendUtf8(b < 0x80 ? b : kReplacement, &out);
    return out;
  }
  std::string input(bytes.begin(), bytes.end());
  char* in_ptr = input.data();
  size_t in_left = input.size();
  // The buffer allows four bytes per input byte plus slack; if iconv still reports E2BIG, the loop
  // keeps what was written and continues.
  std::string chunk(4 * input.size() + 16, '\0');
  while (in_left > 0) {
    char* out_ptr = chunk.data();
    size_t out_left = chunk.size();
    const size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    if (result == static_cast<size_t>(-1) && in_left > 0) {
      if (errno == E2BIG) continue;
      AppendUtf8(kReplacement, &out);  // a byte the code page does not define
      ++in_ptr;
      --in_left;
    }
  }
  iconv_close(converter);
  return out;
}

std::string DecodeText(JetVersion version, std::span<const uint8_t> bytes, uint16_t code_page) {
  if (version == JetVersion::kJet3) return DecodeCodePageText(bytes, code_page);
  return DecodeJet4Text(bytes);
}

}  // namespace vornel::engine
