/*
 * TStream builds sized reads and writes, size and copying on the virtual Read, Write and Seek,
 * which TFileStream serves from a file descriptor and TMemoryStream from a byte vector. Read and
 * Write return how many bytes they moved, possibly fewer than asked, and ReadBuffer and
 * WriteBuffer turn any shortfall into an exception.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

// Copies go through a bounded buffer, whatever the count asked for.
constexpr int64_t kCopyChunk = 64 * 1024;

}  // namespace

// Size seeks to the end and back: at position 10 of a 100-byte stream it returns 100 and leaves
// the position at 10.
int64_t TStream::Size() {
  int64_t position = Seek(0, TSeekOrigin::Current);
  int64_t size = Seek(0, TSeekOrigin::End);
  Seek(position, TSeekOrigin::Beginning);
  return size;
}

// A count of zero succeeds without a call. After a short read the bytes already read stay consumed
// before the throw.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count > 0 && Read(buffer, count) != count))
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count > 0 && Write(buffer, count) != count))
    throw EWriteError("Stream write error");
}

// A count of zero copies the whole source from its start. Otherwise it copies from the current
// position, e.g. 150000 bytes as 65536, 65536 and 18928.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is no bigger than the copy needs, so small copies do not allocate a whole chunk.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min(std::max<int64_t>(count, 0), kCopyChunk)));
  for (int64_t left = count; left > 0;) {
    int64_t chunk = std::min(left, kCopyChunk);
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    left -= chunk;
  }
  return count;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::Create:
      // Only Create makes or truncates the file; 0666 applies to a new file, less the process
      // umask.
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TFileMode::OpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::OpenWrite:
      flags |= O_WRONLY;
      break;
    case TFileMode::OpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    std::string reason = reasonOf(errno);
    if (mode == TFileMode::Create)
      throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
  }
  // A folder opens read-only without complaint; as a file stream it is an error.
  struct stat info;
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + path + "\". " + reasonOf(EISDIR));
  }
}

// The stream owns the descriptor from here on, and the destructor closes it.
TFileStream::TFileStream(int fd, const std::string& path) : path_(path), fd_(fd) {
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + reasonOf(EBADF));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Partial reads are looped over and interrupted ones retried; end of file or an error stops the
  // loop and returns what was read so far.
  while (done < count) {
    ssize_t got = ::read(fd_, bytes + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Partial writes are looped over the same way; on an error the count so far lets WriteBuffer
  // detect the shortfall.
  while (done < count) {
    ssize_t put = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::Beginning ? SEEK_SET
               : origin == TSeekOrigin::Current ? SEEK_CUR
                                                : SEEK_END;
  off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

void TFileStream::SetSize(int64_t size) {
  if (size < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    throw EWriteError("Stream write error");
  // A position past the new end is pulled back to it.
  if (Position() > size) SetPosition(size);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(data_.size());
  // Seek may leave the position past the data, where reading gives 0.
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Refuses a write whose end would overflow int64_t.
  if (position_ > std::numeric_limits<int64_t>::max() - count) return 0;
  int64_t end = position_ + count;
  try {
    // Writing past the end grows the data: size 4, position 10, two bytes give size 12, with bytes
    // 4 to 9 as resize leaves them.
    if (static_cast<uint64_t>(end) > data_.size()) data_.resize(static_cast<size_t>(end));
  } catch (const std::exception&) {
    // An allocation failure shows as nothing written, which WriteBuffer turns into EWriteError.
    return 0;
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Beginning ? 0
                 : origin == TSeekOrigin::Current ? position_
                                                  : static_cast<int64_t>(data_.size());
  // A position past the end is allowed; one before the start or overflowing is refused with -1 and
  // leaves the position unchanged.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    return -1;
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EWriteError("Stream write error");
  try {
    data_.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    throw EOutOfResources("Out of memory while expanding memory stream");
  }
  position_ = std::min(position_, size);
}

void TMemoryStream::Clear() {
  data_.clear();
  // shrink_to_fit asks for the storage back, so a cleared stream may give up its memory.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, TFileMode::OpenRead);
  int64_t size = file.Size();
  if (size < 0) throw EReadError("Stream read error");
  // SetSize sizes the data before reading. A file that shrinks before it is read makes ReadBuffer
  // throw.
  SetSize(size);
  position_ = 0;
  file.ReadBuffer(data_.data(), size);
}

void TMemoryStream::SaveToFile(const std::string& path) {
  // Create truncates an existing file, and the stream's own position is left as it was.
  TFileStream file(path, TFileMode::Create);
  file.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}
