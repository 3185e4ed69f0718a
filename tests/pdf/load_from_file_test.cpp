// Documents loaded from their file, which is mapped instead of read whole:
// files past 2 GiB and 4 GiB in every layout of cross-reference data (made
// sparse, so they cost no disk), read, saved and read back by poppler; the
// largest document a save can write; and files that another program cuts
// short or writes while they are loaded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFXRef.h"
#include "platform/Files.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/pdf/sparse_pdf.h"
#include "tests/platform/TestSupport.h"

namespace {

constexpr int64_t k2GiB = int64_t{1} << 31;
constexpr int64_t k4GiB = int64_t{1} << 32;
std::string At(const TSparsePdf& pdf, const std::string& mark) {
  return std::to_string(pdf.At(mark));
}

struct TLayoutCase {
  std::string name;
  // Makes the file; its marks "1" to "6" are then where the newest section
  // puts each object.
  std::function<void(TSparsePdf&)> build;
  // The section startxref names lies beyond this.
  int64_t startBeyond;
};

const TLayoutCase kLayoutCases[] = {
    {"classic_table_past_2_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 32769);
       pdf.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R").StartXRef("xref");
     },
     k2GiB},
    {"classic_table_past_4_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 65537);
       pdf.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R").StartXRef("xref");
     },
     k4GiB},
    {"stream_of_5_byte_offsets_past_4_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 65537);
       pdf.XRefStream(7, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 5, "/Size 8 /Root 1 0 R")
           .StartXRef("xrefstm");
     },
     k4GiB},
    {"stream_of_8_byte_offsets_past_4_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 65537);
       pdf.XRefStream(7, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 8, "/Size 8 /Root 1 0 R")
           .StartXRef("xrefstm");
     },
     k4GiB},
    // An update past 4 GiB whose /Prev names a table past 4 GiB: the update
    // changes the page tree (a new /Count text), the rest comes from the older
    // table.
    {"update_with_prev_past_4_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 65537);
       pdf.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R", "old").StartXRef("old");
       pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
       pdf.Table(2, {2}, "/Size 7 /Root 1 0 R /Prev " + At(pdf, "old")).StartXRef("xref");
     },
     k4GiB},
    // A cross-reference stream past 4 GiB whose /Prev names a table past
    // 2 GiB.
    {"stream_update_with_prev_past_2_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 32769);
       pdf.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R", "old").StartXRef("old");
       pdf.Skip(k4GiB - pdf.Size() + 100);
       pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
       pdf.XRefStream(7, 2, {2}, 5, "/Size 8 /Root 1 0 R /Prev " + At(pdf, "old"))
           .StartXRef("xrefstm");
     },
     k4GiB},
    // A hybrid file: the table lists every object but the font, which only
    // its /XRefStm stream, past 4 GiB, lists.
    {"hybrid_with_xrefstm_past_4_gib",
     [](TSparsePdf& pdf) {
       SparseOnePageDocument(pdf, 65537, false);
       pdf.Object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
       pdf.XRefStream(7, 6, {6}, 5, "/Size 8");
       pdf.Table(0, {0, 1, 2, 3, 4, 5}, "/Size 8 /Root 1 0 R /XRefStm " + At(pdf, "xrefstm"))
           .StartXRef("xref");
     },
     k4GiB},
};

class LoadFromFileLayouts : public testing::TestWithParam<TLayoutCase> {
 protected:
  void SetUp() override {
    GetParam().build(pdf);
    path = folder / "doc.pdf";
    ASSERT_TRUE(pdf.Write(path));
    // The fixture is what poppler reads, whatever the engine makes of it.
    ASSERT_NE(ToolOutput("pdftotext " + Quoted(path) + " -").find(kSparsePageText),
              std::string::npos);
  }
  TempFolder folder;
  TSparsePdf pdf;
  std::string path;
};

TEST_P(LoadFromFileLayouts, TheReaderGivesEveryPositionInFull) {
  TMappedFile mapped;
  ASSERT_TRUE(mapped.Open(path, TMapReading::Cached));
  TPDFXRefReader reader(mapped.Bytes());
  std::map<int64_t, int64_t> newest;
  std::vector<int64_t> sections;
  reader.OnXRefEntry = [&](int64_t number, int64_t offset, int64_t, char kind) {
    if (kind == 'n') newest.emplace(number, offset);
  };
  reader.OnXRefSection = [&](int64_t position) { sections.push_back(position); };
  const int64_t start = reader.FindStartXRef();
  EXPECT_GT(start, GetParam().startBeyond);
  ASSERT_TRUE(reader.ReadSection(start));
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sections.front(), start);
  for (int32_t number = 1; number <= 6; ++number)
    EXPECT_EQ(newest[number], pdf.At(std::to_string(number))) << "object " << number;
}

TEST_P(LoadFromFileLayouts, LoadsSavesAndReadsBackAsPopplerReadsIt) {
  TPDFFacade facade;
  ASSERT_EQ(facade.LoadFromFile(path), 1);
  EXPECT_EQ(facade.PageCount(), 1);

  TPDFDocument document;
  ASSERT_TRUE(document.LoadPDFMapped(path, TMapReading::Cached));
  EXPECT_NE(PageContent(document, 1).find(kSparsePageText), std::string::npos);
  for (int32_t number = 1; number <= 6; ++number) {
    const TPDFIndObj* object = document.FindIndObj(number, 0);
    ASSERT_NE(object, nullptr) << number;
    EXPECT_EQ(object->Offset, pdf.At(std::to_string(number))) << number;
  }

  // Saved as a sparse file again: the image's zeros stay a hole.
  const std::string saved = folder / "saved.pdf";
  TSparseOutput out(saved);
  ASSERT_TRUE(document.WritePDF(out));
  ASSERT_TRUE(out.Close());
  EXPECT_GT(FileSizeOf(saved), pdf.At("5") + int64_t{65536} * 32769);
  EXPECT_NE(ToolOutput("pdfinfo " + Quoted(saved)).find("\nPages:           1\n"),
            std::string::npos);
  EXPECT_NE(ToolOutput("pdftotext " + Quoted(saved) + " -").find(kSparsePageText),
            std::string::npos);
  const std::string images = ToolOutput("pdfimages -list " + Quoted(saved));
  EXPECT_NE(images.find(" 65536 "), std::string::npos) << images;

  // Every entry of the written table points at its object's header.
  const std::string tail = ReadAt(saved, FileSizeOf(saved) - 40, 40);
  const size_t keyword = tail.rfind("startxref\n");
  ASSERT_NE(keyword, std::string::npos);
  const int64_t xref = std::stoll(tail.substr(keyword + 10));
  const std::string table = ReadAt(saved, xref, 4096);
  ASSERT_EQ(table.substr(0, 5), "xref\n");
  const size_t entries = table.find('\n', 5) + 1;
  int32_t inUse = 0;
  for (int32_t number = 0; entries + 20 * (number + 1) <= table.size(); ++number) {
    const std::string entry = table.substr(entries + 20 * static_cast<size_t>(number), 20);
    if (entry.substr(0, 7) == "trailer") break;
    if (entry[17] != 'n') continue;
    ++inUse;
    const std::string header = std::to_string(number) + " 0 obj";
    EXPECT_EQ(ReadAt(saved, std::stoll(entry.substr(0, 10)), header.size()), header) << entry;
  }
  EXPECT_GE(inUse, 6);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoadFromFileLayouts, testing::ValuesIn(kLayoutCases),
                         CaseName<TLayoutCase>);

// A save whose objects would lie beyond the ten digits of a table entry
// stops there and says so; the document itself loads.
TEST(LoadFromFile, ASaveBeyondTheTablesLastPositionFailsNamingIt) {
  TempFolder folder;
  TSparsePdf pdf;
  SparseOnePageDocument(pdf, MaxTableOffset / 65536 + 1);
  pdf.XRefStream(7, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 5, "/Size 8 /Root 1 0 R").StartXRef("xrefstm");
  const std::string path = folder / "doc.pdf";
  ASSERT_TRUE(pdf.Write(path));
  ASSERT_GT(pdf.At("4"), MaxTableOffset);

  TPDFDocument document;
  ASSERT_TRUE(document.LoadPDFMapped(path, TMapReading::Cached));
  EXPECT_EQ(document.GetPageCount(), 1);
  // Nothing is kept of what is written: only how far it goes.
  TDiscard out;
  EXPECT_FALSE(document.WritePDF(out));
  EXPECT_EQ(document.SaveFailure,
            "the document would be larger than 9999999999 bytes, the last position a "
            "cross-reference table can give");
}

// A grey image of 1200 x 1000 bytes of noise: data a stream of a loaded file
// keeps in the file.
std::string NoiseImage() {
  std::string pixels(1200 * 1000, '\0');
  uint32_t state = 12345;
  for (char& pixel : pixels) {
    state = state * 1103515245 + 12345;
    pixel = static_cast<char>(state >> 23);
  }
  return pixels;
}

std::string DocumentDrawing(const std::string& pixels) {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  "/Resources << /XObject << /Im1 5 0 R >> >> >>",
                  "<< /Length 34 >>\nstream\nq 120 0 0 100 72 500 cm /Im1 Do Q\nendstream",
                  "<< /Type /XObject /Subtype /Image /Width 1200 /Height 1000 /ColorSpace "
                  "/DeviceGray /BitsPerComponent 8 /Length " +
                      std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream"});
}

// A large stream of a loaded file stays there (a stream read from memory
// holds its data), is enciphered or deciphered as it is written, and can be
// written again after the save took the file's place, as qpdf reads it.
TEST(LoadFromFile, LargeStreamsStayInTheFileUntilTheyAreWritten) {
  const std::string pixels = NoiseImage();
  {
    TempFolder folder;
    WriteTextFile(folder / "doc.pdf", DocumentDrawing(pixels));
    TPDFDocument mapped;
    ASSERT_TRUE(mapped.LoadPDFMapped(folder / "doc.pdf", TMapReading::Cached));
    const auto* image = dynamic_cast<TPDFStream*>(mapped.FindIndObj(5, 0)->GetPDFObject());
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->FileData(), nullptr);
    const std::unique_ptr<TPDFDocument> read = LoadDocument(folder / "doc.pdf");
    ASSERT_NE(read, nullptr);
    const auto* copy = dynamic_cast<TPDFStream*>(read->FindIndObj(5, 0)->GetPDFObject());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FileData(), nullptr);
    EXPECT_TRUE(copy->RawData() == pixels);
  }
  struct TCase {
    const char* Name;
    const char* QpdfEncryption;  // how the file is protected first; "" for not
    std::function<void(TPDFFacade&)> Change;
    const char* ReadPassword;  // for qpdf afterwards
  };
  const TCase cases[] = {
      {"plain", "", [](TPDFFacade&) {}, ""},
      {"encrypted on the way", "",
       [](TPDFFacade& pdf) {
         ASSERT_EQ(
             pdf.Encrypt("owner", "user", kPDFStrength128, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)),
             1);
       },
       "user"},
      {"made plain", "--encrypt user owner 128 --use-aes=n --",
       [](TPDFFacade& pdf) {
         ASSERT_EQ(pdf.SetPassword("user"), kPDFPasswordUser);
         ASSERT_EQ(pdf.Unencrypt(), 1);
       },
       ""},
      {"protected again", "--encrypt user owner 40 --",
       [](TPDFFacade& pdf) {
         ASSERT_EQ(pdf.SetPassword("owner"), kPDFPasswordOwner);
         ASSERT_EQ(pdf.Unencrypt(), 1);
         ASSERT_EQ(
             pdf.Encrypt("o2", "u2", kPDFStrength128, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
       },
       "u2"},
  };
  for (const TCase& row : cases) {
    TempFolder folder;
    const std::string path = folder / "doc.pdf";
    WriteTextFile(folder / "plain.pdf", DocumentDrawing(pixels));
    if (*row.QpdfEncryption != '\0') {
      ToolOutput("qpdf --allow-weak-crypto --compress-streams=n " +
                 std::string(row.QpdfEncryption) + " " + Quoted(folder / "plain.pdf") + " " +
                 Quoted(path));
    } else {
      std::filesystem::rename(folder / "plain.pdf", path);
    }
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(path), 1) << row.Name;
    row.Change(pdf);
    // Twice over itself: the second save reads what the first one left
    // behind the name's old file.
    for (int save = 1; save <= 2; ++save) {
      ASSERT_EQ(pdf.SaveToFile(path), 1) << row.Name << " " << save << ": " << pdf.LastErrorText();
      const std::string password = "--password=" + std::string(row.ReadPassword) + " ";
      EXPECT_TRUE(ToolOutput("/usr/bin/python3 -c 'import pikepdf, sys; document = pikepdf.open("
                             "sys.argv[1], password=sys.argv[2]); sys.stdout.buffer.write(document."
                             "pages[0].Resources.XObject.Im1.read_bytes())' " +
                             Quoted(path) + " " + Quoted(row.ReadPassword)) == pixels)
          << row.Name << " " << save;
      EXPECT_EQ(RunCommand("qpdf --check " + password + Quoted(path)).Status, 0) << row.Name;
    }
  }
}

// What another program does to the file between the load and the save: the
// save is refused and nothing is written in the target's place; the file
// itself is left as that program made it.
TEST(LoadFromFile, AFileChangedAfterTheLoadIsNotSavedOver) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& path)> Change;
  };
  const TCase cases[] = {
      {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 4096), 0); }},
      {"cut to nothing",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
      {"written in place",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "%", 1, 20), 1);
         ::close(fd);
       }},
      {"grown",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "%%\n", 3), 3);
         ::close(fd);
       }},
      // As `rsync --inplace -t` leaves it: only the change time tells.
      {"written in place, times set back",
       [](const std::string& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         ASSERT_TRUE(FileClockPassed(path));
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "%", 1, 20), 1);
         ::close(fd);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      // Another program's safe save: its new file renamed over the name.
      {"saved over by another program",
       [](const std::string& path) {
         const std::string bytes = ReadTextFile(path);
         WriteTextFile(path + ".new", bytes.substr(0, 20) + "%" + bytes.substr(21));
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const TCase& row : cases) {
    TempFolder folder;
    const std::string path = folder / "doc.pdf";
    // Several pages of file, so that cutting it leaves mapped pages without
    // bytes behind them; the content of page 2, which the load does not read,
    // runs across them.
    WriteTextFile(
        path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Count 2 /Kids [3 0 R 5 0 R] >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       "/Contents 4 0 R >>",
                       "<< /Length 9 >>\nstream\n0 0 m 1 1 l\nendstream",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       "/Contents 6 0 R >>",
                       "<< /Length 20000 >>\nstream\n" + std::string(20000, '%') + "\nendstream"}));
    // An older time, so that any write gives the file a new one.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    TPDFFacade facade;
    ASSERT_EQ(facade.LoadFromFile(path), 1) << row.Name;
    row.Change(path);
    // As kavu does next: every page's content is read, from the mapping.
    EXPECT_EQ(facade.CompressContent(), 1) << row.Name;
    const std::string changed = ReadTextFile(path);
    EXPECT_EQ(facade.SaveToFile(path), 0) << row.Name;
    EXPECT_EQ(facade.LastErrorText(),
              "the document was changed by another program while it was read")
        << row.Name;
    EXPECT_TRUE(ReadTextFile(path) == changed) << row.Name;
    std::vector<std::string> left;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path()))
      left.push_back(file.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"doc.pdf"}) << row.Name;
  }
}

}  // namespace
