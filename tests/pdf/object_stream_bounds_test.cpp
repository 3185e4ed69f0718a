// Appending to a document whose objects lie in more object streams than the
// document holds decoded at a time: streams dropped from what is held are
// read again when a member of theirs is needed, and the saved document must
// pass qpdf --check with every old page rendering as before, whatever the
// bounds.
#include <gtest/gtest.h>

#include <set>

#include "tests/pdf/load_fixtures.h"

namespace {

constexpr int32_t kPages = 250;

struct TBoundsCase {
  std::string name;
  size_t maxStreams;
  int64_t maxBytes;
};

class ObjectStreamBounds : public testing::TestWithParam<TBoundsCase> {
 public:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const TempFolder& f = *folder_;
    // Each page draws its own number and a bar of its own length, so that a
    // page dictionary read from the wrong member shows in the rendering.
    WriteTextFile(f / "pages.ps", "%!PS\n/Helvetica findfont 28 scalefont setfont\n1 1 " +
                                      std::to_string(kPages) +
                                      " {\n  /n exch def\n  72 720 moveto n 4 string cvs show\n"
                                      "  72 300 n 2 mul 40 rectfill\n  showpage\n} for\n");
    ToolOutput("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "pages.ps"));
    ToolOutput("qpdf --object-streams=generate " + Quoted(f / "gs.pdf") + " " +
               Quoted(f / "packed.pdf"));
    original_ = new std::vector<std::string>(RenderPages(f / "packed.pdf", f.Path()));
  }
  static void TearDownTestSuite() {
    delete original_;
    original_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

 protected:
  static TempFolder* folder_;
  static std::vector<std::string>* original_;
};

TempFolder* ObjectStreamBounds::folder_ = nullptr;
std::vector<std::string>* ObjectStreamBounds::original_ = nullptr;

TEST_P(ObjectStreamBounds, AppendedDocumentChecksAndRendersItsOldPagesAlike) {
  const TBoundsCase& c = GetParam();
  const TempFolder& f = *folder_;
  // The fixture shows the edge only when its members lie in several streams,
  // more than the bound lets the document hold.
  const std::string xref = ToolOutput("qpdf --show-xref " + Quoted(f / "packed.pdf"));
  std::set<std::string> streams;
  for (size_t at = xref.find("stream = "); at != std::string::npos;
       at = xref.find("stream = ", at + 1))
    streams.insert(xref.substr(at, xref.find(',', at) - at));
  ASSERT_GT(streams.size(), c.maxStreams);
  ASSERT_EQ(original_->size(), static_cast<size_t>(kPages));

  auto document = std::make_unique<TPDFDocument>();
  document->ObjectStreams.MaxStreams = c.maxStreams;
  document->ObjectStreams.MaxBytes = c.maxBytes;
  {
    TMemoryStream stream;
    stream.LoadFromFile(f / "packed.pdf");
    ASSERT_TRUE(document->LoadPDF(stream));
  }
  TPDFPageTree& tree = *document->PageTree;
  ASSERT_EQ(tree.PageCount(), kPages);
  tree.InsertPages(kPages + 1, 1, 300, 400);
  tree.Painter->AddOperator("0 0 m 100 100 l S");
  tree.FlushContent();
  document->CompressAllContent();
  const std::string saved = f / (c.name + ".pdf");
  const TPDFExpectedPages expected{kPages + 1, 0};
  ASSERT_TRUE(document->SavePDFFile(saved, &expected)) << document->SaveFailure;
  EXPECT_LE(document->ObjectStreams.Size(), c.maxStreams);

  const TCommandResult check = RunCommand("qpdf --check " + Quoted(saved));
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_EQ(ToolOutput("qpdf --show-npages " + Quoted(saved)), std::to_string(kPages + 1) + "\n");
  std::vector<std::string> copy = RenderPages(saved, f.Path());
  ASSERT_EQ(copy.size(), static_cast<size_t>(kPages + 1));
  copy.pop_back();
  EXPECT_TRUE(copy == *original_) << "an old page renders differently";
}

INSTANTIATE_TEST_SUITE_P(Bounds, ObjectStreamBounds,
                         testing::Values(TBoundsCase{"OneStream", 1, int64_t{32} << 20},
                                         TBoundsCase{"TwoStreams", 2, int64_t{32} << 20},
                                         // Only the stream read last is held.
                                         TBoundsCase{"NoBytes", 2, 0}),
                         CaseName<TBoundsCase>);

}  // namespace
