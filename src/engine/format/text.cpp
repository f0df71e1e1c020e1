/*
 * Converts between stored text and UTF-8: UTF-16LE both ways, Jet 4's compressed form and Jet 3
 * code-page bytes to UTF-8, and UTF-8 back to whatever format a version stores, plus ASCII-only
 * case folding. Utf8Writer is the shared decoder back end: callers feed it UTF-16 units one at a
 * time and call Finish once, and it pairs surrogates and replaces unpaired ones with U+FFFD.
 * Code-page decoding goes through a per-thread cache of decoders keyed by code page number.
 */
#include "engine/format/text.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "engine/format/code_page.h"

namespace vornel::engine {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Writes UTF-8 into a buffer sized for the worst case (3 bytes per UTF-16
// unit), pairing surrogates; Finish() trims the buffer to what was written.
class Utf8Writer {
 public:
  // Each unit yields at most 3 bytes (a pair's 4 bytes cover its two units), so 3 per unit plus
  // slack bounds the output; writing starts after whatever `out` already held.
  Utf8Writer(std::string* out, size_t max_units) : out_(out), start_(out->size()) {
    out_->resize(start_ + 3 * max_units + 3);
    p_ = out_->data() + start_;
  }
  void Add(uint16_t unit) {
    // The ASCII shortcut applies only with no high surrogate waiting, since a waiting one must
    // first be flushed as U+FFFD.
    if (unit < 0x80 && !pending_high_) {
      *p_++ = static_cast<char>(unit);
      return;
    }
    // A low surrogate completes a waiting high one; for example, D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. On its own it becomes U+FFFD.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_) {
        Put(0x10000 + ((pending_high_ - 0xD800) << 10) + (unit - 0xDC00));
        pending_high_ = 0;
      } else {
        Put(kReplacement);
      }
      return;
    }
    // Any other unit ends a waiting high surrogate as U+FFFD; a new high surrogate is held until
    // the next unit arrives.
    FlushPending();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
    } else {
      Put(unit);
    }
  }
  void Finish() {
    FlushPending();
    // Shrinks the string to the bytes actually written, dropping the unused worst-case space.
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
  // Little-endian units; an odd trailing byte never enters the loop.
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
      // Leads C2-DF, E0-EF and F0-F4 start 2-, 3- and 4-byte sequences; any other non-ASCII byte,
      // and a sequence cut off by the end, becomes U+FFFD and consumes one byte.
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (i + length > text.size()) {
        length = 1;
      } else {
        // Keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4.
        code_point = lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
          const uint8_t next = static_cast<uint8_t>(text[i + k]);
          // On a byte that is not a continuation, U+FFFD is emitted for the bytes so far and
          // decoding resumes at that byte.
          if ((next & 0xC0) != 0x80) {
            code_point = kReplacement;
            length = k;
            break;
          }
          code_point = (code_point << 6) | (next & 0x3F);
        }
      }
    }
    // Code points above the BMP become a surrogate pair; for example, F0 9F 98 80 decodes to
    // U+1F600 and is written as D83D DE00.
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
  // Without the FF FE marker the field is plain UTF-16LE.
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return Utf16LeToUtf8(bytes);
  std::string out;
  Utf8Writer writer(&out, bytes.size());  // at most one unit per byte
  // After the marker, text starts in one-byte mode; each 00 byte flips between one-byte units and
  // two-byte little-endian units. For example, FF FE 41 00 3A 04 gives 'A' and then U+043A.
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
      // A lone byte left in two-byte mode is dropped.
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

// How one code page turns bytes into UTF-8: a table of the 256 bytes for
// single-byte code pages, the converter itself for the others (932, 936,
// 949, 950).
struct CodePageDecoder {
  explicit CodePageDecoder(uint16_t code_page_number)
      : code_page(CodePage::Open(code_page_number)) {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      // With no converter, ASCII bytes map to themselves and every other byte to U+FFFD;
      // multi-byte code pages leave the table empty, because their text goes to the converter
      // whole.
      if (!code_page)
        table[b] = b < 0x80 ? std::string(1, byte) : kReplacementUtf8;
      else if (code_page->single_byte())
        table[b] = code_page->Decode({&byte, 1}, kReplacementUtf8);
    }
  }

  std::unique_ptr<CodePage> code_page;
  std::string table[256];
};

}  // namespace

std::string DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page) {
  bool ascii = true;
  for (uint8_t b : bytes) ascii = ascii && b < 0x80;
  // Pure ASCII is returned as is, without creating a decoder.
  if (ascii) return std::string(bytes.begin(), bytes.end());

  // Decoders are built once per code page per thread and kept for the thread's life; operator[]
  // inserts a null entry that is filled right below.
  thread_local std::map<uint16_t, std::unique_ptr<CodePageDecoder>> decoders;
  std::unique_ptr<CodePageDecoder>& decoder = decoders[code_page];
  if (!decoder) decoder = std::make_unique<CodePageDecoder>(code_page);
  if (decoder->code_page && !decoder->code_page->single_byte()) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return decoder->code_page->Decode(text, kReplacementUtf8);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // Single-byte pages and the no-converter case decode byte by byte through the table.
  for (uint8_t b : bytes) out += decoder->table[b];
  return out;
}

std::string DecodeText(JetVersion version, std::span<const uint8_t> bytes, uint16_t code_page) {
  if (version == JetVersion::kJet3) return DecodeCodePageText(bytes, code_page);
  return DecodeJet4Text(bytes);
}

std::string EncodeText(JetVersion version, std::string_view utf8, uint16_t code_page) {
  // Jet 4/ACE text is written as plain UTF-16LE, never in the compressed form.
  if (version != JetVersion::kJet3) return Utf8ToUtf16Le(utf8);
  // A character the code page lacks (or a broken sequence) becomes one '?'.
  const std::unique_ptr<CodePage> converter = CodePage::Open(code_page);
  if (converter) return converter->Encode(utf8, "?");
  // With no converter, each non-ASCII byte becomes '?', so one multi-byte character becomes
  // several, for example two for a 2-byte sequence.
  std::string ascii(utf8);
  for (char& c : ascii) c = static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return ascii;
}

namespace {
// Only A-Z is folded; bytes 0x80 and above pass unchanged, so non-ASCII letters compare by exact
// bytes.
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
