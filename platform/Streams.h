#pragma once
// Byte streams with the read/write-buffer contract: Read and Write move as many
// bytes as they can and say how many; ReadBuffer and WriteBuffer move all or
// raise EReadError "Stream read error" / EWriteError "Stream write error".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position; -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Beginning); }
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source` (all of it from its start when 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Open modes of a file stream.
enum class TFileMode { Create, OpenRead, OpenWrite, OpenReadWrite };

// A file opened for the stream's lifetime. Opening raises EFCreateError
// "Cannot create file \"<path>\". <reason>" or EFOpenError
// "Cannot open file \"<path>\". <reason>".
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, TFileMode mode);
  // Takes over a descriptor opened elsewhere (a file made exclusively, say);
  // the stream closes it. `path` names it in messages.
  TFileStream(int fd, const std::string& path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const uint8_t* Memory() const { return data_.data(); }
  std::vector<uint8_t>& Bytes() { return data_; }
  void Clear();
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};
