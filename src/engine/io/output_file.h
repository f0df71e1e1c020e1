// A new database file written page by page and put in place only when
// complete. The pages go to a files::NewFile beside the destination (an
// unnamed file where the file system allows it); Commit() flushes it to
// disk, gives it the destination's name without ever replacing an existing
// file, and flushes the folder. Until then the destination does not exist,
// and an OutputFile destroyed without a successful Commit() leaves nothing
// behind, even when the process is killed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/format/page_sink.h"
#include "engine/io/background_writer.h"
#include "engine/util/status.h"
#include "files/file_system.h"

namespace vornel::engine {

class PageCipher;

class OutputFile final : public PageSink {
 public:
  // Creates the temporary file for `destination`. Pages after page 0 are
  // RC4-encoded with `encoding_key` when it is not 0 (the database key of an
  // encoded Jet 3/Jet 4 source), as the source's pages are.
  static Status Create(const std::string& destination, uint32_t page_size, uint32_t encoding_key,
                       std::unique_ptr<OutputFile>* out);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& destination() const override { return destination_; }
  uint32_t page_size() const { return page_size_; }
  // Pages are numbered in the order they are handed out; the file ends up
  // with exactly the pages allocated, each written once.
  uint32_t AllocatePage() override {
    written_.push_back(false);
    return allocated_pages() - 1;
  }
  uint32_t allocated_pages() const { return static_cast<uint32_t>(written_.size()); }

  // Sizes the window of gathered pages for a copy of about `pages` pages
  // (called before the first WritePage()): a copy that fits in it is written
  // by Commit() on the calling thread, no writer thread started, no memory
  // beyond its own size taken.
  void ExpectPages(uint32_t pages);

  // Pages after page 0 are encrypted with `cipher` (an Office-encrypted
  // source's), as the source's pages are.
  void EncryptPagesWith(std::shared_ptr<const PageCipher> cipher) { cipher_ = std::move(cipher); }

  // Writes page `page` (page_size() bytes, in clear). A page not handed out,
  // or one already written, is refused: each page is written exactly once.
  Status WritePage(uint32_t page, std::span<const uint8_t> bytes) override;
  // Flushes, syncs and renames the file to the destination. Refused, with
  // nothing at the destination, while a page handed out was never written:
  // the copy would hold a page of zeros there.
  Status Commit();

 private:
  OutputFile(std::unique_ptr<files::NewFile> file, uint32_t page_size, uint32_t encoding_key);
  // Sends the filled pages of the window to the file; `last`: no page
  // follows.
  Status Flush(bool last = false);
  size_t window_bytes() const { return size_t{window_pages_} * page_size_; }
  Status Unwritten(const std::string& what) const;

  std::unique_ptr<files::NewFile> file_;
  const std::string& destination_;
  uint32_t page_size_;
  uint32_t encoding_key_;
  std::shared_ptr<const PageCipher> cipher_;
  // One bit per page handed out: written yet.
  std::vector<bool> written_;
  // The first page write refused, if any.
  Status refused_;
  // Pages are gathered in a window of consecutive page numbers; a page
  // outside the window moves it on, and the filled window goes, as runs of
  // consecutive pages, to the writer thread.
  std::unique_ptr<BackgroundWriter> writer_;
  uint32_t window_pages_;
  PageBuffer window_;
  std::vector<bool> window_filled_;
  uint32_t window_first_page_ = 0;
};

}  // namespace vornel::engine
