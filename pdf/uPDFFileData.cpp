/*
 * Records where a stream's bytes lie in a file and hands them back later, refusing once that file
 * is no longer the one they came from. TakeFileData checks that the range fits a regular file of
 * the expected size and stores an identity for it: absolute path, device, inode, size,
 * modification time in nanoseconds and the CRC-32 of the bytes. ReadFileData reads either from a
 * loaded document's mapped file or by reopening the path, checking the identity before and after
 * the read. Both paths send the bytes in 64 KiB blocks through a fresh RC4 cipher for each key, in
 * order. Every failure raises EReadError.
 */
#include "pdf/uPDFFileData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pdf/uPDFDigest.h"
#include "platform/Exception.h"

namespace {

// Blocks of this size keep a write of a large page to a small buffer.
constexpr size_t kFileDataBlock = size_t{1} << 16;

constexpr const char* kDocumentChanged =
    "The document was changed by another program while it was read";

// Feeds zlib at most 2^30 bytes per call because zlib counts in 32 bits; chaining the running CRC
// makes the sliced result equal to one call over the whole range.
uint32_t Crc32(uint32_t crc, const char* bytes, size_t count) {
  // zlib takes counts of 32 bits.
  while (count > 0) {
    const auto part = static_cast<uInt>(std::min<size_t>(count, size_t{1} << 30));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes), part));
    bytes += part;
    count -= part;
  }
  return crc;
}

// Keeping the nanoseconds lets SameFile tell apart two writes within one second, where the file
// system records them.
int64_t ModifiedNsOf(const struct stat& status) {
  return int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

// The CRC is not part of this check; ReadFileData compares it separately, after the bytes are
// read.
bool SameFile(const TPDFFileData& data, const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_dev == data.Device && status.st_ino == data.Inode &&
         status.st_size == data.FileSize && ModifiedNsOf(status) == data.ModifiedNs;
}

[[noreturn]] void Refuse(const TPDFFileData& data, const std::string& why) {
  throw EReadError("Image file " + data.FileName + " " + why);
}

// Closes the descriptor on every way out, including the EReadError that Refuse throws.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Only the last key is compared: with Keys {a}, Encipher(a) leaves {} (RC4 twice cancels out),
// while Encipher(b) gives {a, b}.
void TPDFFileData::Encipher(const std::string& key) {
  if (!Keys.empty() && Keys.back() == key)
    Keys.pop_back();
  else
    Keys.push_back(key);
}

std::optional<TPDFFileData> TakeFileData(const std::string& fileName, int64_t fileSize,
                                         int64_t offset, std::string_view bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  struct stat status {};
  // The range test is written as length > fileSize - offset so that offset + length cannot
  // overflow: fileSize 100, offset 90, length 20 fails because 20 > 10.
  if (fileName.empty() || ::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != fileSize || offset < 0 || length < 0 || offset > fileSize ||
      length > fileSize - offset) {
    return std::nullopt;
  }
  std::error_code failed;
  // An absolute path keeps later reads independent of any change to the working directory.
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, failed);
  if (failed) return std::nullopt;
  TPDFFileData data;
  data.FileName = absolute.string();
  data.Offset = offset;
  data.Length = length;
  data.Device = status.st_dev;
  data.Inode = status.st_ino;
  data.FileSize = status.st_size;
  data.ModifiedNs = ModifiedNsOf(status);
  // The CRC is taken over the caller's bytes, not read again from the file.
  data.Crc = Crc32(0, bytes.data(), bytes.size());
  return data;
}

void ReadFileData(const TPDFFileData& data,
                  const std::function<void(const char* bytes, size_t count)>& take) {
  // An empty range returns before the file is opened, so it succeeds even if the file has gone.
  if (data.Length == 0) return;
  // New ciphers on each call start from their keys, so reading the same data twice gives the same
  // bytes.
  std::vector<TRC4Cipher> ciphers;
  ciphers.reserve(data.Keys.size());
  for (const std::string& key : data.Keys) ciphers.emplace_back(key);
  const auto block = std::make_unique<char[]>(kFileDataBlock);
  if (data.Document != nullptr) {
    data.Document->CopyRange(data.Offset, data.Length, [&](const char* bytes, size_t count) {
      // With no keys, the mapped bytes go to `take` without a copy.
      if (ciphers.empty()) return take(bytes, count);
      for (size_t done = 0; done < count;) {
        const size_t part = std::min(count - done, kFileDataBlock);
        const char* from = bytes + done;
        for (TRC4Cipher& cipher : ciphers) {
          // The first cipher reads from the mapped bytes into the block; each later one works in
          // place on the block.
          cipher.Crypt(from, block.get(), part);
          from = block.get();
        }
        take(block.get(), part);
        done += part;
      }
    });
    // Intact is checked only after every block has gone to `take`, so a caller must be ready to
    // discard what it took when this throws.
    if (!data.Document->Intact()) throw EReadError(kDocumentChanged);
    return;
  }
  const TFileDescriptor file(::open(data.FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) Refuse(data, std::string("cannot be read: ") + std::strerror(errno));
  struct stat status {};
  // The identity is checked before any byte is read, and again once all are read.
  if (::fstat(file.Get(), &status) != 0 || !SameFile(data, status))
    Refuse(data, "has changed since it was added");
  int64_t done = 0;
  uint32_t crc = 0;
  while (done < data.Length) {
    const auto wanted = static_cast<size_t>(
        std::min<int64_t>(data.Length - done, static_cast<int64_t>(kFileDataBlock)));
    const ssize_t got = ::pread(file.Get(), block.get(), wanted, data.Offset + done);
    if (got < 0 && errno == EINTR) continue;
    // A zero-byte read before Length is reached means the file ends inside the range.
    if (got <= 0) Refuse(data, got == 0 ? "is shorter than it was" : std::strerror(errno));
    const auto count = static_cast<size_t>(got);
    // The CRC is taken over the plain bytes, before enciphering, to match the one TakeFileData
    // stored.
    crc = Crc32(crc, block.get(), count);
    for (TRC4Cipher& cipher : ciphers) cipher.Crypt(block.get(), block.get(), count);
    take(block.get(), count);
    done += got;
  }
  // A change while the data was read, or one that kept the size and the
  // time, shows here.
  if (crc != data.Crc || ::fstat(file.Get(), &status) != 0 || !SameFile(data, status))
    Refuse(data, "has changed since it was added");
}

// Reserving Length means the string is allocated once; ReadFileData's EReadError passes through
// unchanged.
std::string FileDataBytes(const TPDFFileData& data) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(data.Length));
  ReadFileData(data, [&bytes](const char* block, size_t count) { bytes.append(block, count); });
  return bytes;
}
