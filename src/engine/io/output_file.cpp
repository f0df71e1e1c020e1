/*
 * Gathers written pages in a window of consecutive page numbers and encodes or encrypts each page
 * in place. Each filled window goes to a background writer as runs of adjacent pages, or, when no
 * writer was started, the last window is written directly. Commit() checks every page before the
 * final flush and publishing, and a refused write stays recorded, so Commit() fails too.
 */
#include "engine/io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/crypto/crypto.h"
#include "engine/crypto/office_encryption.h"
#include "engine/crypto/rc4.h"
#include "engine/io/file_status.h"

namespace vornel::engine {
namespace {

// Bytes of pages gathered before they go to the file.
constexpr size_t kWindowBytes = 2 << 20;

}  // namespace

Status OutputFile::Create(const std::string& destination, uint32_t page_size, uint32_t encoding_key,
                          std::unique_ptr<OutputFile>* out) {
  std::unique_ptr<files::NewFile> file;
  files::FileError error;
  if (!files::NewFile::Create(destination, &file, &error)) return FileStatus(error);
  out->reset(new OutputFile(std::move(file), page_size, encoding_key));
  return Status::Ok();
}

// file_ is declared before destination_, so it is already set when destination_ is read from it;
// by default the window holds as many whole pages as fit in kWindowBytes.
OutputFile::OutputFile(std::unique_ptr<files::NewFile> file, uint32_t page_size,
                       uint32_t encoding_key)
    : file_(std::move(file)),
      destination_(file_->destination()),
      page_size_(page_size),
      encoding_key_(encoding_key),
      window_pages_(static_cast<uint32_t>(kWindowBytes / page_size)) {}

void OutputFile::ExpectPages(uint32_t pages) {
  // Once the window buffer exists its size is fixed, so a later call changes nothing. Example:
  // with 4096-byte pages, 100 expected pages give a 100-page window, 0 gives 1, and 10000 give the
  // 512-page cap.
  if (!window_)
    window_pages_ =
        std::clamp<uint32_t>(pages, 1, static_cast<uint32_t>(kWindowBytes / page_size_));
}

OutputFile::~OutputFile() {
  writer_.reset();  // its thread done with the file before it closes
}

Status OutputFile::Unwritten(const std::string& what) const {
  return Status::Corruption("A cópia compactada \"" + destination_ + "\" ficou errada (" + what +
                            "); nada foi gravado.");
}

Status OutputFile::WritePage(uint32_t page, std::span<const uint8_t> bytes) {
  if (bytes.size() != page_size_)
    return Status::InvalidArgument(ErrorNumber::kNone,
                                   "Página de tamanho errado ao gravar \"" + destination_ + "\".");
  // A refused page leaves the file wrong for good: Commit() refuses it too.
  if (page >= allocated_pages())
    return refused_ = Unwritten("a página " + std::to_string(page) +
                                " foi gravada sem ter sido reservada");
  if (written_[page])
    return refused_ = Unwritten("a página " + std::to_string(page) + " foi gravada duas vezes");
  // Example: with a 512-page window, page 1000 flushes the current window and starts the new one
  // at 1000 - 488 = 512.
  if (page < window_first_page_ || page - window_first_page_ >= window_pages_) {
    VORNEL_RETURN_IF_ERROR(Flush());
    // Aligned, so a copy no larger than the window stays in its first one
    // whatever order its pages come in.
    window_first_page_ = page - page % window_pages_;
  }
  if (!window_) {
    window_ = std::make_unique_for_overwrite<uint8_t[]>(window_bytes());
    window_filled_.assign(window_pages_, false);
  }
  const size_t slot = page - window_first_page_;
  std::span<uint8_t> target(window_.get() + slot * page_size_, page_size_);
  std::copy(bytes.begin(), bytes.end(), target.begin());
  // Encoding works on the copy in the window, so the caller's bytes are left as they were; page 0
  // is never encoded or encrypted.
  if (page > 0 && encoding_key_ != 0 && !Rc4ApplyPage(encoding_key_, page, target))
    return Rc4Missing(destination_);
  if (page > 0 && cipher_ && !cipher_->Encrypt(page, target)) {
    return Status::IOError(ErrorNumber::kNone, "Falha da biblioteca de criptografia (" +
                                                   std::string(crypto::LibraryName()) +
                                                   ") ao cifrar a página " + std::to_string(page) +
                                                   " de \"" + destination_ + "\".");
  }
  // The bits are set only after encoding succeeds, so a failed page is neither flushed nor counted
  // as written, and Commit() refuses the copy unless the page is written again.
  window_filled_[slot] = true;
  written_[page] = true;
  return Status::Ok();
}

Status OutputFile::Flush(bool last) {
  std::vector<BackgroundWriter::Run> runs;
  // Each maximal run of filled slots becomes one run, and its bits are cleared as it is taken.
  // Example: with 4096-byte pages, a window at page 512 and slots 0-2 and 5 filled give (0, 12288,
  // 2097152) and (20480, 4096, 2117632).
  for (size_t first = 0; first < window_filled_.size();) {
    if (!window_filled_[first]) {
      ++first;
      continue;
    }
    size_t end = first;
    while (end < window_filled_.size() && window_filled_[end]) window_filled_[end++] = false;
    runs.push_back({first * page_size_, (end - first) * page_size_,
                    uint64_t{window_first_page_ + first} * page_size_});
    first = end;
  }
  if (runs.empty()) return Status::Ok();
  // The last window of a copy no writer thread has served yet (a small
  // copy's only one) is written here: starting one would cost more.
  if (last && !writer_) return WriteRuns(file_->fd(), destination_, window_.get(), runs);
  if (!writer_)
    writer_ = std::make_unique<BackgroundWriter>(file_->fd(), destination_, window_bytes());
  // The filled window goes to the writer, and a buffer taken from the writer becomes the new
  // window for the next pages.
  PageBuffer next = writer_->TakeBuffer();
  return writer_->Submit(std::exchange(window_, std::move(next)), std::move(runs));
}

Status OutputFile::Commit() {
  // These checks come before any flush, so a refused or never-written page fails with nothing
  // published; the writer is drained before Publish() names the file.
  VORNEL_RETURN_IF_ERROR(refused_);
  for (uint32_t page = 0; page < allocated_pages(); ++page) {
    if (!written_[page])
      return Unwritten("a página " + std::to_string(page) + " foi reservada e nunca gravada");
  }
  VORNEL_RETURN_IF_ERROR(Flush(/*last=*/true));
  if (writer_) VORNEL_RETURN_IF_ERROR(writer_->Drain());
  files::FileError error;
  if (!file_->Publish(&error)) {
    // EEXIST means a file already has the destination's name; it is reported with the
    // existing-destination error and left in place.
    if (error.system_error == EEXIST) return DestinationExists(destination_);
    return FileStatus(error);
  }
  return Status::Ok();
}

}  // namespace vornel::engine
