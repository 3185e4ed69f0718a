#include "platform/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/Exception.h"

namespace {

// The address range of one guarded mapping, read by the bus-error handler.
// A slot is free while Start is 0; End is set before Start and Start cleared
// before the mapping goes, so the handler never sees a range that is not
// mapped.
struct TGuardSlot {
  std::atomic<uintptr_t> Start{0};
  std::atomic<uintptr_t> End{0};
  std::atomic<bool> CutShort{false};
};

// More mappings than this at once are refused: a process of this system
// holds one or two (a document and the read-back of its saved copy).
constexpr int kGuardSlots = 256;
TGuardSlot guardSlots[kGuardSlots];
std::mutex guardSlotsLock;

struct sigaction previousBusAction;

constexpr size_t kCopyBlock = size_t{1} << 20;

uintptr_t PageSize() {
  static const auto size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// A page of a guarded mapping that the file no longer holds: the rest of the
// mapping from that page on is replaced by zero pages, so the read that
// faulted and every later one go on, and the mapping is marked cut short. A
// fault anywhere else goes to the handler that was there before.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (TGuardSlot& slot : guardSlots) {
    const uintptr_t start = slot.Start.load(std::memory_order_acquire);
    const uintptr_t end = slot.End.load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= end) continue;
    const int savedErrno = errno;
    const uintptr_t page = address & ~(PageSize() - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = savedErrno;
    if (zeros == MAP_FAILED) break;
    slot.CutShort.store(true, std::memory_order_release);
    return;
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
  } else {
    // The fault comes again on return, and the old action takes it.
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
  }
}

bool InstallBusErrorHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousBusAction) == 0;
  }();
  return installed;
}

int ClaimGuardSlot(uintptr_t start, uintptr_t end) {
  if (!InstallBusErrorHandler()) return -1;
  const std::lock_guard<std::mutex> hold(guardSlotsLock);
  for (int i = 0; i < kGuardSlots; ++i) {
    TGuardSlot& slot = guardSlots[i];
    if (slot.Start.load(std::memory_order_acquire) != 0) continue;
    slot.CutShort.store(false, std::memory_order_release);
    slot.End.store(end, std::memory_order_release);
    slot.Start.store(start, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseGuardSlot(int index) {
  const std::lock_guard<std::mutex> hold(guardSlotsLock);
  guardSlots[index].Start.store(0, std::memory_order_release);
  guardSlots[index].End.store(0, std::memory_order_release);
}

}  // namespace

TMappedFile::~TMappedFile() { Close(); }

void TMappedFile::Close() {
  if (guard_ >= 0) ReleaseGuardSlot(guard_);
  if (address_ != nullptr) ::munmap(address_, size_);
  if (fd_ >= 0) ::close(fd_);
  guard_ = -1;
  address_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

bool TMappedFile::Open(const std::string& path, TMapReading reading) {
  if (fd_ >= 0) return false;
  // A named pipe must not block the opening.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  if (!StampOfOpenFile(fd_, opened_) || !opened_.Regular || opened_.Size < 0) {
    Close();
    return false;
  }
  path_ = path;
  if (opened_.Size == 0) return true;
  const auto size = static_cast<size_t>(opened_.Size);
  if (reading == TMapReading::FromDisk) {
    // Only clean pages can be dropped.
    ::fdatasync(fd_);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (address == MAP_FAILED) {
    Close();
    return false;
  }
  address_ = address;
  size_ = size;
  const auto start = reinterpret_cast<uintptr_t>(address);
  guard_ = ClaimGuardSlot(start, start + (size + PageSize() - 1) / PageSize() * PageSize());
  if (guard_ < 0) {
    Close();
    return false;
  }
  if (reading == TMapReading::FromDisk) ::madvise(address, size, MADV_RANDOM);
  return true;
}

bool TMappedFile::Intact() const {
  if (fd_ < 0) return true;
  if (guard_ >= 0 && guardSlots[guard_].CutShort.load(std::memory_order_acquire)) return false;
  TFileStamp now;
  return StampOfOpenFile(fd_, now) && now.Size == opened_.Size &&
         now.ModifiedNs == opened_.ModifiedNs && now.ChangedNs == opened_.ChangedNs;
}

void TMappedFile::AcceptOwnChange() {
  TFileStamp now;
  if (fd_ >= 0 && StampOfOpenFile(fd_, now)) opened_.ChangedNs = now.ChangedNs;
}

void TMappedFile::CopyRange(
    int64_t offset, int64_t count,
    const std::function<void(const char* bytes, size_t count)>& take) const {
  if (count == 0) return;
  const auto size = static_cast<int64_t>(size_);
  if (fd_ < 0 || offset < 0 || count < 0 || offset > size || count > size - offset)
    throw EReadError("Stream read error");
  const auto block = std::make_unique<char[]>(std::min(kCopyBlock, static_cast<size_t>(count)));
  for (int64_t done = 0; done < count;) {
    const auto wanted = static_cast<size_t>(std::min<int64_t>(count - done, kCopyBlock));
    const ssize_t got = ::pread(fd_, block.get(), wanted, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EReadError("Stream read error");
    take(block.get(), static_cast<size_t>(got));
    done += got;
  }
}

void TMappedFile::ReadAhead(size_t offset, size_t length) const {
  if (address_ == nullptr || offset >= size_) return;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = offset / page * page;
  const size_t end = offset + std::min(length, size_ - offset);
  ::madvise(static_cast<char*>(address_) + start, end - start, MADV_NORMAL);
}
