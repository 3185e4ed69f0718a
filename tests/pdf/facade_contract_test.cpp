// The façade on a new document: what it starts with, units and origins, page
// sizes and boxes, new pages, information keys, permission values, and the
// results and last-error codes of refused calls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pdf/uPDFFacade.h"
#include "tests/platform/TestSupport.h"

namespace {

// Points per millimetre: 72 points per 25.4 mm inch, about 2.8346.
constexpr double kMillimetre = 72 / 25.4;  // points

// A new façade already holds one page of 612 by 792 points, which is selected. The version,
// producer, creator and both dates are filled in, with no font, no text size and no encryption.
TEST(FacadeNew, HoldsOneBlankPageSelected) {
  TPDFFacade pdf;
  EXPECT_EQ(pdf.PageCount(), 1);
  EXPECT_EQ(pdf.SelectedPage(), 1);
  EXPECT_EQ(pdf.SelectedDocument(), 1);
  EXPECT_EQ(pdf.GetInformation(kPDFInfoVersion), "1.4");
  EXPECT_EQ(pdf.GetInformation(kPDFInfoProducer), "MervanePDF 1.0");
  EXPECT_EQ(pdf.GetInformation(kPDFInfoCreator), "MervanePDF 1.0");
  EXPECT_EQ(pdf.GetInformation(kPDFInfoCreationDate).substr(0, 2), "D:");
  EXPECT_EQ(pdf.GetInformation(kPDFInfoModDate).substr(0, 2), "D:");
  EXPECT_DOUBLE_EQ(pdf.PageWidth(), 612);
  EXPECT_DOUBLE_EQ(pdf.PageHeight(), 792);
  EXPECT_EQ(pdf.Encrypted(), kPDFNotEncrypted);
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(pdf.SelectedFont(), 0);
  EXPECT_EQ(pdf.GetTextSize(), 0);
}

// Only document 1 exists, and any other number returns 0.
TEST(FacadeNew, OnlyItsOwnDocumentCanBeSelected) {
  TPDFFacade pdf;
  EXPECT_EQ(pdf.SelectDocument(0), 0);
  EXPECT_EQ(pdf.SelectDocument(2), 0);
  EXPECT_EQ(pdf.SelectDocument(1), 1);
}

TEST(FacadePages, NewPagesComeAfterTheLastWithTheSelectedPagesSize) {
  TPDFFacade pdf;
  // The size set on the selected page carries to every page NewPages adds.
  ASSERT_EQ(pdf.SetPageSize("A5"), 1);
  // NewPages returns the new page count and leaves page 2, the first page it added, selected.
  EXPECT_EQ(pdf.NewPages(2), 3);
  EXPECT_EQ(pdf.SelectedPage(), 2);
  EXPECT_NEAR(pdf.PageWidth(), 148 * kMillimetre, 1e-9);
  EXPECT_NEAR(pdf.PageHeight(), 210 * kMillimetre, 1e-9);
  // Zero, negative and very large counts return 0 and add nothing, so the count stays at 3.
  EXPECT_EQ(pdf.NewPages(0), 0);
  EXPECT_EQ(pdf.NewPages(100000), 0);
  EXPECT_EQ(pdf.NewPages(-1), 0);
  EXPECT_EQ(pdf.PageCount(), 3);
}

TEST(FacadePages, ANumberBeyondTheLastPageKeepsTheSelection) {
  TPDFFacade pdf;
  ASSERT_EQ(pdf.NewPages(1), 2);
  ASSERT_EQ(pdf.SelectPage(1), 1);
  // A number past the last page, or 0, returns 0 and leaves the selection where it was.
  EXPECT_EQ(pdf.SelectPage(3), 0);
  EXPECT_EQ(pdf.SelectedPage(), 1);
  EXPECT_EQ(pdf.SelectPage(0), 0);
  EXPECT_EQ(pdf.SelectedPage(), 1);
  EXPECT_EQ(pdf.SelectPage(2), 1);
  EXPECT_EQ(pdf.SelectedPage(), 2);
}

// Width and height are given in unit. The points fields are what the same page reads after
// switching to points, so the conversion is checked in both directions.
struct DimensionCase {
  std::string name;
  int32_t unit;
  double width;
  double height;
  double widthPoints;
  double heightPoints;
};

void PrintTo(const DimensionCase& row, std::ostream* os) { *os << row.name; }

class FacadeDimensions : public testing::TestWithParam<DimensionCase> {};

TEST_P(FacadeDimensions, AreGivenAndReadInTheDocumentsUnit) {
  const DimensionCase& row = GetParam();
  TPDFFacade pdf;
  // The unit changes only how sizes are given and read. Switching back to points below shows the
  // stored page size.
  EXPECT_EQ(pdf.SetMeasurementUnits(row.unit), 1);
  EXPECT_EQ(pdf.SetPageDimensions(row.width, row.height), 1);
  EXPECT_NEAR(pdf.PageWidth(), row.width, 1e-9);
  EXPECT_NEAR(pdf.PageHeight(), row.height, 1e-9);
  pdf.SetMeasurementUnits(kPDFUnitPoints);
  EXPECT_NEAR(pdf.PageWidth(), row.widthPoints, 1e-9);
  EXPECT_NEAR(pdf.PageHeight(), row.heightPoints, 1e-9);
}

// 8.5 by 11 inches at 72 points per inch is 612 by 792.
INSTANTIATE_TEST_SUITE_P(Rows, FacadeDimensions,
                         testing::Values(DimensionCase{"inches", kPDFUnitInches, 8.5, 11, 612, 792},
                                         DimensionCase{"millimetres", kPDFUnitMillimetres, 210, 297,
                                                       210 * kMillimetre, 297 * kMillimetre},
                                         DimensionCase{"points", kPDFUnitPoints, 300, 400, 300,
                                                       400},
                                         // An unknown unit code counts as points.
                                         DimensionCase{"unknown_unit", 7, 300, 400, 300, 400}),
                         CaseName<DimensionCase>);

// result is what SetPageSize returns. When it is 0, the default 612 by 792 page must remain.
struct PaperCase {
  std::string name;
  std::string paper;
  int32_t result;
  double width;  // points, 4 decimals
  double height;
};

void PrintTo(const PaperCase& row, std::ostream* os) { *os << row.name; }

class FacadePaper : public testing::TestWithParam<PaperCase> {};

TEST_P(FacadePaper, NamesSizeTheSelectedPage) {
  const PaperCase& row = GetParam();
  TPDFFacade pdf;
  EXPECT_EQ(pdf.SetPageSize(row.paper), row.result);
  EXPECT_NEAR(pdf.PageWidth(), row.width, 1e-4);
  EXPECT_NEAR(pdf.PageHeight(), row.height, 1e-4);
}

// Names match regardless of case, and a trailing "landscape" swaps width and height. B5 here is
// 182 by 257 mm, which is 515.9055 by 728.5039 points.
INSTANTIATE_TEST_SUITE_P(
    Rows, FacadePaper,
    testing::Values(PaperCase{"letter", "Letter", 1, 612, 792},
                    PaperCase{"a4", "A4", 1, 595.2756, 841.8898},
                    PaperCase{"a4_landscape", "a4 landscape", 1, 841.8898, 595.2756},
                    PaperCase{"ledger_landscape", "LEDGER LANDSCAPE", 1, 1224, 792},
                    PaperCase{"jis_b5", "B5", 1, 515.9055, 728.5039},
                    // A blank before the name, or no such size: the page stays.
                    PaperCase{"leading_blank", " A4", 0, 612, 792},
                    PaperCase{"a11", "A11", 0, 612, 792}),
    CaseName<PaperCase>);

TEST(FacadeBoxes, AreReadInUnitsFromTheOrigin) {
  TPDFFacade pdf;
  ASSERT_EQ(pdf.SetPageSize("A4"), 1);
  // A4 set in points reads back as exactly 210 by 297 once the unit is millimetres.
  pdf.SetMeasurementUnits(kPDFUnitMillimetres);
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth), 210);
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), 297);
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFCropBox, kPDFBoxWidth), 210);
  // A page with only a media and a crop box gives them for the other boxes.
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFArtBox, kPDFBoxHeight), 297);
  // With the default bottom-left origin, the top edge reads as the page height.
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFMediaBox, kPDFBoxTop), 297);
  pdf.SetOrigin(kPDFOriginTopLeft);
  // A top-left origin measures down from the top, so the top reads 0 and the bottom reads the
  // height.
  EXPECT_NEAR(pdf.GetPageBox(kPDFMediaBox, kPDFBoxTop), 0, 1e-12);
  EXPECT_NEAR(pdf.GetPageBox(kPDFMediaBox, kPDFBoxBottom), 297, 1e-12);
  pdf.SetOrigin(kPDFOriginTopRight);
  // A top-right origin also mirrors left and right, while the width still reads positive.
  EXPECT_NEAR(pdf.GetPageBox(kPDFMediaBox, kPDFBoxLeft), 210, 1e-12);
  EXPECT_NEAR(pdf.GetPageBox(kPDFMediaBox, kPDFBoxRight), 0, 1e-12);
  EXPECT_DOUBLE_EQ(pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth), 210);
  // An unknown origin counts as bottom-left.
  pdf.SetOrigin(-1);
  EXPECT_NEAR(pdf.GetPageBox(kPDFMediaBox, kPDFBoxBottom), 0, 1e-12);
  // An unknown box number or part number reads 0.
  EXPECT_EQ(pdf.GetPageBox(0, kPDFBoxWidth), 0);
  EXPECT_EQ(pdf.GetPageBox(6, kPDFBoxWidth), 0);
  EXPECT_EQ(pdf.GetPageBox(kPDFMediaBox, 6), 0);
  EXPECT_EQ(pdf.GetPageBox(kPDFMediaBox, -1), 0);
}

TEST(FacadeInformation, KeysAreSetReadAndRefused) {
  TPDFFacade pdf;
  EXPECT_EQ(pdf.SetInformation(kPDFInfoTitle, "Quillory Document"), 1);
  EXPECT_EQ(pdf.GetInformation(kPDFInfoTitle), "Quillory Document");
  // Version 1.3 is accepted.
  EXPECT_EQ(pdf.SetInformation(kPDFInfoVersion, "1.3"), 1);
  EXPECT_EQ(pdf.GetInformation(kPDFInfoVersion), "1.3");
  // A version the engine does not write is ignored, and no error is left.
  EXPECT_EQ(pdf.SetInformation(kPDFInfoVersion, "1.7"), 0);
  EXPECT_EQ(pdf.GetInformation(kPDFInfoVersion), "1.3");
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(pdf.SetInformation(kPDFInfoSubject, "old"), 1);
  // Setting an empty value succeeds and replaces the old subject.
  EXPECT_EQ(pdf.SetInformation(kPDFInfoSubject, ""), 1);
  EXPECT_EQ(pdf.GetInformation(kPDFInfoSubject), "");
  // The dates can only be read.
  EXPECT_EQ(pdf.SetInformation(kPDFInfoCreationDate, "D:2000"), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorInfoKey);
  // An unknown key on set leaves kPDFErrorInfoKey, but reading the unknown key 9 returns an empty
  // string and resets the code to 0.
  EXPECT_EQ(pdf.SetInformation(-1, "x"), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorInfoKey);
  EXPECT_EQ(pdf.GetInformation(9), "");
  EXPECT_EQ(pdf.LastErrorCode(), 0);
}

TEST(FacadePermissions, TheLowByteHoldsTheGrantedSwitches) {
  TPDFFacade pdf;
  // Each of the eight switches sets one bit: the first argument bit 0 and the last bit 7.
  EXPECT_EQ(pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1) & 0xFF, 255);
  EXPECT_EQ(pdf.Permissions(1, 0, 0, 0, 0, 0, 0, 0) & 0xFF, 1);
  EXPECT_EQ(pdf.Permissions(0, 0, 0, 0, 0, 0, 0, 1) & 0xFF, 128);
  // Only 1 grants: 2 refuses.
  EXPECT_EQ(pdf.Permissions(2, 1, 1, 1, 1, 1, 1, 1) & 0xFF, 254);
  EXPECT_EQ(pdf.Permissions(0, 0, 0, 0, 0, 0, 0, 0) & 0xFF, 0);
  // Nothing outside the switches and their check byte.
  EXPECT_EQ(pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1) & ~0xFF00FF, 0);
}

TEST(FacadeEncrypt, RefusedCallsLeaveTheirCodes) {
  TPDFFacade pdf;
  // The all-granted value from Permissions. Encrypt accepts it but refuses a plain 255, so it also
  // checks bits outside the low byte.
  const int32_t all = pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1);
  // 2 is not a strength Encrypt knows.
  EXPECT_EQ(pdf.Encrypt("o", "u", 2, all), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorBadStrength);
  EXPECT_EQ(pdf.Encrypt("o", "u", kPDFStrength128, 255), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorBadPermissions);
  // Clearing one switch bit with no matching change elsewhere in the value is refused too.
  EXPECT_EQ(pdf.Encrypt("o", "u", kPDFStrength128, all ^ 1), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorBadPermissions);
  // The refused calls leave the document unencrypted.
  EXPECT_EQ(pdf.Encrypted(), kPDFNotEncrypted);
  EXPECT_EQ(pdf.Encrypt("o", "u", kPDFStrength128, all), 1);
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(pdf.Encrypted(), kPDFEncryptedSupported);
  // A second Encrypt on a document that is already encrypted is refused.
  EXPECT_EQ(pdf.Encrypt("o", "u", kPDFStrength128, all), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorAlreadyEncrypted);
  // Once the document is encrypted, information keys can no longer be set.
  EXPECT_EQ(pdf.SetInformation(kPDFInfoTitle, "x"), 0);
  EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorInfoEncrypted);
}

TEST(FacadePassword, OnAPlainDocumentChangesNothing) {
  TPDFFacade pdf;
  // SetPassword reports that the document is not encrypted, and Unencrypt returns 0 with nothing
  // to remove.
  EXPECT_EQ(pdf.SetPassword("secret"), kPDFPasswordNotEncrypted);
  EXPECT_EQ(pdf.Encrypted(), kPDFNotEncrypted);
  EXPECT_EQ(pdf.Unencrypt(), 0);
}

TEST(FacadeImages, NothingIsPlacedWithoutAnImage) {
  TPDFFacade pdf;
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 1, 1, 0), 0);
  // The missing file adds no image, so fitting still has nothing to place.
  EXPECT_EQ(pdf.AddImageFromFile("/nonexistent/page.jpg", 0), 0);
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 1, 1, 0), 0);
}

TEST(FacadeFonts, UnknownFontsAreNotSelected) {
  TPDFFacade pdf;
  // No font has been added, so even number 1 is refused and the selection stays 0.
  EXPECT_EQ(pdf.SelectFont(0), 0);
  EXPECT_EQ(pdf.SelectFont(1), 0);
  EXPECT_EQ(pdf.SelectedFont(), 0);
}

TEST(FacadeCompress, AlwaysSucceedsAndLeavesTheLastPageSelected) {
  TPDFFacade pdf;
  ASSERT_EQ(pdf.NewPages(2), 3);
  pdf.SelectPage(1);
  // After compressing, the last page is selected, not page 1, which was selected before.
  EXPECT_EQ(pdf.CompressContent(), 1);
  EXPECT_EQ(pdf.SelectedPage(), 3);
}

}  // namespace
