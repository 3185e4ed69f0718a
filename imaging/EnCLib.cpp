#include "imaging/EnCLib.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
// clang-format on
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(JPEG_LIB_VERSION == 62, "the writer is built for libjpeg's interface version 62");
static_assert(JCS_EXTENSIONS, "colour rows go to libjpeg-turbo in blue, green, red order");

// ---------------------------------------------------------------------------
// libtiff
// ---------------------------------------------------------------------------

// The caller's stream as libtiff and the directory walk see it. Reads come
// from two cached blocks, so that a walk over many small directories costs a
// read of the stream per block instead of a seek and a read per field (and
// reading the same few places again, as an append does, costs nothing); a seek
// only moves the position held here; writes go straight through and update
// the cached bytes they cover. A stand-in may replace a few bytes of what is
// read: the header's first-directory offset, so that libtiff links a new
// directory after the last one without walking the chain from the start. A
// write over the stand-in is refused, as it would store the stand-in.
class TTiffStreamView final : public TStream {
 public:
  explicit TTiffStreamView(TStream& stream)
      : stream_(stream), position_(stream.Position()), size_(stream.Size()) {
    streamPosition_ = position_;
  }

  int64_t Read(void* buffer, int64_t count) override {
    auto* bytes = static_cast<uint8_t*>(buffer);
    const int64_t start = position_;
    int64_t done = 0;
    while (done < count && position_ >= 0 && position_ < size_) {
      const int64_t want = std::min(count - done, size_ - position_);
      int64_t got = 0;
      if (want >= BlockSize) {
        // Bulk data gains nothing from the cache.
        if (!MoveTo(position_)) break;
        got = stream_.Read(bytes + done, want);
        streamPosition_ = got > 0 ? position_ + got : -1;
      } else if (const TBlock* block = BlockAt(position_)) {
        const int64_t from = position_ - block->Start;
        got = std::min(want, block->Length - from);
        if (got > 0) std::memcpy(bytes + done, block->Bytes.data() + from, size_t(got));
      }
      if (got <= 0) break;
      position_ += got;
      done += got;
    }
    ApplyStandIn(bytes, start, done);
    return done;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    if (standInCount_ > 0 && Overlap(position_, count, standInAt_, standInCount_)) return 0;
    if (!MoveTo(position_)) return 0;
    const int64_t put = stream_.Write(buffer, count);
    if (put <= 0) {
      streamPosition_ = -1;
      return put;
    }
    for (TBlock& block : blocks_) {
      const int64_t begin = std::max(block.Start, position_);
      const int64_t end = std::min(block.Start + block.Length, position_ + put);
      if (block.Start >= 0 && begin < end) {
        std::memcpy(block.Bytes.data() + (begin - block.Start),
                    static_cast<const uint8_t*>(buffer) + (begin - position_), size_t(end - begin));
      }
    }
    position_ += put;
    streamPosition_ = position_;
    size_ = std::max(size_, position_);
    return put;
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : size_;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }

  int64_t Size() override { return size_; }

  void SetSize(int64_t size) override {
    streamPosition_ = -1;
    for (TBlock& block : blocks_) block.Start = -1;
    stream_.SetSize(size);
    size_ = size;
  }

  void SetStandIn(uint64_t at, const uint8_t* bytes, size_t count) {
    standInAt_ = static_cast<int64_t>(at);
    standInCount_ = static_cast<int64_t>(std::min(count, sizeof standIn_));
    std::memcpy(standIn_, bytes, size_t(standInCount_));
  }

  // Leaves the caller's stream where this view's position is.
  void SyncPosition() {
    if (streamPosition_ != position_) stream_.Seek(position_, TSeekOrigin::Beginning);
  }

  TStream& Underlying() { return stream_; }

 private:
  static constexpr int64_t BlockSize = 64 * 1024;

  struct TBlock {
    int64_t Start = -1;  // -1: holds nothing
    int64_t Length = 0;
    uint64_t LastUse = 0;
    std::vector<uint8_t> Bytes;
  };

  static bool Overlap(int64_t at, int64_t count, int64_t otherAt, int64_t otherCount) {
    return at < otherAt + otherCount && otherAt < at + count;
  }

  bool MoveTo(int64_t position) {
    if (streamPosition_ == position) return true;
    streamPosition_ = -1;
    const int64_t reached = stream_.Seek(position, TSeekOrigin::Beginning);
    if (reached != position) return false;
    streamPosition_ = reached;
    return true;
  }

  // A block that holds the byte at `position`: a cached one, or else the
  // bytes from there on read into the block used least recently, so that a
  // small read never spans two blocks. nullptr when the stream cannot give
  // them.
  const TBlock* BlockAt(int64_t position) {
    TBlock* chosen = &blocks_[0];
    for (TBlock& block : blocks_) {
      if (block.Start >= 0 && block.Start <= position && position < block.Start + block.Length) {
        block.LastUse = ++uses_;
        return &block;
      }
      if (block.LastUse < chosen->LastUse) chosen = &block;
    }
    chosen->Start = -1;
    if (!MoveTo(position)) return nullptr;
    chosen->Bytes.resize(size_t(BlockSize));
    const int64_t got = stream_.Read(chosen->Bytes.data(), std::min(BlockSize, size_ - position));
    if (got <= 0) {
      streamPosition_ = -1;
      return nullptr;
    }
    streamPosition_ = position + got;
    chosen->Start = position;
    chosen->Length = got;
    chosen->LastUse = ++uses_;
    return chosen;
  }

  void ApplyStandIn(uint8_t* bytes, int64_t at, int64_t count) const {
    if (standInCount_ == 0 || !Overlap(at, count, standInAt_, standInCount_)) return;
    const int64_t begin = std::max(at, standInAt_);
    const int64_t end = std::min(at + count, standInAt_ + standInCount_);
    std::memcpy(bytes + (begin - at), standIn_ + (begin - standInAt_), size_t(end - begin));
  }

  TStream& stream_;
  int64_t position_;
  int64_t size_;
  int64_t streamPosition_;  // where the caller's stream is; -1 when not known
  TBlock blocks_[2];
  uint64_t uses_ = 0;
  int64_t standInAt_ = 0;
  int64_t standInCount_ = 0;
  uint8_t standIn_[8] = {};
};

// How the numbers of a TIFF file are laid out: byte order, and classic TIFF
// or BigTIFF.
struct TTiffLayout {
  bool Little = true;
  bool Big = false;

  int CountWidth() const { return Big ? 8 : 2; }
  uint64_t EntryWidth() const { return Big ? 20 : 12; }
  int OffsetWidth() const { return Big ? 8 : 4; }
  uint64_t HeaderSize() const { return Big ? 16 : 8; }
  // Where the header keeps the offset of the first directory.
  uint64_t FirstLinkAt() const { return Big ? 8 : 4; }
  // Where an entry keeps its value or the offset of its value.
  uint64_t ValueFieldAt() const { return Big ? 12 : 8; }

  uint64_t Number(const uint8_t* bytes, int width) const {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const uint64_t byte = bytes[Little ? i : width - 1 - i];
      value |= byte << (8 * i);
    }
    return value;
  }
  void Put(uint64_t value, uint8_t* bytes, int width) const {
    for (int i = 0; i < width; ++i) {
      bytes[Little ? i : width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
};

// What an append needs to know of a file that takes one more page.
struct TTiffChainEnd {
  TTiffLayout Layout;
  int64_t Directories = 0;
  uint64_t Chunks = 0;         // strips and tiles of all pages
  uint64_t LastDirectory = 0;  // offset of the last directory of the chain
};

namespace {

TStream& StreamOf(thandle_t client) { return *static_cast<TStream*>(client); }

// The stream procedures run inside libtiff's C frames: nothing may be thrown
// through them, so a raising stream reads as a failed transfer.
tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t size) {
  try {
    return static_cast<tmsize_t>(StreamOf(client).Read(buffer, size));
  } catch (...) {
    return -1;
  }
}

tmsize_t WriteProc(thandle_t client, void* buffer, tmsize_t size) {
  try {
    return static_cast<tmsize_t>(StreamOf(client).Write(buffer, size));
  } catch (...) {
    return -1;
  }
}

toff_t SeekProc(thandle_t client, toff_t offset, int whence) {
  constexpr toff_t failed = static_cast<toff_t>(-1);
  TSeekOrigin origin;
  switch (whence) {
    case SEEK_SET:
      origin = TSeekOrigin::Beginning;
      break;
    case SEEK_CUR:
      origin = TSeekOrigin::Current;
      break;
    case SEEK_END:
      origin = TSeekOrigin::End;
      break;
    default:
      return failed;
  }
  try {
    // Relative offsets arrive as two's complement in an unsigned value.
    const int64_t position = StreamOf(client).Seek(static_cast<int64_t>(offset), origin);
    return position < 0 ? failed : static_cast<toff_t>(position);
  } catch (...) {
    return failed;
  }
}

// The stream belongs to the caller: closing the handle leaves it alone.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t client) {
  try {
    const int64_t size = StreamOf(client).Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
  } catch (...) {
    return 0;
  }
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Failures are known from results; returning 1 keeps libtiff's process-wide
// handlers (which print) from running for our handles.
int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The private ASCII tags: variable count, changeable after image data has been
// written, set without a separate count. libtiff keeps their values in its own
// per-directory store of custom fields, which copies each text on set, drops
// the texts with each new directory and when the handle closes, and writes
// every set field as an ASCII entry with its terminating NUL.
struct PrivateTagRegistry {
  std::vector<std::string> names;
  std::vector<TIFFFieldInfo> fields;
  TIFFExtendProc previous = nullptr;
};

PrivateTagRegistry& Registry() {
  static PrivateTagRegistry registry;
  return registry;
}

// Runs each time libtiff sets up a directory for a handle.
void ExtendDirectory(TIFF* tiff) {
  PrivateTagRegistry& registry = Registry();
  if (!registry.fields.empty()) {
    TIFFMergeFieldInfo(tiff, registry.fields.data(), static_cast<uint32_t>(registry.fields.size()));
  }
  if (registry.previous != nullptr) registry.previous(tiff);
}

void InstallExtenderOnce() {
  static const bool installed = [] {
    Registry().previous = TIFFSetTagExtender(ExtendDirectory);
    return true;
  }();
  (void)installed;
}

const char* ModeText(int mode) {
  switch (mode) {
    case TiffModeRead:
      return "rm";
    case TiffModeWrite:
      return "wm";
    case TiffModeAppend:
      return "am";
    default:
      return "";  // libtiff refuses it
  }
}

TIFF* OpenSilently(TStream& stream, const char* mode, int64_t maxAllocation) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, SilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
  if (maxAllocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAllocation);
  TIFF* tiff = TIFFClientOpenExt("", mode, &stream, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// Reads `count` bytes at `offset` of the stream; false when they are not all there.
bool ReadAt(TStream& stream, uint64_t offset, void* buffer, int64_t count) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (stream.Seek(static_cast<int64_t>(offset), TSeekOrigin::Beginning) !=
      static_cast<int64_t>(offset)) {
    return false;
  }
  return stream.Read(buffer, count) == count;
}

// The header of the TIFF file in the stream, and the offset of its first
// directory; false when there is no whole header.
bool ReadHeader(TStream& stream, TTiffLayout& layout, uint64_t& first) {
  uint8_t header[16];
  if (!ReadAt(stream, 0, header, 8)) return false;
  layout.Little = header[0] == 'I' && header[1] == 'I';
  if (!layout.Little && !(header[0] == 'M' && header[1] == 'M')) return false;
  const uint64_t version = layout.Number(header + 2, 2);
  if (version != 42 && version != 43) return false;
  layout.Big = version == 43;
  if (layout.Big) {
    if (!ReadAt(stream, 0, header, 16)) return false;
    if (layout.Number(header + 4, 2) != 8 || layout.Number(header + 6, 2) != 0) return false;
  }
  first = layout.Number(header + layout.FirstLinkAt(), layout.OffsetWidth());
  return true;
}

// One directory of the chain: where it lies, from its entry count to the end
// of its next-directory offset (the bytes libtiff reads and rewrites when it
// links a new directory after it).
struct TDirectoryExtent {
  uint64_t Begin;
  uint64_t End;
  uint64_t Entries;
};

// The directory at `at`, when its entry count and its next-directory offset
// lie inside the file; `next` is that offset.
std::optional<TDirectoryExtent> ReadDirectoryExtent(TStream& stream, const TTiffLayout& layout,
                                                    uint64_t at, uint64_t fileSize,
                                                    uint64_t& next) {
  if (at < layout.HeaderSize() || at > fileSize) return std::nullopt;
  uint8_t field[8];
  if (!ReadAt(stream, at, field, layout.CountWidth())) return std::nullopt;
  const uint64_t entries = layout.Number(field, layout.CountWidth());
  // libtiff reads no directory without entries, nor a BigTIFF one of more
  // entries than a directory can sensibly hold.
  if (entries == 0 || entries > 65535) return std::nullopt;
  const uint64_t linkAt =
      at + static_cast<uint64_t>(layout.CountWidth()) + entries * layout.EntryWidth();
  const uint64_t end = linkAt + static_cast<uint64_t>(layout.OffsetWidth());
  if (end > fileSize || !ReadAt(stream, linkAt, field, layout.OffsetWidth())) return std::nullopt;
  next = layout.Number(field, layout.OffsetWidth());
  return TDirectoryExtent{at, end, entries};
}

// The directory chain of the TIFF file in the stream, in chain order, walked
// as libtiff walks it to link a new directory: every directory's count, its
// entries and its next offset must lie inside the file, no directory may be
// met twice (a chain that loops would be walked for ever) or overlap
// another, and the chain must end within TiffMaxDirectories. False for
// anything else. A stream too short for a TIFF header is refused too:
// libtiff would take it as a new file and write a header over its bytes.
bool WalkDirectoryChain(TStream& stream, TTiffLayout& layout, std::vector<TDirectoryExtent>& chain,
                        std::vector<TDirectoryExtent>& sorted) {
  chain.clear();
  const int64_t streamSize = stream.Size();
  if (streamSize <= 0) return false;
  const auto fileSize = static_cast<uint64_t>(streamSize);
  uint64_t next = 0;
  if (!ReadHeader(stream, layout, next)) return false;
  std::set<uint64_t> visited;
  while (next != 0) {
    if (chain.size() >= TiffMaxDirectories || !visited.insert(next).second) return false;
    const std::optional<TDirectoryExtent> directory =
        ReadDirectoryExtent(stream, layout, next, fileSize, next);
    if (!directory) return false;
    chain.push_back(*directory);
  }
  if (chain.empty()) return false;
  sorted = chain;
  std::sort(sorted.begin(), sorted.end(),
            [](const TDirectoryExtent& a, const TDirectoryExtent& b) { return a.Begin < b.Begin; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].Begin < sorted[i - 1].End) return false;
  }
  return true;
}

// Whether some directory of the sorted, disjoint extents overlaps the bytes
// [begin, begin + count).
bool OverlapsDirectory(const std::vector<TDirectoryExtent>& extents, uint64_t begin,
                       uint64_t count) {
  if (count == 0) return false;
  const uint64_t end = begin + count < begin ? UINT64_MAX : begin + count;
  const auto after = std::upper_bound(
      extents.begin(), extents.end(), begin,
      [](uint64_t offset, const TDirectoryExtent& extent) { return offset < extent.End; });
  return after != extents.end() && after->Begin < end;
}

// Bytes per value of a TIFF field type; 0 for a type libtiff does not know,
// whose entry it passes over.
uint64_t TypeWidth(uint64_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
      return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 0;
  }
}

// Where the values of one directory entry lie in the file.
struct TEntryValues {
  uint16_t Tag = 0;
  uint64_t Type = 0;
  uint64_t Count = 0;
  uint64_t Width = 0;    // 0: a type libtiff does not know
  uint64_t At = 0;       // the values, or the entry's own value field
  bool Outside = false;  // too large for the value field, kept elsewhere
};

TEntryValues EntryValuesOf(const TTiffLayout& layout, const uint8_t* entry, uint64_t entryAt) {
  TEntryValues values;
  values.Tag = static_cast<uint16_t>(layout.Number(entry, 2));
  values.Type = layout.Number(entry + 2, 2);
  values.Count = layout.Number(entry + 4, layout.Big ? 8 : 4);
  values.Width = TypeWidth(values.Type);
  const auto fieldWidth = static_cast<uint64_t>(layout.OffsetWidth());
  values.Outside = values.Width != 0 && values.Count > fieldWidth / values.Width;
  values.At = values.Outside ? layout.Number(entry + layout.ValueFieldAt(), layout.OffsetWidth())
                             : entryAt + layout.ValueFieldAt();
  return values;
}

// The byte counts of a page's strips or tiles as its directory records them.
// libtiff's own counts are the same, or an estimate made from the length of
// the file where the recorded ones look wrong to it (zero, or too small for
// the pixels); such an estimate grows with the file, so only the recorded
// counts tell what a page holds whatever is appended after it.
class TRecordedByteCounts {
 public:
  TRecordedByteCounts(TStream& stream, const TTiffLayout& layout, const TEntryValues& values)
      : stream_(stream), layout_(layout), values_(values) {}
  TRecordedByteCounts(const TRecordedByteCounts&) = delete;
  TRecordedByteCounts& operator=(const TRecordedByteCounts&) = delete;

  // The count of chunk i; nullopt when the directory records none for it.
  std::optional<uint64_t> Of(uint64_t i) const {
    const uint64_t width = values_.Width;
    const bool countType =
        values_.Type == TIFF_SHORT || values_.Type == TIFF_LONG || values_.Type == TIFF_LONG8;
    if (!countType || i >= values_.Count) return std::nullopt;
    uint8_t bytes[8];
    if (!ReadAt(stream_, values_.At + i * width, bytes, static_cast<int64_t>(width))) {
      return std::nullopt;
    }
    return layout_.Number(bytes, static_cast<int>(width));
  }

 private:
  TStream& stream_;
  const TTiffLayout& layout_;
  TEntryValues values_;
};

// Checks the entries of one directory: every value kept outside the directory
// lies inside the file and apart from every directory, as the new page would
// land in values beyond the end and a new link would change values over a
// directory. Hands back the entry of the byte counts (tiles' for a tiled page,
// else strips', else the other one), Tag 0 when there is none.
bool EntriesSound(TStream& stream, const TTiffLayout& layout, const TDirectoryExtent& directory,
                  const std::vector<TDirectoryExtent>& extents, uint64_t fileSize, bool tiled,
                  TEntryValues& byteCounts) {
  const uint64_t entriesAt = directory.Begin + static_cast<uint64_t>(layout.CountWidth());
  std::vector<uint8_t> entries(size_t(directory.Entries * layout.EntryWidth()));
  if (!ReadAt(stream, entriesAt, entries.data(), static_cast<int64_t>(entries.size()))) {
    return false;
  }
  const uint16_t preferred = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  const uint16_t other = tiled ? TIFFTAG_STRIPBYTECOUNTS : TIFFTAG_TILEBYTECOUNTS;
  byteCounts = {};
  for (uint64_t i = 0; i < directory.Entries; ++i) {
    const uint64_t at = entriesAt + i * layout.EntryWidth();
    const TEntryValues values = EntryValuesOf(layout, entries.data() + (at - entriesAt), at);
    if (values.Outside) {
      if (values.Count > UINT64_MAX / values.Width) return false;
      const uint64_t bytes = values.Count * values.Width;
      if (values.At > fileSize || bytes > fileSize - values.At) return false;
      if (OverlapsDirectory(extents, values.At, bytes)) return false;
    }
    if (values.Tag == preferred || (values.Tag == other && byteCounts.Tag != preferred)) {
      byteCounts = values;
    }
  }
  return true;
}

// Every directory of the chain read by libtiff itself, as a reader of the
// file will: each must be one that libtiff takes, its entries sound, no
// page's image data may lie beyond the end of the file, and no directory may
// lie in the image data of a page, where the link to a new page would
// overwrite pixels. Strips are taken as the file records them (no chopping),
// and libtiff's allocations are bounded for this reading. `chunks` counts the
// strips and tiles.
bool DirectoriesReadable(TStream& stream, const TTiffLayout& layout,
                         const std::vector<TDirectoryExtent>& chain,
                         const std::vector<TDirectoryExtent>& extents, uint64_t& chunks) {
  stream.SetPosition(0);  // libtiff reads the header from where the stream is
  TIFF* tiff = OpenSilently(stream, "rmc", TiffMaxReadAllocation);
  if (tiff == nullptr) return false;
  const int64_t streamSize = stream.Size();
  const uint64_t fileSize = streamSize > 0 ? static_cast<uint64_t>(streamSize) : 0;
  bool readable = true;
  chunks = 0;
  size_t directories = 0;
  for (;;) {
    ++directories;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    TEntryValues countsEntry;
    if (directories > chain.size() || !EntriesSound(stream, layout, chain[directories - 1], extents,
                                                    fileSize, tiled, countsEntry)) {
      readable = false;
      break;
    }
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    chunks += count;
    if (chunks > TiffMaxDataChunks) {
      readable = false;
      break;
    }
    const TRecordedByteCounts recorded(stream, layout, countsEntry);
    for (uint32_t i = 0; i < count && readable; ++i) {
      int error = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
      // Without a recorded count only the first byte is known to be data.
      const uint64_t bytes = recorded.Of(i).value_or(1);
      // Data beyond the end is where the new page would go: a reader would
      // take the new page's bytes for the old page's.
      const bool inside = offset <= fileSize && bytes <= fileSize - offset;
      readable = error == 0 && inside && !OverlapsDirectory(extents, offset, bytes);
    }
    if (!readable || TIFFLastDirectory(tiff)) break;
    if (TIFFReadDirectory(tiff) == 0) {
      readable = false;
      break;
    }
  }
  TIFFClose(tiff);
  return readable && directories == chain.size();
}

// The whole check of TiffDirectoryCount; the stream's position is left
// anywhere.
std::optional<TTiffChainEnd> InspectChain(TStream& stream) {
  TTiffChainEnd end;
  std::vector<TDirectoryExtent> chain;
  std::vector<TDirectoryExtent> extents;
  if (!WalkDirectoryChain(stream, end.Layout, chain, extents) ||
      !DirectoriesReadable(stream, end.Layout, chain, extents, end.Chunks)) {
    return std::nullopt;
  }
  end.Directories = static_cast<int64_t>(chain.size());
  end.LastDirectory = chain.back().Begin;
  return end;
}

// What tells a file apart from any other and from itself after a change:
// its identity and its size and times as the file system keeps them.
struct TFileState {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified = {};
  timespec Changed = {};

  bool operator==(const TFileState& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           same(Modified, other.Modified) && same(Changed, other.Changed);
  }
};

std::optional<TFileState> FileStateOf(TStream& stream) {
  const auto* file = dynamic_cast<const TFileStream*>(&stream);
  struct stat info;
  if (file == nullptr || ::stat(file->FileName().c_str(), &info) != 0) return std::nullopt;
  return TFileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The file that this process appended a page to last, as the append left it:
// a later append to it trusts the chain found then while the file's state,
// its header and everything from its last directory on are as they were.
struct TLastAppend {
  TFileState State;
  std::vector<uint8_t> Header;
  std::vector<uint8_t> Tail;
  TTiffChainEnd End;
};

std::optional<TLastAppend>& LastAppend() {
  static std::optional<TLastAppend> last;
  return last;
}

bool BytesAre(TStream& stream, uint64_t at, const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> bytes(expected.size());
  return ReadAt(stream, at, bytes.data(), static_cast<int64_t>(bytes.size())) && bytes == expected;
}

// The chain end of the last append when the stream holds that file unchanged.
// The record is used up either way; a successful append makes a new one.
std::optional<TTiffChainEnd> RememberedEnd(TTiffStreamView& view) {
  std::optional<TLastAppend> last = std::exchange(LastAppend(), std::nullopt);
  if (!last) return std::nullopt;
  const std::optional<TFileState> state = FileStateOf(view.Underlying());
  if (!state || !(*state == last->State) || view.Size() != last->State.Size) return std::nullopt;
  if (!BytesAre(view, 0, last->Header) || !BytesAre(view, last->End.LastDirectory, last->Tail)) {
    return std::nullopt;
  }
  return last->End;
}

// After a page was linked after `before.LastDirectory`: the new end of the
// chain, when the new directory is where libtiff put it (after the old end
// of the file, the last of the chain, running to the end of the file).
void RememberAppend(TTiffStreamView& view, const TTiffChainEnd& before, uint64_t newChunks,
                    const std::vector<uint8_t>& header) {
  const TTiffLayout& layout = before.Layout;
  const auto fileSize = static_cast<uint64_t>(view.Size());
  uint64_t linked = 0;
  uint64_t next = 0;
  if (!ReadDirectoryExtent(view, layout, before.LastDirectory, fileSize, linked)) return;
  const std::optional<TDirectoryExtent> added =
      ReadDirectoryExtent(view, layout, linked, fileSize, next);
  if (!added || next != 0 || added->Begin <= before.LastDirectory) return;
  if (before.Directories + 1 > static_cast<int64_t>(TiffMaxDirectories) ||
      before.Chunks + newChunks > TiffMaxDataChunks) {
    return;
  }
  const std::optional<TFileState> state = FileStateOf(view.Underlying());
  if (!state || static_cast<uint64_t>(state->Size) != fileSize) return;
  TLastAppend last;
  last.State = *state;
  last.Header = header;
  last.Tail.resize(size_t(fileSize - added->Begin));
  if (!ReadAt(view, added->Begin, last.Tail.data(), static_cast<int64_t>(last.Tail.size()))) {
    return;
  }
  last.End = before;
  last.End.Directories += 1;
  last.End.Chunks += newChunks;
  last.End.LastDirectory = added->Begin;
  LastAppend() = std::move(last);
}

}  // namespace

int64_t TiffDirectoryCount(TStream& stream) {
  const int64_t position = stream.Position();
  std::optional<TTiffChainEnd> end;
  {
    TTiffStreamView view(stream);
    end = InspectChain(view);
  }
  stream.SetPosition(position);
  return end ? end->Directories : -1;
}

void TTiffStreamFile::UsePrivateTags(std::span<const uint16_t> tags) {
  PrivateTagRegistry& registry = Registry();
  registry.names.clear();
  registry.fields.clear();
  registry.names.reserve(tags.size());
  for (size_t i = 0; i < tags.size(); ++i)
    registry.names.push_back("UserTag" + std::to_string(i + 1));
  for (size_t i = 0; i < tags.size(); ++i) {
    registry.fields.push_back(TIFFFieldInfo{tags[i], TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII,
                                            FIELD_CUSTOM, 1, 0, registry.names[i].data()});
  }
}

TTiffStreamFile::TTiffStreamFile(TStream& stream, int mode)
    : view_(std::make_unique<TTiffStreamView>(stream)) {
  if (mode == TiffModeAppend) {
    // A file that cannot take one more page without damage is refused before
    // libtiff writes a byte of it.
    const int64_t start = view_->Position();
    std::optional<TTiffChainEnd> end = RememberedEnd(*view_);
    if (!end) end = InspectChain(*view_);
    if (!end) throw ETiffError("TIFFOpen");
    end_ = std::make_unique<TTiffChainEnd>(*end);
    header_.resize(size_t(end_->Layout.HeaderSize()));
    if (!ReadAt(*view_, 0, header_.data(), static_cast<int64_t>(header_.size()))) {
      throw ETiffError("TIFFOpen");
    }
    // libtiff links a new directory after the last one of the chain that
    // starts at the header's first-directory offset.
    uint8_t last[8];
    end_->Layout.Put(end_->LastDirectory, last, end_->Layout.OffsetWidth());
    view_->SetStandIn(end_->Layout.FirstLinkAt(), last, size_t(end_->Layout.OffsetWidth()));
    view_->SetPosition(start);
  }
  InstallExtenderOnce();
  tiff_ = OpenSilently(*view_, ModeText(mode), 0);
  if (tiff_ == nullptr) throw ETiffError("TIFFOpen");
}

TTiffStreamFile::~TTiffStreamFile() {
  TIFFClose(tiff_);
  try {
    view_->SyncPosition();
  } catch (...) {
    // The position of a stream that cannot seek any more does not matter.
  }
}

void TTiffStreamFile::SetInteger(uint32_t tag, int32_t value) {
  if (TIFFSetField(tiff_, tag, value) == 0) {
    throw ETiffError("TIFFSetIntField: Tag = " + std::to_string(tag));
  }
}

void TTiffStreamFile::SetQuietInteger(uint32_t tag, int32_t value) {
  TIFFSetField(tiff_, tag, value);
}

void TTiffStreamFile::SetReal(uint32_t tag, double value) {
  if (TIFFSetField(tiff_, tag, value) == 0) {
    throw ETiffError("TIFFSetFloatField: Tag = " + std::to_string(tag));
  }
}

void TTiffStreamFile::SetText(uint32_t tag, const std::string& value) {
  if (TIFFSetField(tiff_, tag, value.c_str()) == 0) {
    throw ETiffError("TIFFSetField: Tag = " + std::to_string(tag));
  }
}

void TTiffStreamFile::SetColormap(uint16_t* red, uint16_t* green, uint16_t* blue) {
  if (TIFFSetField(tiff_, TIFFTAG_COLORMAP, red, green, blue) == 0) {
    throw ETiffError("TIFFSetColormap");
  }
}

void TTiffStreamFile::WriteScanline(void* row, uint32_t y) {
  if (TIFFWriteScanline(tiff_, row, y, 0) == -1) throw ETiffError("TIFFWriteScanLine");
}

void TTiffStreamFile::WriteDirectory() {
  const uint64_t chunks = TIFFIsTiled(tiff_) ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
  if (TIFFWriteDirectory(tiff_) == 0) throw ETiffError("TIFFWriteDirectory");
  if (end_) {
    const int64_t position = view_->Position();
    RememberAppend(*view_, *end_, chunks, header_);
    view_->SetPosition(position);
  }
}

// ---------------------------------------------------------------------------
// libjpeg
// ---------------------------------------------------------------------------

namespace {

// libjpeg's error manager with the way back out of libjpeg. The record starts
// with libjpeg's own, whose address libjpeg hands to the callbacks.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
static_assert(std::is_standard_layout_v<ErrorManager>);

constexpr size_t OutputBlockSize = 4096;

// The destination manager: blocks of OutputBlockSize bytes go to the stream's
// WriteBuffer; what it raises is kept here until control is back in C++.
struct Destination {
  jpeg_destination_mgr base;
  TStream* stream;
  std::exception_ptr failure;
  JOCTET buffer[OutputBlockSize];

  bool Send(size_t count) {
    try {
      stream->WriteBuffer(buffer, static_cast<int64_t>(count));
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  }
};
static_assert(std::is_standard_layout_v<Destination>);

ErrorManager& ErrorManagerOf(j_common_ptr common) {
  return *reinterpret_cast<ErrorManager*>(common->err);
}
Destination& DestinationOf(j_compress_ptr compressor) {
  return *reinterpret_cast<Destination*>(compressor->dest);
}

// The one way out of libjpeg after a failure: fatal errors and the first
// warning alike keep libjpeg's text and jump back to the wrapper, which
// raises once it is clear of libjpeg's frames.
[[noreturn]] void AbortWithMessage(j_common_ptr common) {
  ErrorManager& manager = ErrorManagerOf(common);
  (*common->err->format_message)(common, manager.message);
  std::longjmp(manager.jump, 1);
}

[[noreturn]] void AbortAfterStreamFailure(j_compress_ptr compressor) {
  std::longjmp(ErrorManagerOf(reinterpret_cast<j_common_ptr>(compressor)).jump, 1);
}

void InitDestination(j_compress_ptr compressor) {
  Destination& destination = DestinationOf(compressor);
  destination.base.next_output_byte = destination.buffer;
  destination.base.free_in_buffer = OutputBlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr compressor) {
  Destination& destination = DestinationOf(compressor);
  if (!destination.Send(OutputBlockSize)) AbortAfterStreamFailure(compressor);
  destination.base.next_output_byte = destination.buffer;
  destination.base.free_in_buffer = OutputBlockSize;
  return TRUE;
}

void TermDestination(j_compress_ptr compressor) {
  Destination& destination = DestinationOf(compressor);
  const size_t used = OutputBlockSize - destination.base.free_in_buffer;
  if (used > 0 && !destination.Send(used)) AbortAfterStreamFailure(compressor);
}

}  // namespace

struct TJpegCompressor::Context {
  ErrorManager error;
  Destination destination;
  jpeg_compress_struct compressor;

  ~Context() { jpeg_destroy_compress(&compressor); }

  // Runs one libjpeg call with the way back set; nothing with a destructor may
  // live in `call` across the libjpeg call, as a failure jumps over it.
  template <typename Call>
  void Run(const Call& call) {
    if (setjmp(error.jump) == 0) {
      call();
      return;
    }
    Raise();
  }

  [[noreturn]] void Raise() {
    if (destination.failure) std::rethrow_exception(std::exchange(destination.failure, nullptr));
    throw EJpegError(error.message);
  }
};

TJpegCompressor::TJpegCompressor(TStream& stream) : context_(std::make_unique<Context>()) {
  Context& c = *context_;
  c.compressor.err = jpeg_std_error(&c.error.base);
  c.error.base.error_exit = AbortWithMessage;
  c.error.base.output_message = AbortWithMessage;
  c.Run([&c] { jpeg_CreateCompress(&c.compressor, 62, sizeof(jpeg_compress_struct)); });
  c.destination.stream = &stream;
  c.destination.base.init_destination = InitDestination;
  c.destination.base.empty_output_buffer = EmptyOutputBuffer;
  c.destination.base.term_destination = TermDestination;
  c.compressor.dest = &c.destination.base;
}

TJpegCompressor::~TJpegCompressor() = default;

void TJpegCompressor::Start(const TJpegSettings& settings) {
  Context& c = *context_;
  c.Run([&c, &settings] {
    jpeg_compress_struct& j = c.compressor;
    j.image_width = settings.Width;
    j.image_height = settings.Height;
    j.input_components = settings.Grey ? 1 : 3;
    // libjpeg-turbo turns blue, green, red into YCbCr exactly as it does red,
    // green, blue: the file is the same as from swapped rows.
    j.in_color_space = settings.Grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&j);
    j.density_unit = 1;
    j.X_density = settings.XDensity;
    j.Y_density = settings.YDensity;
    jpeg_set_quality(&j, settings.Quality, TRUE);
    if (settings.Progressive) jpeg_simple_progression(&j);
    j.optimize_coding = settings.OptimizeCoding ? TRUE : FALSE;
    jpeg_start_compress(&j, TRUE);
  });
}

void TJpegCompressor::WriteRow(const uint8_t* row) {
  Context& c = *context_;
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
  c.Run([&c, &rows] { jpeg_write_scanlines(&c.compressor, rows, 1); });
}

void TJpegCompressor::Finish() {
  Context& c = *context_;
  c.Run([&c] { jpeg_finish_compress(&c.compressor); });
}
