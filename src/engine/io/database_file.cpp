#include "engine/io/database_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/crypto/crypto.h"
#include "engine/crypto/office_encryption.h"
#include "engine/crypto/rc4.h"
#include "engine/format/header_page.h"
#include "engine/io/file_status.h"
#include "engine/util/progress.h"
#include "files/file_system.h"

namespace vornel::engine {
namespace {

// Keeps the last kRuns runs of consecutive pages read. A read that
// continues a run (asks for the page just after it) reads ahead twice as many
// pages as that run held, up to kMaxRunPages, so a walk in page order costs
// few system calls; any other read takes its one page, so scattered reads
// (long values, rows in key order) copy only what they use. Memory stays fixed
// (kRuns * kMaxRunPages pages) whatever the file's size.
class FilePageSource final : public PageSource {
 public:
  static constexpr uint32_t kMaxRunPages = 32;
  static constexpr size_t kRuns = 16;

  FilePageSource(std::string path, int fd, const DatabaseHeader& header, uint64_t file_size,
                 const Progress* progress)
      : path_(std::move(path)),
        fd_(fd),
        version_(header.version),
        page_size_(header.page_size),
        page_count_(static_cast<uint32_t>(
            std::min<uint64_t>(file_size / header.page_size, UINT32_MAX >> 8))),
        database_key_(header.encoded() ? header.database_key : 0),
        cipher_(header.page_cipher),
        progress_(progress) {}
  ~FilePageSource() override { files::CloseFile(fd_); }

  const std::string& path() const override { return path_; }
  JetVersion version() const override { return version_; }
  uint32_t page_size() const override { return page_size_; }
  uint32_t page_count() const override { return page_count_; }

  Status ReadPage(uint32_t page, std::vector<uint8_t>* out) const override {
    if (progress_ && progress_->stop_requested()) return Stopped(path_);
    if (page >= page_count_) {
      return Status::Damaged(
          path_, page,
          "a página fica além do fim do arquivo (" + std::to_string(page_count_) + " páginas)");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    Run* run = nullptr;
    Run* continued = nullptr;
    for (Run& candidate : runs_) {
      if (page >= candidate.first && page - candidate.first < candidate.count) run = &candidate;
      if (candidate.count > 0 && candidate.first + candidate.count == page) continued = &candidate;
    }
    if (run) {
      CopyPage(*run, page, out);
    } else {
      uint32_t count = 1;
      if (continued) {
        run = continued;  // the walk has moved past its pages
        count = std::min(2 * continued->count, kMaxRunPages);
      } else {
        run = &runs_[next_victim_];
        next_victim_ = (next_victim_ + 1) % kRuns;
      }
      // The read runs unlocked, so threads reading at once wait only for
      // each other's copying: the run is emptied while its bytes are away.
      std::vector<uint8_t> bytes = std::move(run->bytes);
      run->count = 0;
      lock.unlock();
      count = std::min(count, page_count_ - page);
      Status read = Load(page, count, &bytes);
      if (!read.ok()) return read;
      out->assign(bytes.begin(), bytes.begin() + page_size_);
      lock.lock();
      // Another thread may have taken the slot meanwhile: the bytes then go.
      if (run->count == 0 && run->bytes.empty()) {
        run->bytes = std::move(bytes);
        run->first = page;
        run->count = count;
      }
    }
    lock.unlock();
    if (database_key_ != 0 && page != 0 && !Rc4ApplyPage(database_key_, page, *out))
      return Rc4Missing(path_);
    if (cipher_ && page != 0 && !cipher_->Decrypt(page, *out)) {
      return Status::IOError(ErrorNumber::kNone,
                             "Falha da biblioteca de criptografia (" +
                                 std::string(crypto::LibraryName()) + ") ao decifrar a página " +
                                 std::to_string(page) + " de \"" + path_ + "\".");
    }
    return Status::Ok();
  }

 private:
  struct Run {
    uint32_t first = 0;
    uint32_t count = 0;  // 0: nothing loaded
    std::vector<uint8_t> bytes;
  };

  void CopyPage(const Run& run, uint32_t page, std::vector<uint8_t>* out) const {
    const size_t offset = size_t{page - run.first} * page_size_;
    out->assign(run.bytes.begin() + offset, run.bytes.begin() + offset + page_size_);
  }

  // Reads `pages` pages from `first` into the start of `bytes`, grown if
  // short but never shrunk: growing clears the new bytes, a cost paid once.
  Status Load(uint32_t first, uint32_t pages, std::vector<uint8_t>* bytes) const {
    const size_t length = size_t{pages} * page_size_;
    if (bytes->size() < length) bytes->resize(length);
    size_t n = 0;
    int error = 0;
    if (!files::ReadAt(fd_, uint64_t{first} * page_size_, std::span(bytes->data(), length), &n,
                       &error)) {
      return Status::IOError(ErrorNumber::kPathAccess,
                             "Erro ao ler as páginas " + std::to_string(first) + " a " +
                                 std::to_string(first + pages - 1) + " do arquivo \"" + path_ +
                                 "\": " + files::SystemReason(error) + ".");
    }
    if (n != length)
      return Status::Damaged(path_, static_cast<uint32_t>(first + n / page_size_),
                             "o arquivo terminou durante a leitura da página");
    return Status::Ok();
  }

  std::string path_;
  int fd_;
  JetVersion version_;
  uint32_t page_size_;
  uint32_t page_count_;
  uint32_t database_key_;
  std::shared_ptr<const PageCipher> cipher_;
  const Progress* const progress_;  // may be null; asked before each read
  mutable std::mutex mutex_;
  mutable std::array<Run, kRuns> runs_;
  mutable size_t next_victim_ = 0;
};

}  // namespace

Status OpenPageSource(const std::string& path, std::string_view password,
                      std::unique_ptr<PageSource>* out, DatabaseHeader* header_out,
                      bool repair_signature, const Progress* progress) {
  int fd = -1;
  files::FileError open_error;
  if (!files::OpenForReading(path, &fd, &open_error)) return FileStatus(open_error);
  uint64_t file_size = 0;
  std::vector<uint8_t> first(4096);
  size_t n = 0;
  int error = 0;
  if (!files::LengthOf(fd, &file_size, &error) || !files::ReadAt(fd, 0, first, &n, &error)) {
    files::CloseFile(fd);
    return FileStatus(files::SystemFailure(error, path, "Não foi possível ler o arquivo"));
  }
  first.resize(n);
  DatabaseHeader header;
  Status status = ParseHeaderPage(first, path, &header, repair_signature);
  if (status.ok() && header.office_encrypted)
    status = OpenOfficePageCipher(header, password, path, &header.page_cipher);
  if (status.ok()) status = CheckPassword(header, password, path);
  if (!status.ok()) {
    files::CloseFile(fd);
    return status;
  }
  *out = std::make_unique<FilePageSource>(path, fd, header, file_size, progress);
  if (header_out) *header_out = std::move(header);
  return Status::Ok();
}

}  // namespace vornel::engine
