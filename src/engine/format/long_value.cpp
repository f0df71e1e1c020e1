/*
 * Decodes memo/OLE field headers and reads the values they describe. ParseLongValueRef splits the
 * 12-byte header into a LongValueRef. ReadLongValue, or a LongValueReader kept across many values,
 * then follows that ref: inline data is copied directly, a single row is cut to the declared
 * length, and a chain is walked row by row through each row's leading next pointer. The reader
 * keeps the last parsed LVAL page in buffer_ and page_, so consecutive rows on one page are parsed
 * once.
 */
#include "engine/format/long_value.h"

#include <algorithm>
#include <unordered_set>

#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

Status Damaged(const std::string& path, RowPointer at, const std::string& what) {
  return Status::Damaged(path, at.page,
                         "valor longo na linha " + std::to_string(at.row) + ": " + what);
}

}  // namespace

Status ParseLongValueRef(std::span<const uint8_t> field, const std::string& path,
                         LongValueRef* out) {
  ByteReader reader(field);
  // Checked before the header words at offsets 0 and 4 are read, so a short field never reaches
  // them.
  if (field.size() < kLongValueHeaderSize) {
    return Status::Damaged(path, std::nullopt, std::nullopt,
                           "um campo memorando/OLE tem " + std::to_string(field.size()) +
                               " bytes, menos que os 12 do cabeçalho");
  }
  const uint32_t word = reader.U32LE(0);
  LongValueRef ref;
  ref.length = word & kLongValueLengthMask;
  ref.first = RowPointer::FromU32(reader.U32LE(4));
  if (word & kLongValueInlineFlag) {
    ref.kind = LongValueKind::kInline;
    // An inline value that also carries the single-row flag is rejected, as is one whose trailing
    // bytes are fewer than its length; extra bytes after the length are ignored.
    if (word & kLongValueSingleRowFlag || field.size() - kLongValueHeaderSize < ref.length) {
      return Status::Damaged(path, std::nullopt, std::nullopt,
                             "um campo memorando/OLE em linha declara " +
                                 std::to_string(ref.length) + " bytes e traz " +
                                 std::to_string(field.size() - kLongValueHeaderSize));
    }
    ref.inline_data = field.subspan(kLongValueHeaderSize, ref.length);
  } else {
    ref.kind = (word & kLongValueSingleRowFlag) ? LongValueKind::kSingleRow : LongValueKind::kChain;
  }
  *out = ref;
  return Status::Ok();
}

Status ReadLongValue(const PageSource& pages, const LongValueRef& ref, std::vector<uint8_t>* out,
                     std::vector<RowPointer>* rows) {
  // Clearing first turns Append's add-to-the-end into a plain read of one value.
  out->clear();
  if (rows) rows->clear();
  return LongValueReader(pages).Append(ref, out, rows);
}

LongValueReader::LongValueReader(const PageSource& pages)
    : pages_(pages), format_(Format::For(pages.version())) {}

Status LongValueReader::Load(uint32_t page) {
  // A hit on the cached page skips both the read and the parse.
  if (loaded_ && page_.page_number() == page) return Status::Ok();
  // Cleared before reading so that a failed read or parse leaves no stale page marked as loaded.
  loaded_ = false;
  VORNEL_RETURN_IF_ERROR(pages_.ReadPage(page, &buffer_));
  VORNEL_RETURN_IF_ERROR(DataPage::Parse(format_, buffer_, page, pages_.path(), &page_));
  loaded_ = true;
  return Status::Ok();
}

Status LongValueReader::Append(const LongValueRef& ref, std::vector<uint8_t>* out,
                               std::vector<RowPointer>* rows) {
  if (ref.kind == LongValueKind::kInline) {
    out->insert(out->end(), ref.inline_data.begin(), ref.inline_data.end());
    return Status::Ok();
  }
  const std::string& path = pages_.path();
  // A value cannot be larger than the file that holds it.
  if (uint64_t{ref.length} > uint64_t{pages_.page_count()} * pages_.page_size()) {
    return Damaged(path, ref.first,
                   "declara " + std::to_string(ref.length) + " bytes, mais que o arquivo");
  }
  // The output grows by exactly ref.length bytes from here: with 100 bytes held, capacity 120 and
  // a 50-byte value, capacity becomes max(150, 240) = 240.
  const size_t start = out->size();
  // Grown at least twofold, so values appended one after another cost
  // linear time.
  if (out->capacity() - start < ref.length)
    out->reserve(std::max(start + ref.length, 2 * out->capacity()));
  RowPointer at = ref.first;
  // A chain that comes back on itself is damage; most values take one row,
  // so the set is filled only once a chain goes on.
  std::unordered_set<uint32_t> visited;
  for (;;) {
    if (at.page == 0) return Damaged(path, at, "ponteiro nulo no meio da cadeia");
    VORNEL_RETURN_IF_ERROR(Load(at.page));
    if (!page_.is_long_value_page()) return Damaged(path, at, "a página não é de valores longos");
    // A row index past the slot table, or a deleted slot, means the pointer names no live data.
    if (at.row >= page_.row_count() || page_.slot(at.row).deleted()) {
      return Damaged(path, at, "a linha não existe ou foi excluída");
    }
    if (rows) rows->push_back(at);
    std::span<const uint8_t> data = page_.row_bytes(at.row);
    if (ref.kind == LongValueKind::kSingleRow) {
      if (data.size() < ref.length) {
        return Damaged(path, at,
                       "a linha tem " + std::to_string(data.size()) + " bytes e o valor " +
                           std::to_string(ref.length));
      }
      out->insert(out->end(), data.begin(), data.begin() + ref.length);
      return Status::Ok();
    }
    if (data.size() < kLongValueNextPointerSize)
      return Damaged(path, at, "linha da cadeia sem ponteiro para a próxima");
    const RowPointer next = RowPointer::FromU32(ByteReader(data).U32LE(0));
    data = data.subspan(kLongValueNextPointerSize);
    // Bytes still missing from this value: for a 10-byte value whose first chain row brought 6,
    // the second row is asked for 4 and any further bytes are dropped.
    const size_t wanted = ref.length - (out->size() - start);
    if (data.size() >= wanted) {
      out->insert(out->end(), data.begin(), data.begin() + wanted);
      return Status::Ok();
    }
    out->insert(out->end(), data.begin(), data.end());
    if (next.null()) {
      return Damaged(path, at,
                     "a cadeia termina com " + std::to_string(out->size() - start) + " de " +
                         std::to_string(ref.length) + " bytes");
    }
    // The starting row is recorded only when the chain first continues, so a value that ends on
    // its first row never touches the set.
    if (visited.empty()) visited.insert(at.ToU32());
    if (!visited.insert(next.ToU32()).second)
      return Damaged(path, next, "a cadeia volta a uma linha já lida (ciclo)");
    at = next;
  }
}

}  // namespace vornel::engine
