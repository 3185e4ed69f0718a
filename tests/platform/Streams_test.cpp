/*
 * Exercises the memory and file streams: positions, sizes and seeks, the counting Read against the
 * all-or-nothing ReadBuffer and WriteBuffer, copying, and the exception types and message texts
 * raised on failure. MessageOf runs one action and turns the caught exception into its message, so
 * tests can compare exact texts.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestSupport.h"

namespace {

// Returns the Message of an E thrown by the action, or a marker text when nothing is thrown;
// exceptions of other types pass through.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.Message;
  }
  return "<nothing raised>";
}

TEST(MemoryStream, WriteSeekRead) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(stream.Position(), 6);
  // Seek returns the new position: 2 back from the end of 6 bytes is 4.
  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::End), 4);
  char two[2];
  stream.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "ef");
  EXPECT_EQ(stream.Read(two, 2), 0);
  // A seek before the start reports -1 instead of moving.
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::Beginning), -1);
  EXPECT_EQ(stream.Position(), 6) << "a refused seek leaves the position";
  // Position 8 lies two past the end of 6 bytes, so the one-byte write makes the size 9 with bytes
  // 6 and 7 zero.
  stream.SetPosition(8);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(stream.Size(), 9) << "writing past the end fills the gap";
  EXPECT_EQ(stream.Memory()[6], 0);
  // Shrinking below the position, 9, pulls the position back to the new size.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
}

TEST(MemoryStream, ShortReadRaises) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buffer[4];
  // From position 1 only 2 of the 3 bytes remain, so a request for 4 raises; a negative count
  // raises too, while a count of zero does not.
  EXPECT_EQ(MessageOf<EReadError>([&] { stream.ReadBuffer(buffer, 4); }), "Stream read error");
  EXPECT_EQ(MessageOf<EReadError>([&] { stream.ReadBuffer(buffer, -1); }), "Stream read error");
  stream.SetPosition(0);
  EXPECT_NO_THROW(stream.ReadBuffer(buffer, 0));
}

TEST(MemoryStream, CopyFromWholeSourceWhenCountIsZero) {
  TMemoryStream source, target;
  std::string bytes(200000, 'q');
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The source position sits at its end after the write, yet all 200000 bytes come over, so a
  // count of zero copies from the source's start.
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 200000), bytes);
  source.SetPosition(199999);
  // One byte is left and two are asked for, so the copy raises.
  EXPECT_THROW(target.CopyFrom(source, 2), EReadError);
}

TEST(FileStream, OpenErrorsNameTheFileAndReason) {
  TempFolder folder;
  std::string missing = folder / "missing.bin";
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream s(missing, TFileMode::OpenRead); }),
            "Cannot open file \"" + missing + "\". No such file or directory");
  std::string nested = folder / "no/such.bin";
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream s(nested, TFileMode::Create); }),
            "Cannot create file \"" + nested + "\". No such file or directory");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream s(folder.Path(), TFileMode::OpenRead); }),
            "Cannot open file \"" + folder.Path() + "\". Is a directory");
  // Both are stream errors, so one handler catches every failure of a file.
  EXPECT_THROW(TFileStream(missing, TFileMode::OpenReadWrite), EStreamError);
}

TEST(FileStream, WriteToReadOnlyStreamRaises) {
  TempFolder folder;
  std::string path = folder / "a.bin";
  WriteTextFile(path, "12345");
  TFileStream stream(path, TFileMode::OpenRead);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(MessageOf<EWriteError>([&] { stream.WriteBuffer("x", 1); }), "Stream write error");
  char buffer[8];
  // Read returns the 5 bytes there are for 8 asked, but ReadBuffer for 6 raises.
  EXPECT_EQ(stream.Read(buffer, 8), 5);
  stream.SetPosition(0);
  EXPECT_THROW(stream.ReadBuffer(buffer, 6), EReadError);
}

TEST(FileStream, CreateTruncatesAndReadWriteKeeps) {
  TempFolder folder;
  std::string path = folder / "a.bin";
  WriteTextFile(path, "old content");
  {
    TFileStream stream(path, TFileMode::Create);
    stream.WriteBuffer("new", 3);
  }
  EXPECT_EQ(ReadTextFile(path), "new");
  {
    TFileStream stream(path, TFileMode::OpenReadWrite);
    stream.Seek(0, TSeekOrigin::End);
    stream.WriteBuffer("er", 2);
    // Appending gives newer; cutting to 4 leaves newe.
    stream.SetSize(4);
  }
  EXPECT_EQ(ReadTextFile(path), "newe");
}

// A descriptor opened elsewhere is written through the stream and closed
// with it; a missing one is an open error.
TEST(FileStream, TakesOverADescriptor) {
  TempFolder folder;
  const std::string path = folder / "a.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  {
    TFileStream stream(fd, path);
    EXPECT_EQ(stream.FileName(), path);
    stream.WriteBuffer("made", 4);
    EXPECT_EQ(stream.Size(), 4);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the stream closes what it took over";
  EXPECT_EQ(ReadTextFile(path), "made");
  EXPECT_THROW(TFileStream(-1, path), EFOpenError);
}

TEST(MemoryStream, LoadAndSaveFiles) {
  TempFolder folder;
  std::string bytes("a\0b\xff", 4);
  WriteTextFile(folder / "in.bin", bytes);
  TMemoryStream stream;
  stream.LoadFromFile(folder / "in.bin");
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(stream.Position(), 0);
  stream.SaveToFile(folder / "out.bin");
  EXPECT_EQ(ReadTextFile(folder / "out.bin"), bytes);
  EXPECT_THROW(stream.LoadFromFile(folder / "missing"), EFOpenError);
  EXPECT_THROW(stream.SaveToFile(folder / "no/out.bin"), EFCreateError);
}

}  // namespace
