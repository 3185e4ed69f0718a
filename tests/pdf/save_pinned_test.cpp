// Documents built from image files as the scanning tool builds them (the
// façade: pages sized, one image per page, contents compressed, saved) are
// pinned byte for byte: the saved files of a few fixed runs, with what differs
// from run to run made constant, must keep their SHA-256. What differs is the
// document identifier, the dates and the image resource names (random by
// design), and, since a name also stands inside compressed page contents, the
// compressed bytes and the positions that follow them; those contents are
// compared decoded and every position is checked to point at its object.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "pdf/uPDFFlate.h"
#include "tests/pdf/image_input_support.h"
#include "tests/platform/TempFolder.h"

namespace {

using image_input_test::FixturePath;
using image_input_test::RunTool;

// One image file on its own page of the image's size, as kavu places a page.
struct TPageFile {
  std::string Fixture;
  int32_t Index;
  double WidthInches;
  double HeightInches;
};

void AddPages(TPDFFacade& pdf, const std::vector<TPageFile>& pages, int32_t before) {
  // A new document has its first page already.
  const auto added = static_cast<int32_t>(pages.size()) - (before == 0 ? 1 : 0);
  if (added > 0) {
    ASSERT_EQ(pdf.NewPages(added), before + static_cast<int32_t>(pages.size()));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    ASSERT_EQ(pdf.SelectPage(before + static_cast<int32_t>(i) + 1), 1);
    pdf.SetMeasurementUnits(kPDFUnitInches);
    ASSERT_EQ(pdf.SetPageDimensions(pages[i].WidthInches, pages[i].HeightInches), 1);
    ASSERT_GT(pdf.AddImageFromFile(FixturePath(pages[i].Fixture), pages[i].Index), 0)
        << pages[i].Fixture;
    ASSERT_EQ(pdf.FitImage(0, 0, pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth),
                           pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), kPDFAlignCentre,
                           kPDFAlignMiddle, kPDFRotateNone),
              1);
  }
}

void BuildAndSave(TPDFFacade& pdf, const std::vector<TPageFile>& pages, int32_t before,
                  const std::string& out) {
  if (before == 0) pdf.SetPageSize("A4");
  pdf.SetInformation(kPDFInfoAuthor, "Tandrel Ltd");
  pdf.SetInformation(kPDFInfoTitle, "Quillory Document");
  pdf.SetOrigin(kPDFOriginTopLeft);
  AddPages(pdf, pages, before);
  ASSERT_EQ(pdf.CompressContent(), 1);
  ASSERT_EQ(pdf.SaveToFile(out), 1);
}

// The number written at `at`, and where it ends.
int64_t NumberAt(const std::string& text, size_t& at) {
  int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    value = value * 10 + text[at++] - '0';
  return value;
}

// The saved file with the run-to-run differences made constant (see above).
// Fails the test when a table entry does not point at its own object.
std::string Canonical(const std::string& pdf) {
  const size_t startxref = pdf.rfind("startxref\n");
  EXPECT_NE(startxref, std::string::npos);
  if (startxref == std::string::npos) return {};
  size_t at = startxref + 10;
  const auto xref = static_cast<size_t>(NumberAt(pdf, at));
  EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
  at = xref + 7;
  const int64_t count = NumberAt(pdf, at);
  ++at;
  std::map<size_t, std::string> objects;  // by position
  std::string table;
  for (int64_t number = 0; number < count; ++number, at += 20) {
    const std::string entry = pdf.substr(at, 20);
    table += entry.substr(10);
    if (entry[17] != 'n') continue;
    const auto offset = static_cast<size_t>(std::stoll(entry.substr(0, 10)));
    const std::string head =
        std::to_string(number) + " " + std::to_string(std::stoi(entry.substr(11, 5))) + " obj";
    EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << "entry " << number;
    objects[offset] = head;
  }
  std::string canonical = pdf.substr(0, objects.empty() ? xref : objects.begin()->first);
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    const auto next = std::next(it);
    const size_t end = next == objects.end() ? xref : next->first;
    std::string text = pdf.substr(it->first, end - it->first);
    const size_t data = text.find("\nstream\n");
    const size_t dataEnd = text.rfind("\nendstream");
    if (data != std::string::npos && dataEnd != std::string::npos &&
        text.find("/FlateDecode") < data) {
      const std::string decoded = FlateDecompressString(text.substr(data + 8, dataEnd - data - 8));
      text = std::regex_replace(text.substr(0, data), std::regex("/Length \\d+"), "/Length #") +
             "\nstream\n" + decoded + text.substr(dataEnd);
    }
    canonical += text;
  }
  canonical += "xref\n" + table;
  canonical += std::regex_replace(pdf.substr(at), std::regex("startxref\n\\d+"), "startxref\n#");
  canonical = std::regex_replace(canonical, std::regex("<[0-9A-F]{32}>"), "<ID>");
  canonical =
      std::regex_replace(canonical, std::regex("D:\\d{14}(Z|[-+]\\d\\d'\\d\\d')"), "D:date");
  // Names in the order they first stand, so that a moved name still shows.
  std::map<std::string, std::string> names;
  std::string named;
  const std::regex name("vUDUIm[0-9a-f]{8}");
  size_t last = 0;
  for (std::sregex_iterator it(canonical.begin(), canonical.end(), name), end; it != end; ++it) {
    named += canonical.substr(last, static_cast<size_t>(it->position()) - last);
    auto found = names.find(it->str());
    if (found == names.end()) {
      found = names.emplace(it->str(), "image" + std::to_string(names.size())).first;
    }
    named += found->second;
    last = static_cast<size_t>(it->position() + it->length());
  }
  named += canonical.substr(last);
  return named;
}

std::string Sha256(const TempFolder& folder, const std::string& bytes) {
  const std::string path = folder / "canonical.bin";
  WriteTextFile(path, bytes);
  return RunTool("sha256sum '" + path + "'").substr(0, 64);
}

struct TPinnedRun {
  std::string name;
  std::vector<TPageFile> pages;
  std::vector<TPageFile> appended;  // added to the saved first run, loaded again
  std::string sha256;
};

void PrintTo(const TPinnedRun& run, std::ostream* out) { *out << run.name; }

class SavePinned : public testing::TestWithParam<TPinnedRun> {};

TEST_P(SavePinned, KeepsItsBytes) {
  TempFolder folder;
  const TPinnedRun& run = GetParam();
  const std::string out = folder / "out.pdf";
  {
    TPDFFacade pdf;
    BuildAndSave(pdf, run.pages, 0, out);
  }
  if (!run.appended.empty()) {
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(out), 1);
    const int32_t before = pdf.PageCount();
    ASSERT_EQ(pdf.SelectPage(before), 1);
    BuildAndSave(pdf, run.appended, before, out);
  }
  const std::string saved = ReadTextFile(out);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(Sha256(folder, Canonical(saved)), run.sha256);
}

const TPageFile kRgb{"jpeg_rgb.jpg", 0, 3.2, 2.0};
const TPageFile kGrey{"jpeg_grey.jpg", 0, 203 / 72.0, 150 / 72.0};
const TPageFile kCmyk{"jpeg_cmyk.jpg", 0, 64 / 72.0, 48 / 72.0};
const TPageFile kG4{"tiff_g4.tif", 0, 203 / 72.0, 150 / 72.0};
const TPageFile kG4BigEndian{"tiff_g4_be.tif", 0, 203 / 72.0, 150 / 72.0};
const TPageFile kG4Strips{"tiff_g4_strips.tif", 0, 203 / 72.0, 150 / 72.0};
const TPageFile kG4Second{"tiff_g4_pages.tif", 2, 203 / 72.0, 150 / 72.0};
const TPageFile kG4FillOrder{"tiff_g4_lsb2msb.tif", 0, 203 / 72.0, 150 / 72.0};

INSTANTIATE_TEST_SUITE_P(
    Runs, SavePinned,
    testing::Values(TPinnedRun{"OneJpeg",
                               {kRgb},
                               {},
                               "298a47399d8040431b7f60ff1cdf93a6125d62504ff9bb2af167075350d99087"},
                    TPinnedRun{"JpegsOfThreeColourSpaces",
                               {kRgb, kGrey, kCmyk, kRgb},
                               {},
                               "d6c80f5187e6b1af3c658e956b5d56f2cead3d18d605073c675c8bc21e91a10f"},
                    TPinnedRun{"Group4Pages",
                               {kG4, kG4BigEndian, kG4Strips, kG4Second, kG4FillOrder},
                               {},
                               "b66486d3167c2fc879aef6b1f1637a74e7837ac61c2e4be783703062a1c3a908"},
                    TPinnedRun{"AppendedToASavedDocument",
                               {kGrey, kG4},
                               {kRgb, kG4Strips, kG4},
                               "cdb8ad3f447bd8e951fbdc12fb97e7824410c51695c9db3055bcebed5d38cbe8"}),
    CaseName<TPinnedRun>);

}  // namespace
