#include "imaging/EnCLib.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <exception>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(JPEG_LIB_VERSION == 62, "the writer is built for libjpeg's interface version 62");
static_assert(JCS_EXTENSIONS, "colour rows go to libjpeg-turbo in blue, green, red order");

// ---------------------------------------------------------------------------
// libtiff
// ---------------------------------------------------------------------------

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

// Reads `count` bytes at `offset` of the stream; false when they are not all there.
bool ReadAt(TStream& stream, uint64_t offset, void* buffer, int64_t count) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (stream.Seek(static_cast<int64_t>(offset), TSeekOrigin::Beginning) !=
      static_cast<int64_t>(offset)) {
    return false;
  }
  return stream.Read(buffer, count) == count;
}

// One directory of the chain: where it lies, from its entry count to the end
// of its next-directory offset (the bytes libtiff reads and rewrites when it
// links a new directory after it).
struct TDirectoryExtent {
  uint64_t Begin;
  uint64_t End;
};

// The directory chain of the TIFF file in the stream, walked as libtiff walks
// it to link a new directory: every directory's count, its entries and its
// next offset must lie inside the file, no directory may be met twice (a
// chain that loops would be walked for ever) or overlap another, and the
// chain must end within TiffMaxDirectories. False for anything else, with
// nothing written. A stream too short for a TIFF header is refused too:
// libtiff would take it as a new file and write a header over its bytes.
bool WalkDirectoryChain(TStream& stream, std::vector<TDirectoryExtent>& extents,
                        std::vector<bool>& statesByteCounts) {
  extents.clear();
  statesByteCounts.clear();
  const int64_t streamSize = stream.Size();
  if (streamSize <= 0) return false;
  const auto fileSize = static_cast<uint64_t>(streamSize);
  uint8_t header[16];
  if (!ReadAt(stream, 0, header, 8)) return false;
  const bool little = header[0] == 'I' && header[1] == 'I';
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!little && !big) return false;
  const auto number = [little](const uint8_t* bytes, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const uint64_t byte = bytes[little ? i : width - 1 - i];
      value |= byte << (8 * i);
    }
    return value;
  };
  const uint64_t version = number(header + 2, 2);
  if (version != 42 && version != 43) return false;
  const bool bigTiff = version == 43;
  uint64_t next = 0;
  uint64_t headerSize = 8;
  if (bigTiff) {
    if (!ReadAt(stream, 0, header, 16)) return false;
    if (number(header + 4, 2) != 8 || number(header + 6, 2) != 0) return false;
    next = number(header + 8, 8);
    headerSize = 16;
  } else {
    next = number(header + 4, 4);
  }
  const int countWidth = bigTiff ? 8 : 2;
  const uint64_t entryWidth = bigTiff ? 20 : 12;
  const int offsetWidth = bigTiff ? 8 : 4;
  std::set<uint64_t> visited;
  while (next != 0) {
    if (extents.size() >= TiffMaxDirectories || !visited.insert(next).second) return false;
    if (next < headerSize || next > fileSize) return false;
    uint8_t field[8];
    if (!ReadAt(stream, next, field, countWidth)) return false;
    const uint64_t entries = number(field, countWidth);
    // libtiff reads no directory without entries, nor a BigTIFF one of more
    // entries than a directory can sensibly hold.
    if (entries == 0 || entries > 65535) return false;
    const uint64_t linkAt = next + static_cast<uint64_t>(countWidth) + entries * entryWidth;
    const uint64_t end = linkAt + static_cast<uint64_t>(offsetWidth);
    if (end > fileSize) return false;
    if (!ReadAt(stream, linkAt, field, offsetWidth)) return false;
    // Whether the directory gives its strips' or tiles' sizes: without them
    // libtiff estimates sizes from the file's length, which are no data.
    std::vector<uint8_t> entryBytes(static_cast<size_t>(entries * entryWidth));
    if (!ReadAt(stream, next + static_cast<uint64_t>(countWidth), entryBytes.data(),
                static_cast<int64_t>(entryBytes.size()))) {
      return false;
    }
    bool counts = false;
    for (uint64_t i = 0; i < entries && !counts; ++i) {
      const uint64_t tag = number(entryBytes.data() + i * entryWidth, 2);
      counts = tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS;
    }
    statesByteCounts.push_back(counts);
    extents.push_back({next, end});
    next = number(field, offsetWidth);
  }
  if (extents.empty()) return false;
  std::vector<TDirectoryExtent> sorted = extents;
  std::sort(sorted.begin(), sorted.end(),
            [](const TDirectoryExtent& a, const TDirectoryExtent& b) { return a.Begin < b.Begin; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].Begin < sorted[i - 1].End) return false;
  }
  extents = std::move(sorted);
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

// Every directory of the chain read by libtiff itself, as a reader of the
// file will: each must be one that libtiff takes, no page's image data may
// lie beyond the end of the file, and no directory may lie in the image data
// of a page, where the link to a new page would overwrite pixels. libtiff's allocations are bounded
// for this reading.
bool DirectoriesReadable(TStream& stream, const std::vector<TDirectoryExtent>& extents,
                         const std::vector<bool>& statesByteCounts) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, SilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, TiffMaxReadAllocation);
  stream.SetPosition(0);  // libtiff reads the header from where the stream is
  TIFF* tiff = TIFFClientOpenExt("", "rm", &stream, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return false;
  const int64_t streamSize = stream.Size();
  const uint64_t fileSize = streamSize > 0 ? static_cast<uint64_t>(streamSize) : 0;
  bool readable = true;
  uint64_t pieces = 0;
  size_t directories = 0;
  for (;;) {
    ++directories;
    const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    pieces += count;
    if (pieces > TiffMaxDataPieces) {
      readable = false;
      break;
    }
    const bool sized = directories <= statesByteCounts.size() && statesByteCounts[directories - 1];
    for (uint32_t i = 0; i < count && readable; ++i) {
      int error = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
      const uint64_t bytes = error != 0 ? 0
                             : sized    ? TIFFGetStrileByteCountWithErr(tiff, i, &error)
                                        : 1;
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
  return readable && directories == extents.size();
}

}  // namespace

int64_t TiffDirectoryCount(TStream& stream) {
  const int64_t position = stream.Position();
  std::vector<TDirectoryExtent> extents;
  std::vector<bool> statesByteCounts;
  const bool sound = WalkDirectoryChain(stream, extents, statesByteCounts) &&
                     DirectoriesReadable(stream, extents, statesByteCounts);
  stream.SetPosition(position);
  return sound ? static_cast<int64_t>(extents.size()) : -1;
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

TTiffStreamFile::TTiffStreamFile(TStream& stream, int mode) {
  // A file that cannot take one more page without damage is refused before
  // libtiff writes a byte of it.
  if (mode == TiffModeAppend && TiffDirectoryCount(stream) < 0) throw ETiffError("TIFFOpen");
  InstallExtenderOnce();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw ETiffError("TIFFOpen");
  TIFFOpenOptionsSetErrorHandlerExtR(options, SilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
  tiff_ = TIFFClientOpenExt("", ModeText(mode), &stream, ReadProc, WriteProc, SeekProc, CloseProc,
                            SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tiff_ == nullptr) throw ETiffError("TIFFOpen");
}

TTiffStreamFile::~TTiffStreamFile() { TIFFClose(tiff_); }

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
  if (TIFFWriteDirectory(tiff_) == 0) throw ETiffError("TIFFWriteDirectory");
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
