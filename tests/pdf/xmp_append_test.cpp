// Appending to documents with XMP metadata, as kavu appends (its Info values,
// one new JPEG page, the password when one is set): pikepdf reads the saved
// file and compares every Info entry with its XMP counterpart through its
// own mapping, tells the PDF/A claim left, and qpdf, poppler and mupdf must
// accept the file. Fixtures are written by pikepdf and ghostscript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/platform/TestSupport.h"

namespace {

std::string Script() {
  return "/usr/bin/python3 " +
         Quoted(std::string(std::getenv("MERVANE_TEST_DATA")) + "/xmp_fixtures.py");
}

// The key=value lines of the checker, and its mismatch lines in order.
struct TCheck {
  std::map<std::string, std::string> Values;
  std::vector<std::string> Mismatches;
};

TCheck Checked(const std::string& pdf, const std::string& password) {
  TCheck check;
  std::istringstream lines(ToolOutput(Script() + " check " + Quoted(pdf) + " " + Quoted(password)));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    if (key == "mismatch") {
      check.Mismatches.push_back(line);
    } else {
      check.Values[key] = line.substr(equals + 1);
    }
  }
  return check;
}

// The document of that kind and the JPEG page for it, made in the folder.
std::pair<std::string, std::string> MadeFixture(const TempFolder& folder, const std::string& kind,
                                                const std::string& imageMode) {
  const std::string document = folder / "document.pdf";
  const std::string jpeg = folder / "page.jpg";
  ToolOutput(Script() + " make " + Quoted(document) + " " + kind);
  ToolOutput(Script() + " image " + Quoted(jpeg) + " " + imageMode);
  return {document, jpeg};
}

// What kavu gives every document it saves.
const std::pair<int32_t, const char*> kKavuInformation[] = {{kPDFInfoAuthor, "Tandrel Ltd"},
                                                            {kPDFInfoTitle, "Quillory Document"},
                                                            {kPDFInfoSubject, ""},
                                                            {kPDFInfoKeywords, ""},
                                                            {kPDFInfoCreator, "Tandrel Ltd"},
                                                            {kPDFInfoProducer, "Tandrel Ltd"}};

// Appends one page with the JPEG as kavu does; the result of the save.
int32_t AppendAsKavu(TPDFFacade& pdf, const std::string& document, const std::string& jpeg,
                     const std::string& password) {
  if (pdf.LoadFromFile(document) != 1) return -1;
  const int32_t before = pdf.PageCount();
  for (const auto& [key, value] : kKavuInformation)
    if (pdf.SetInformation(key, value) != 1) return -1;
  pdf.SetOrigin(kPDFOriginTopLeft);
  if (pdf.NewPages(1) != before + 1 || pdf.SelectPage(before + 1) != 1) return -1;
  pdf.SetMeasurementUnits(kPDFUnitInches);
  if (pdf.SetPageDimensions(1, 2.0 / 3) != 1 || pdf.AddImageFromFile(jpeg, 0) == 0) return -1;
  if (pdf.FitImage(0, 0, pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth),
                   pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), kPDFAlignCentre, kPDFAlignMiddle,
                   kPDFRotateNone) != 1)
    return -1;
  pdf.CompressContent();
  if (!password.empty() && pdf.Encrypt(password, password, kPDFStrength128,
                                       pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)) != 1)
    return -1;
  return pdf.SaveToFileChecked(document, before + 1, before + 1);
}

struct TXmpCase {
  std::string name;
  std::string fixture;   // a kind of xmp_fixtures.py make
  std::string image;     // RGB or L
  std::string password;  // the document is saved encrypted with it
  std::string claim;     // pikepdf's pdfa_status after the append
  // Properties the append must keep, as the checker names them.
  std::map<std::string, std::string> kept;
};

const TXmpCase kSavedCases[] = {
    {"AllFieldsRgbIntentRgbImage",
     "all_rgb_intent",
     "RGB",
     "",
     "2B",
     {{"xmpMM:DocumentID", "uuid:kept-as-it-was"}, {"dc:title", "Quillory Document"}}},
    {"SomeFieldsMissingRgbIntent", "some_rgb_intent", "RGB", "", "1B", {}},
    {"AttributePropertiesOtherPrefixesCompressed",
     "attributes_compressed",
     "RGB",
     "",
     "3B",
     {{"dc:rights", "Kept"}, {"pdf:Producer", "Tandrel Ltd"}}},
    {"GhostscriptPdfa2bRgbImage", "gs_pdfa2b", "RGB", "", "2B", {}},
    {"GreyImageWithRgbIntentKeepsClaim", "all_rgb_intent", "L", "", "2B", {}},
    {"SavedEncryptedDropsClaim",
     "all_rgb_intent",
     "RGB",
     "secret",
     "",
     {{"xmpMM:DocumentID", "uuid:kept-as-it-was"}}},
    {"RgbImageWithoutIntentDropsClaim",
     "all_no_intent",
     "RGB",
     "",
     "",
     {{"xmpMM:DocumentID", "uuid:kept-as-it-was"}}},
    {"RgbImageWithGreyIntentDropsClaim", "all_gray_intent", "RGB", "", "", {}},
    {"GreyImageWithoutIntentDropsClaim", "all_no_intent", "L", "", "", {}},
};

class XmpAppend : public testing::TestWithParam<TXmpCase> {};

TEST_P(XmpAppend, InfoAndXmpAgreeAndTheClaimHoldsOnlyWhereTrue) {
  const TXmpCase& row = GetParam();
  TempFolder folder;
  const auto [document, jpeg] = MadeFixture(folder, row.fixture, row.image);
  ASSERT_EQ(Checked(document, "").Values["pdfa"].empty(), false) << "the fixture claims PDF/A";

  TPDFFacade pdf;
  ASSERT_EQ(AppendAsKavu(pdf, document, jpeg, row.password), 1) << pdf.LastErrorText();

  const TCheck check = Checked(document, row.password);
  EXPECT_TRUE(check.Mismatches.empty()) << testing::PrintToString(check.Mismatches);
  EXPECT_EQ(check.Values.at("pdfa"), row.claim);
  EXPECT_EQ(check.Values.at("filter"), "none");
  EXPECT_EQ(check.Values.at("type"), "/Metadata");
  EXPECT_EQ(check.Values.at("subtype"), "/XML");
  EXPECT_EQ(check.Values.at("wrapper"), "1");
  EXPECT_EQ(check.Values.at("pages"), "2");
  for (const auto& [key, value] : row.kept) EXPECT_EQ(check.Values.at(key), value) << key;

  const std::string passwordOption =
      row.password.empty() ? "" : " --password=" + Quoted(row.password);
  EXPECT_EQ(RunCommand("qpdf --check" + passwordOption + " " + Quoted(document)).Status, 0);
  const std::string popplerPassword = row.password.empty() ? "" : " -upw " + Quoted(row.password);
  EXPECT_EQ(RunCommand("pdftoppm -r 20 -f 2 -l 2" + popplerPassword + " " + Quoted(document) + " " +
                       Quoted(folder / "page"))
                .Status,
            0);
  const std::string mupdfPassword = row.password.empty() ? "" : " -p " + Quoted(row.password);
  EXPECT_EQ(RunCommand("mutool draw -q -r 20 -o /dev/null" + mupdfPassword + " " + Quoted(document))
                .Status,
            0);
}

INSTANTIATE_TEST_SUITE_P(Documents, XmpAppend, testing::ValuesIn(kSavedCases), CaseName<TXmpCase>);

// Metadata that cannot be read: a claim in it cannot be taken back, so the
// document is not appended to and stays byte for byte; one without a claim
// stays as it is while the pages are appended.
struct TUnreadCase {
  std::string name;
  std::string fixture;
  bool saved;
};

const TUnreadCase kUnreadCases[] = {
    {"BrokenXmlClaimingRefused", "broken_claiming", false},
    {"DoctypeClaimingRefused", "doctype_claiming", false},
    {"BrokenXmlWithoutClaimLeftAsItIs", "broken_plain", true},
};

class XmpUnread : public testing::TestWithParam<TUnreadCase> {};

TEST_P(XmpUnread, AClaimThatCannotBeTakenBackIsNeverSaved) {
  const TUnreadCase& row = GetParam();
  TempFolder folder;
  const auto [document, jpeg] = MadeFixture(folder, row.fixture, "RGB");
  const std::string before = ReadTextFile(document);
  const std::string packet = ToolOutput(Script() + " packet " + Quoted(document));

  TPDFFacade pdf;
  const int32_t saved = AppendAsKavu(pdf, document, jpeg, "");
  if (!row.saved) {
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(pdf.LastErrorFromReading());
    EXPECT_NE(pdf.LastErrorText().find("XMP metadata"), std::string::npos) << pdf.LastErrorText();
    EXPECT_TRUE(ReadTextFile(document) == before);
    return;
  }
  ASSERT_EQ(saved, 1) << pdf.LastErrorText();
  EXPECT_TRUE(ToolOutput(Script() + " packet " + Quoted(document)) == packet);
  EXPECT_EQ(RunCommand("qpdf --check " + Quoted(document)).Status, 0);
}

INSTANTIATE_TEST_SUITE_P(Documents, XmpUnread, testing::ValuesIn(kUnreadCases),
                         CaseName<TUnreadCase>);

}  // namespace
