// Objects of PDF files that other programs wrote (ghostscript, pdftocairo,
// img2pdf): every object parses into the tree that qpdf and mutool read from
// the same file, and every stream's stored and decoded bytes are the ones
// qpdf gives.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "../platform/TestSupport.h"
#include "pdf/uPDFStructure.h"
#include "structure_support.h"

using structure_test::CommandOutput;
using structure_test::ReadObject;
using structure_test::SameTree;

namespace {

// A page of text with parentheses and a backslash, a line and a filled square.
const char kPostScript[] =
    "/Helvetica findfont 12 scalefont setfont 72 720 moveto (Hello \\(world\\) \\\\ test) show "
    "100 100 moveto 200 200 lineto stroke 300 300 50 50 rectfill showpage";

class StructureFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each command reads the file the one before it wrote (cairo.pdf from gs.pdf, img2pdf.pdf from
    // rgb.png), so their order must stay. The folder stays on the heap from here until
    // TearDownTestSuite, across every test of the suite.
    folder_ = new TempFolder();
    const std::string gs = *folder_ / "gs.pdf";
    CommandOutput("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + gs + " -c '" +
                  kPostScript + "'");
    CommandOutput("pdftocairo -pdf " + gs + " " + (*folder_ / "cairo.pdf"));
    CommandOutput("convert -size 64x48 gradient:red-blue png24:" + (*folder_ / "rgb.png"));
    CommandOutput("img2pdf " + (*folder_ / "rgb.png") + " -o " + (*folder_ / "img2pdf.pdf"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Usable only while folder_ is set, between SetUpTestSuite and TearDownTestSuite.
  static std::string File(const std::string& name) { return *folder_ / name; }

  // The numbers of the file's objects that are not in object streams.
  static std::vector<int> ObjectNumbers(const std::string& path) {
    const std::string xref = CommandOutput("qpdf --show-xref " + path);
    std::vector<int> numbers;
    // Only entries of generation 0 that qpdf lists as uncompressed match, so objects inside object
    // streams and objects of other generations are left out.
    const std::regex line(R"((\d+)/0: uncompressed)");
    for (std::sregex_iterator it(xref.begin(), xref.end(), line), end; it != end; ++it)
      numbers.push_back(std::stoi((*it)[1]));
    return numbers;
  }

  static TempFolder* folder_;
};

TempFolder* StructureFiles::folder_ = nullptr;

// The first object of an outside tool's listing of one object.
TPDFObject* ParseListing(TPDFStructure& arena, std::string listing) {
  // Drops a leading "n g obj" header when there is one. For a qpdf stream listing, which starts
  // with "Object is stream.", everything before the dictionary's "<<" goes as well, and with no
  // "<<" at all the text becomes empty. ParseObject then reads the first object of what is left.
  const size_t header = listing.find(" obj");
  if (header != std::string::npos) listing.erase(0, header + 4);
  if (listing.rfind("Object is stream.", 0) == 0) listing.erase(0, listing.find("<<"));
  return arena.ParseObject(listing);
}

TEST_F(StructureFiles, EveryObjectReadsAsQpdfAndMutoolReadIt) {
  for (const char* name : {"gs.pdf", "cairo.pdf", "img2pdf.pdf"}) {
    const std::string path = File(name);
    const std::string file = ReadTextFile(path);
    const std::vector<int> numbers = ObjectNumbers(path);
    // At least five numbers per file, so the loop below cannot pass by finding nothing.
    ASSERT_GE(numbers.size(), 5u) << name;
    int streams = 0;
    for (int number : numbers) {
      SCOPED_TRACE(std::string(name) + " object " + std::to_string(number));
      // A fresh arena for this object, and one for each tool below, keeps every parse apart.
      TPDFStructure arena;
      TPDFObject* mine = ReadObject(arena, file, number);
      ASSERT_NE(mine, nullptr);
      auto* stream = dynamic_cast<TPDFStream*>(mine);
      // A stream is compared by its dictionary alone, since that is what the listings parse to.
      // Its bytes are checked against qpdf further down.
      const TPDFObject* top = stream != nullptr ? stream->Dictionary : mine;

      const std::string object = std::to_string(number);
      TPDFStructure qpdfArena;
      TPDFStructure mutoolArena;
      const TPDFObject* qpdf =
          ParseListing(qpdfArena, CommandOutput("qpdf --show-object=" + object + " " + path));
      const TPDFObject* mutool =
          ParseListing(mutoolArena, CommandOutput("mutool show " + path + " " + object));
      std::string why;
      const structure_test::TCompare loose{false, false};
      EXPECT_TRUE(SameTree(top, qpdf, loose, why)) << "qpdf: " << why;
      EXPECT_TRUE(SameTree(top, mutool, loose, why)) << "mutool: " << why;

      if (stream == nullptr) continue;
      ++streams;
      const std::string show = "qpdf --show-object=" + object + " " + path;
      // The stored bytes must equal qpdf's raw data, and the decoded bytes must equal its filtered
      // data. Any filter a producer used must therefore decode as qpdf decodes it.
      EXPECT_EQ(stream->RawData(), CommandOutput(show + " --raw-stream-data"));
      EXPECT_EQ(stream->DecodedData(), CommandOutput(show + " --filtered-stream-data"));
    }
    // Every file must hold at least one stream.
    EXPECT_GE(streams, 1) << name;
  }
}

TEST_F(StructureFiles, GhostscriptPageAndItsContent) {
  const std::string file = ReadTextFile(File("gs.pdf"));
  TPDFStructure arena;
  // gs writes the page after its content stream and that stream's length.
  const std::string pages = CommandOutput("qpdf --show-pages " + File("gs.pdf"));
  std::smatch match;
  // qpdf's page listing gives the first page's object number in the form "page 1: N 0 R".
  ASSERT_TRUE(std::regex_search(pages, match, std::regex(R"(page 1: (\d+) 0 R)")));
  auto* page = dynamic_cast<TPDFDictionary*>(ReadObject(arena, file, std::stoi(match[1])));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->TypeName(), "Page");
  auto* box = dynamic_cast<TPDFArray*>(page->Get("MediaBox", false));
  ASSERT_NE(box, nullptr);
  // WriteText puts a space inside each bracket and between the items.
  EXPECT_EQ(box->WriteText(), "[ 0 0 595 842 ]");
  auto* resources = dynamic_cast<TPDFDictionary*>(page->Get("Resources", false));
  ASSERT_NE(resources, nullptr);
  EXPECT_TRUE(dynamic_cast<TPDFArray*>(resources->Get("ProcSet", false))->ContainsText("/Text"));

  auto* contents = dynamic_cast<TPDFIndRef*>(page->Get("Contents", false));
  ASSERT_NE(contents, nullptr);
  auto* stream = dynamic_cast<TPDFStream*>(ReadObject(arena, file, contents->ObjectNumber));
  ASSERT_NE(stream, nullptr);
  // Its /Length is a reference to another object.
  EXPECT_NE(dynamic_cast<TPDFIndRef*>(stream->Dictionary->Get("Length", false)), nullptr);
  const std::string content = stream->DecodedData();
  // The PostScript's escaped parentheses and backslash reach the content stream escaped the same
  // way, inside one literal string.
  EXPECT_NE(content.find("(Hello \\(world\\) \\\\ test)"), std::string::npos) << content;
}

TEST_F(StructureFiles, Img2pdfImageUndoesItsPngPredictor) {
  const std::string path = File("img2pdf.pdf");
  const std::string file = ReadTextFile(path);
  for (int number : ObjectNumbers(path)) {
    TPDFStructure arena;
    auto* stream = dynamic_cast<TPDFStream*>(ReadObject(arena, file, number));
    // Only image streams are checked; any other object is passed over.
    if (stream == nullptr || stream->Dictionary->GetText("Subtype") != "Image") continue;
    const TPDFDictionary* image = stream->Dictionary;
    EXPECT_EQ(image->GetInteger("Width", 0), 64);
    EXPECT_EQ(image->GetInteger("Height", 0), 48);
    auto* parms = dynamic_cast<TPDFDictionary*>(image->Get("DecodeParms", true));
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(parms->GetInteger("Predictor", 0), 15);
    EXPECT_EQ(parms->GetInteger("Columns", 0), 64);
    EXPECT_EQ(parms->GetInteger("Colors", 0), 3);
    const std::string pixels = stream->DecodedData();
    // 64 x 48 pixels of three bytes each, 9216 in all. The PNG predictor's type byte at the start
    // of each row is gone after decoding.
    ASSERT_EQ(pixels.size(), 64u * 48 * 3);
    // The gradient runs from red at the top to blue at the bottom.
    EXPECT_EQ(static_cast<unsigned char>(pixels[0]), 255);
    EXPECT_EQ(static_cast<unsigned char>(pixels[pixels.size() - 1]), 255);
    EXPECT_EQ(static_cast<unsigned char>(pixels[pixels.size() - 3]), 0);
    // The first image found ends the test; getting through the loop without one fails it.
    return;
  }
  FAIL() << "no image object";
}

}  // namespace
