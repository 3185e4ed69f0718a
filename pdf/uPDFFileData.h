#pragma once
// Stream data that stays in its file until the document is written: image
// files are passed into a PDF as they are, so a batch of pages need not hold
// every page's bytes in memory until the save; and the large streams of a
// loaded document stay in its file, however many gigabytes it holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MappedFile.h"

// Length bytes of a file from Offset, as the file was when the data was
// taken: the file is named by its absolute path and known by its device,
// inode, size, modification time and the CRC-32 of the bytes, so that a file
// replaced or changed since gives no data instead of other bytes. Keys are the RC4 keys the data
// has been enciphered with since, in order (a key applied twice in a row cancels out, as RC4 is its
// own inverse).
//
// With Document set, the data is instead that part of a loaded document's
// mapped file: it is read from there, and refused once the file is no longer
// intact (cut short or written by another program since it was loaded).
struct TPDFFileData {
  std::shared_ptr<const TMappedFile> Document;
  std::string FileName;
  int64_t Offset = 0;
  int64_t Length = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t FileSize = 0;
  int64_t ModifiedNs = 0;
  uint32_t Crc = 0;
  std::vector<std::string> Keys;

  // Adds an RC4 key (not empty: an empty key leaves no data at all, which
  // the holder of the data must do itself).
  void Encipher(const std::string& key);
};

// The part of `fileName` from `offset` that holds `bytes` (as they were just
// read from it), when the file is a regular file of exactly `fileSize` bytes
// that holds that range; none otherwise (the caller then keeps the bytes in
// memory).
std::optional<TPDFFileData> TakeFileData(const std::string& fileName, int64_t fileSize,
                                         int64_t offset, std::string_view bytes);

// Gives the data to `take` in blocks, enciphered with its keys. Raises
// EReadError when the file cannot be read or is no longer the file the data
// was taken from.
void ReadFileData(const TPDFFileData& data,
                  const std::function<void(const char* bytes, size_t count)>& take);
// The whole data as one byte string (ReadFileData's failures).
std::string FileDataBytes(const TPDFFileData& data);
