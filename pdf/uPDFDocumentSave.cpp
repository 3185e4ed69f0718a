// Saving a document as one complete PDF file: header, every object of the
// table in table order, one classic cross-reference table, the trailer and
// the startxref block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFileData.h"
#include "pdf/uPDFStructure.h"
#include "platform/Files.h"
#include "platform/Random.h"

namespace {

// Trailer keys that describe the cross-reference data of the file the
// document was loaded from; they mean nothing in a file with one classic
// table, and readers would follow the stale offsets.
constexpr const char* kStaleTrailerKeys[] = {"XRefStm", "DecodeParms"};

std::string TrailerText(const TPDFDictionary& trailer) {
  bool stale = false;
  for (const char* key : kStaleTrailerKeys) stale = stale || trailer.IndexOfKey(key) >= 0;
  if (!stale) return trailer.WriteText();
  TPDFStructure scratch;
  TPDFDictionary* copy = scratch.NewDictionary();
  copy->Assign(&trailer);
  for (const char* key : kStaleTrailerKeys) copy->Remove(key);
  return copy->WriteText();
}

// What GetObjectText puts before the object's own text.
std::string ObjectHeadText(const TPDFIndObj& entry) {
  return std::to_string(entry.ObjNum) + " " + std::to_string(entry.GenNum) + " obj\n";
}

std::string XRefLine(int64_t offset, int64_t generation, char kind) {
  char line[48];
  std::snprintf(line, sizeof line, "%010lld %05lld %c \n", static_cast<long long>(offset),
                static_cast<long long>(generation), kind);
  return line;
}

// A new file written through a buffer: Write raises nothing, a failing write
// is remembered and reported by Finish, which also flushes the file to disk.
class TSaveFile : public TStream {
 public:
  explicit TSaveFile(int fd) : fd_(fd) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    if (pending_.size() + static_cast<size_t>(count) > kBufferBytes) Drain();
    if (static_cast<size_t>(count) >= kBufferBytes) {
      WriteAll(bytes, static_cast<size_t>(count));
    } else {
      pending_.append(bytes, static_cast<size_t>(count));
    }
    position_ += count;
    return failed_ ? 0 : count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return offset == 0 && origin != TSeekOrigin::Beginning ? position_ : -1;
  }
  void SetSize(int64_t) override {}
  bool Finish() {
    Drain();
    return !failed_ && ::fsync(fd_) == 0;
  }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  void Drain() {
    WriteAll(pending_.data(), pending_.size());
    pending_.clear();
  }
  void WriteAll(const char* bytes, size_t count) {
    while (count > 0 && !failed_) {
      const ssize_t done = ::write(fd_, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        failed_ = true;
        break;
      }
      bytes += done;
      count -= static_cast<size_t>(done);
    }
  }

  int fd_;
  std::string pending_;
  int64_t position_ = 0;
  bool failed_ = false;
};

std::string TempNameBeside(const std::string& fileName) {
  uint32_t random = 0;
  RandomBytes(&random, sizeof random);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
  return ExtractFilePath(fileName) + "." + ExtractFileName(fileName) + suffix;
}

}  // namespace

bool TPDFDocument::WritePDF(TStream& stream) {
  // A document that no password opened (or whose handler is unknown) would be
  // written with new objects left plain among enciphered ones.
  if (!ChangesAllowed()) return false;
  try {
    XRefEntries.clear();
    const auto put = [&stream](const std::string& bytes) {
      stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    put("%PDF-" + Version + "\n");
    put("%\xE2\xE3\xCF\xD3\n");

    int32_t highest = 0;
    for (const auto& entry : IndObjs) highest = std::max(highest, entry->ObjNum);
    XRefEntries.resize(static_cast<size_t>(highest) + 1);
    for (int32_t i = 0; i <= highest; ++i) XRefEntries[static_cast<size_t>(i)].ObjNum = i;
    XRefEntries[0].GenNum = 65535;

    const bool encrypted = EncryptionState() == 1;
    for (const auto& entry : IndObjs) {
      std::string text;
      const TPDFStream* fileStream = nullptr;
      if (entry->Parsed || entry->Compressed) {
        TPDFObject* object = entry->GetPDFObject();
        if (encrypted && entry->Decrypted) entry->EncryptInPlace();
        fileStream = dynamic_cast<const TPDFStream*>(object);
        if (fileStream != nullptr && fileStream->FileData() == nullptr) fileStream = nullptr;
        // Data still in its file goes from there to the output block by
        // block, between the text before it and the text after it.
        text = fileStream != nullptr ? ObjectHeadText(*entry) + fileStream->HeadText()
                                     : entry->GetObjectText();
      } else {
        text = entry->GetSourceText();
      }
      if (text.empty() || entry->ObjNum < 0) continue;
      if (fileStream == nullptr && text.back() != '\n' && text.back() != '\r') text += '\n';
      TPDFXRefEntry& xref = XRefEntries[static_cast<size_t>(entry->ObjNum)];
      xref.InUse = true;
      xref.Offset = stream.Position();
      xref.GenNum = std::max(entry->GenNum, 0);
      put(text);
      if (fileStream != nullptr) {
        ReadFileData(*fileStream->FileData(), [&stream](const char* bytes, size_t count) {
          stream.WriteBuffer(bytes, static_cast<int64_t>(count));
        });
        put("\nendstream\nendobj\n");
      }
    }

    const int64_t xrefPosition = stream.Position();
    std::string table = "xref\n0 " + std::to_string(XRefEntries.size()) + "\n";
    table.reserve(table.size() + XRefEntries.size() * 20);
    for (const TPDFXRefEntry& xref : XRefEntries)
      table += XRefLine(xref.InUse ? xref.Offset : 0, xref.GenNum, xref.InUse ? 'n' : 'f');
    put(table);
    // Objects removed since loading (the encryption dictionary, say) can leave
    // /Size above the table just written.
    auto* size = dynamic_cast<TPDFNumeric*>(Trailer->Get("Size", false));
    if (size != nullptr) size->SetValue(static_cast<double>(XRefEntries.size()));
    put("trailer\n" + TrailerText(*Trailer));
    put("startxref\n" + std::to_string(xrefPosition) + "\n%%EOF\n");
    return true;
  } catch (...) {
    return false;
  }
}

bool TPDFDocument::SavePDFFile(const std::string& fileName) {
  struct stat existing {};
  const bool exists = ::stat(fileName.c_str(), &existing) == 0;
  // A read-only file stays as it is, as it would for a writer replacing it.
  if (exists && (!S_ISREG(existing.st_mode) || FileIsReadOnly(fileName))) return false;
  const std::string temp = TempNameBeside(fileName);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(fd, existing.st_mode & 07777);
  bool written = false;
  {
    TSaveFile file(fd);
    written = WritePDF(file) && file.Finish();
  }
  written = (::close(fd) == 0) && written;
  if (written && ::rename(temp.c_str(), fileName.c_str()) == 0) {
    // The new directory entry is made durable too (best effort).
    const std::string folder = ExtractFilePath(fileName);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}
