// kavu appending to documents with XMP metadata, as a user runs it: the
// metadata follows the Info dictionary that kavu writes (pikepdf compares the
// two through its own mapping), and a document whose metadata claims PDF/A
// but cannot be read is left as it was, with the page files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/platform/TestSupport.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::KavuSandbox;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::ToolOutput;

std::string Script() {
  return "/usr/bin/python3 " +
         Quoted(std::string(std::getenv("MERVANE_TEST_DATA")) + "/../pdf/xmp_fixtures.py");
}

TEST(KavuPdfXmp, AppendingKeepsTheMetadataInLineWithTheInformation) {
  KavuSandbox box;
  const std::string pdf = box.Path("doc.pdf");
  ToolOutput(Script() + " make " + Quoted(pdf) + " all_rgb_intent");
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  const std::string check = ToolOutput(Script() + " check " + Quoted(pdf));
  EXPECT_EQ(check.find("mismatch="), std::string::npos) << check;
  EXPECT_NE(check.find("pdfa=2B\n"), std::string::npos) << check;
  EXPECT_NE(check.find("dc:title=Quillory Document\n"), std::string::npos) << check;
  EXPECT_NE(check.find("pages=2\n"), std::string::npos) << check;
}

TEST(KavuPdfXmp, UnreadableMetadataClaimingPdfaKeepsDocumentAndPages) {
  KavuSandbox box;
  const std::string pdf = box.Path("doc.pdf");
  ToolOutput(Script() + " make " + Quoted(pdf) + " broken_claiming");
  const std::string before = ReadWholeFile(pdf);
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "Cannot append to " + pdf +
                                   ": its XMP metadata names PDF/A conformance but cannot be "
                                   "read, so it could not be made to agree with the document "
                                   "information" +
                                   box.KeptNote(pdf));
  EXPECT_TRUE(ReadWholeFile(pdf) == before);
  EXPECT_EQ(box.CountKeptPages(pdf), 1);
}

}  // namespace
