#pragma once
// The glue between the page writers and the two C libraries they write through:
// libtiff (TTiffStreamFile) and libjpeg (TJpegCompressor). Each wrapper keeps
// its library's failures in one place and turns them into the writer's own
// exception, so no C frame is ever unwound by a C++ exception.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Streams.h"

// A failure of the TIFF writer: "ETiffError " and the operation that failed.
class ETiffError : public Exception {
 public:
  explicit ETiffError(const std::string& operation) : Exception("ETiffError " + operation) {}
};

// A failure of the JPEG writer; libjpeg's failures carry libjpeg's own text.
class EJpegError : public Exception {
  using Exception::Exception;
};

typedef struct tiff TIFF;
class TTiffStreamView;
struct TTiffChainEnd;

// Modes of TTiffStreamFile, as the writer numbers them.
inline constexpr int TiffModeRead = 0;
inline constexpr int TiffModeWrite = 1;
inline constexpr int TiffModeAppend = 2;

// Bounds for reading the TIFF file that a page is appended to: its directory
// chain, the strips or tiles of all its pages, and libtiff's largest single
// allocation while it reads them.
inline constexpr size_t TiffMaxDirectories = 65535;
inline constexpr uint64_t TiffMaxDataChunks = uint64_t{1} << 24;
inline constexpr int64_t TiffMaxReadAllocation = int64_t{256} << 20;

// The number of pages of the TIFF file that starts at position 0 of the
// stream, when a page can be appended to it without damage: a whole header,
// a directory chain that ends (no loop, every directory inside the file and
// apart from every other), directories that libtiff reads, every page's
// image data (as large as the file records it) and every value kept outside
// its directory inside the file, and no directory lying in any of them. -1
// for anything else. Appending a page to a file that passes gives a file
// that passes with one page more. The stream's position is kept.
int64_t TiffDirectoryCount(TStream& stream);

// One libtiff handle over a TStream: the file starts at the stream's position 0,
// libtiff reads, writes, seeks and sizes through the stream and never maps it,
// and closing the handle leaves the stream open and owned by the caller.
// libtiff's warnings and errors are silent; every failure is known from a
// result and raised as ETiffError with the operation's text. The private ASCII
// tags handed to UsePrivateTags are known to every handle opened afterwards.
//
// Reads go through a cache of a few blocks and writes straight to the stream.
// An append costs the same whatever the number of pages before it when the
// stream is a file stream on the file that this process appended to last and
// nothing has changed that file since: its directory chain is then not
// walked again. Any other file is walked once, and libtiff links the new
// page after the last directory that walk found.
class TTiffStreamFile {
 public:
  // Raises ETiffError "TIFFOpen" when libtiff refuses the stream or the mode
  // (any mode other than the three above), and in append mode when the
  // stream holds no file that TiffDirectoryCount accepts.
  TTiffStreamFile(TStream& stream, int mode);
  // Closes the handle; libtiff writes what is still pending.
  ~TTiffStreamFile();
  TTiffStreamFile(const TTiffStreamFile&) = delete;
  TTiffStreamFile& operator=(const TTiffStreamFile&) = delete;

  void SetInteger(uint32_t tag, int32_t value);          // "TIFFSetIntField: Tag = <tag>"
  void SetReal(uint32_t tag, double value);              // "TIFFSetFloatField: Tag = <tag>"
  void SetText(uint32_t tag, const std::string& value);  // "TIFFSetField: Tag = <tag>"
  // Colormap (320) from three arrays of 2^BitsPerSample entries: "TIFFSetColormap".
  void SetColormap(uint16_t* red, uint16_t* green, uint16_t* blue);
  // For pseudo-tags whose refusal does not matter.
  void SetQuietInteger(uint32_t tag, int32_t value);
  // libtiff may change the bytes of the row: "TIFFWriteScanLine".
  void WriteScanline(void* row, uint32_t y);
  // Writes the current directory now, so that a failure to write it is seen:
  // "TIFFWriteDirectory".
  void WriteDirectory();
  TIFF* Handle() const { return tiff_; }

  // The tag numbers of the private ASCII tags ("UserTag1" onwards). Takes
  // effect for handles opened afterwards; the numbers must outlive them.
  static void UsePrivateTags(std::span<const uint16_t> tags);

 private:
  std::unique_ptr<TTiffStreamView> view_;
  // In append mode: the end of the chain the new page is linked to.
  std::unique_ptr<TTiffChainEnd> end_;
  std::vector<uint8_t> header_;  // as the file holds it, without the stand-in
  TIFF* tiff_ = nullptr;
};

// What TJpegCompressor::Start hands to libjpeg.
struct TJpegSettings {
  uint32_t Width = 0;
  uint32_t Height = 0;
  bool Grey = false;      // one grey sample per pixel, else three
  uint16_t XDensity = 0;  // dots per inch
  uint16_t YDensity = 0;
  int Quality = 80;
  bool Progressive = false;
  bool OptimizeCoding = false;
};

// One libjpeg compressor writing a JFIF file to a TStream in 4096-byte blocks
// through the stream's WriteBuffer. A fatal libjpeg error, and libjpeg's first
// warning, raise EJpegError with libjpeg's message text; a write error of the
// stream is raised as the stream raised it. After any failure the compressor
// is only good for destruction, which frees everything libjpeg holds; what was
// written to the stream so far stays there.
class TJpegCompressor {
 public:
  explicit TJpegCompressor(TStream& stream);
  ~TJpegCompressor();
  TJpegCompressor(const TJpegCompressor&) = delete;
  TJpegCompressor& operator=(const TJpegCompressor&) = delete;

  // Sets the parameters and starts compression with all tables written.
  void Start(const TJpegSettings& settings);
  // One row, top row first: Width grey samples, or Width pixels of blue,
  // green and red bytes as a page image holds them (libjpeg reads them in that
  // order, so the row needs no copy and no exchange of red and blue). The row
  // is only read.
  void WriteRow(const uint8_t* row);
  void Finish();

  struct Context;

 private:
  std::unique_ptr<Context> context_;
};
