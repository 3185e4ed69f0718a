// Saving documents loaded from files that other programs wrote: untouched
// objects are copied as they stand, members of object streams become plain
// objects, and pages appended with images pass qpdf, pdfinfo and pdfimages.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPainter.h"
#include "pdf/uPDFStructure.h"
#include "tests/imaging/writers_test_support.h"
#include "tests/platform/TestSupport.h"

namespace {

using writers_test::RunTool;

// A three-page file of our own, rewritten by qpdf with the given options.
std::string RewrittenByQpdf(const TempFolder& folder, const std::string& options) {
  // Builds its own three-page source with the native writer, so that the files these tests load
  // were written by qpdf with the options that each test needs.
  TPDFDocument document;
  document.NewBlankDocument();
  // The blank document's page and the two inserted here make up the three pages that pdfinfo is
  // later expected to report.
  document.PageTree->InsertPages(2, 2, 300, 400);
  // Every page draws something: qpdf writes an empty stream as zero bytes
  // under /FlateDecode, which ghostscript refuses.
  for (int32_t page = 1; page <= 3; ++page) {
    document.PageTree->SelectPage(page);
    // Each page gets its own stroke and is flushed inside the loop, while that page is still
    // selected.
    document.PageTree->Painter->AddOperator("0 0 m 10 10 l S");
    document.PageTree->FlushContent();
  }
  // The saved title is what ObjectStreamMembersBecomePlainObjects reads back through pdfinfo,
  // after the Info dictionary has gone through an object stream.
  document.SetInfoValue("Title", "Three pages");
  const std::string ours = folder / "ours.pdf";
  EXPECT_TRUE(document.SavePDFFile(ours));
  const std::string theirs = folder / "theirs.pdf";
  // qpdf exits with 3 for warnings, which would show in the check below.
  RunTool("qpdf " + options + " '" + ours + "' '" + theirs + "'");
  return theirs;
}

// The stream closes when this returns, yet the tests below still call GetSourceText and save
// objects that were never parsed, so the document must already hold what they need.
bool Load(TPDFDocument& document, const std::string& path) {
  TFileStream stream(path, TFileMode::OpenRead);
  return document.LoadPDF(stream);
}

// Both conditions are checked because qpdf can print its success line and still list warnings.
void ExpectCleanCheck(const std::string& path) {
  const std::string check = RunTool("qpdf --check '" + path + "'");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
}

TEST(SaveLoadedFile, UntouchedObjectsKeepTheirBytes) {
  TempFolder folder;
  // QDF form with object streams disabled gives plain objects with qpdf's "%%" comment lines
  // between them, which the comment count below depends on.
  const std::string qdf = RewrittenByQpdf(folder, "--qdf --object-streams=disable");
  TPDFDocument document;
  ASSERT_TRUE(Load(document, qdf));
  const std::string saved = folder / "saved.pdf";
  ASSERT_TRUE(document.SavePDFFile(saved));
  ExpectCleanCheck(saved);
  const std::string copy = ReadTextFile(saved);
  // What nothing reached is copied with all its bytes, qpdf's comment lines
  // between objects included.
  size_t untouched = 0;
  size_t comments = 0;
  for (const auto& entry : document.IndObjs) {
    // Parsed objects may be written anew, so only objects nothing reached must appear verbatim.
    if (entry->Parsed) continue;
    const std::string source = entry->GetSourceText();
    EXPECT_NE(copy.find(source), std::string::npos) << entry->ObjNum;
    if (source.find("\n%% ") != std::string::npos) ++comments;
    ++untouched;
  }
  // These lower bounds keep the loop from passing with nothing checked if the load parsed every
  // object.
  EXPECT_GT(untouched, 3u);
  EXPECT_GT(comments, 0u);
  EXPECT_TRUE(std::regex_search(RunTool("pdfinfo '" + saved + "'"), std::regex("Pages: +3\n")));
}

TEST(SaveLoadedFile, ObjectStreamMembersBecomePlainObjects) {
  TempFolder folder;
  const std::string packed = RewrittenByQpdf(folder, "--object-streams=generate");
  // Without an /ObjStm there would be no compressed members, and the loop below would check
  // nothing.
  ASSERT_NE(ReadTextFile(packed).find("/ObjStm"), std::string::npos);
  TPDFDocument document;
  ASSERT_TRUE(Load(document, packed));
  const std::string saved = folder / "saved.pdf";
  ASSERT_TRUE(document.SavePDFFile(saved));
  ExpectCleanCheck(saved);
  const std::string copy = ReadTextFile(saved);
  for (const auto& entry : document.IndObjs) {
    // Each member of an object stream must now stand alone as "N 0 obj" in the saved file.
    if (!entry->Compressed) continue;
    EXPECT_NE(copy.find("\n" + std::to_string(entry->ObjNum) + " 0 obj\n"), std::string::npos)
        << entry->ObjNum;
  }
  EXPECT_TRUE(
      std::regex_search(RunTool("pdfinfo '" + saved + "'"), std::regex("Title: +Three pages\\n")));
}

TEST(SaveLoadedFile, AppendedJpegPageReadsBack) {
  TempFolder folder;
  const std::string packed = RewrittenByQpdf(folder, "--object-streams=generate");
  writers_test::WriteFile(folder / "page.ppm", [] {
    // 40 by 30 pixels of 3 bytes each (the first byte wraps every 256 pixels) give the 40 by 30
    // rgb image that pdfimages lists below.
    std::string ppm = "P6\n40 30\n255\n";
    for (int i = 0; i < 40 * 30; ++i) ppm += std::string{static_cast<char>(i), 'x', 'y'};
    return std::vector<uint8_t>(ppm.begin(), ppm.end());
  }());
  RunTool("cjpeg -outfile '" + (folder / "page.jpg") + "' '" + (folder / "page.ppm") + "'");

  TPDFDocument document;
  ASSERT_TRUE(Load(document, packed));
  TPDFPageTree& tree = *document.PageTree;
  // With three loaded pages, position PageCount()+1 is 4, and the new page becomes the current
  // one, so the image goes there.
  tree.InsertPages(tree.PageCount() + 1, 1, 400, 300);
  EXPECT_EQ(tree.CurrentPage, 4);
  TFileStream jpeg(folder / "page.jpg", TFileMode::OpenRead);
  TPDFImage* image = document.AddImage(jpeg, 1, 0);
  ASSERT_NE(image, nullptr);
  PlaceImage(tree, *image, 1.0, 0, 0, 300, 400, 300, 1, 1, 0);
  document.CompressAllContent();
  const std::string saved = folder / "appended.pdf";
  ASSERT_TRUE(document.SavePDFFile(saved));
  ExpectCleanCheck(saved);
  // -dPDFSTOPONERROR makes ghostscript stop on the first error, so every page, including the
  // appended one, must interpret.
  RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -dPDFSTOPONERROR '" + saved + "'");
  EXPECT_TRUE(std::regex_search(RunTool("pdfinfo '" + saved + "'"), std::regex("Pages: +4\\n")));
  const std::string list = RunTool("pdfimages -list '" + saved + "'");
  // Page 4, image 0, 40 by 30, rgb, 8 bits, jpeg: the file went in as DCT data and was not
  // decoded.
  EXPECT_NE(list.find("   4     0 image      40    30  rgb     3   8  jpeg"), std::string::npos)
      << list;
  RunTool("pdfimages -j -f 4 '" + saved + "' '" + (folder / "out") + "'");
  // A byte-for-byte match shows that the JPEG stream was carried unchanged.
  EXPECT_EQ(ReadTextFile(folder / "out-000.jpg"), ReadTextFile(folder / "page.jpg"));
}

}  // namespace
