#include "tool/kv_main.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "imaging/EnBmpGr.h"
#include "imaging/EnCLib.h"
#include "imaging/EnDiGrph.h"
#include "imaging/EnJpgGr.h"
#include "imaging/EnScan.h"
#include "imaging/EnTifGr.h"
#include "imaging/EnTransf.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFFontConst.h"
#include "platform/Application.h"
#include "platform/Canvas.h"
#include "platform/Dialog.h"
#include "platform/Exception.h"
#include "platform/ExclusiveFile.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ReplacementFile.h"
#include "platform/Streams.h"
#include "platform/Version.h"
#include "tool/kv_split.h"

std::string ProgramDir;
int32_t PageCounter = 0;
// Early failures (before the settings are read) still report in ProgramDir.
int32_t Indicator = 1;
int32_t OutputFormat = ofJpeg;
int32_t PageSizeCode = psNone;
int32_t jpg_quality = 85;
bool Mono = false;
bool ScanMono = false;
bool MonoEnhance = false;
bool Append = false;
std::string OutputFileName;
std::string PageExt = ".jpg";
std::string PDFPassword;
std::string ScanArea;
std::array<TImageProps, kMaxPages> ImageProps;

namespace {

constexpr const char* kScanSection = "Scan";
constexpr const char* kScannersSection = "Scanners";
constexpr const char* kCompletionFileName = "vx_done.dat";
// How long a run waits for another that is writing the same document.
constexpr std::chrono::milliseconds kDocumentLockWait = std::chrono::seconds(60);

char LowerAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Text is 8-bit in the C locale: only A-Z have another case.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiLetter(a[i]) != LowerAsciiLetter(b[i])) return false;
  }
  return true;
}

// A whole decimal number: an optional sign and digits, within 32 bits.
bool TryParseDecimal(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

std::string ZeroPadded(int32_t number, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", digits, number);
  return text;
}

// An on/off setting: the switch can only turn it on.
bool ReadOnOff(const TIniFile& settings, const std::string& key) {
  return settings.ReadBool(kScanSection, key, false) || HasSwitch(key);
}

int32_t ReadIntegerSetting(const TIniFile& settings, const std::string& key, int32_t fallback) {
  int32_t value = 0;
  if (TryParseDecimal(SwitchValue(key), value)) return value;
  return settings.ReadInteger(kScanSection, key, fallback);
}

std::string ReadTextSetting(const TIniFile& settings, const std::string& switchName,
                            const std::string& key, const std::string& fallback) {
  std::string value = SwitchValue(switchName);
  if (!value.empty()) return value;
  return settings.ReadString(kScanSection, key, fallback);
}

struct TGroupMember {
  const char* key;
  int32_t code;
};

// An on/off group: the keys first, then the switches, each member that is on
// overwriting the value, so a switch beats every key and a later member beats
// an earlier one.
template <size_t N>
int32_t ReadGroup(const TIniFile& settings, const TGroupMember (&members)[N], int32_t value) {
  for (const auto& [key, code] : members) {
    if (settings.ReadBool(kScanSection, key, false)) value = code;
  }
  for (const auto& [key, code] : members) {
    if (HasSwitch(key)) value = code;
  }
  return value;
}

// From the weakest to the strongest.
constexpr TGroupMember kOutputFormats[] = {
    {"pdf", ofPdf}, {"multi_tif", ofMultiTiff}, {"tif", ofTiff}, {"jpg", ofJpeg}, {"bmp", ofBmp}};
constexpr TGroupMember kPageSizes[] = {
    {"A4", psA4}, {"Letter", psLetter}, {"Bank", psBankStatement}};

std::string ChoosePageExt() {
  if (OutputFormat == ofTiff || OutputFormat == ofMultiTiff) return ".tif";
  if (OutputFormat == ofPdf) return Mono ? ".tif" : ".jpg";
  if (OutputFormat == ofJpeg) return ".jpg";
  return ".bmp";
}

// A bare name goes beside the tool; a folder that cannot be made means the
// default names are used instead.
std::string ResolveOutputFileName(std::string name) {
  if (name.empty()) return name;
  if (ExtractFilePath(name).empty()) name = ProgramDir + name;
  const std::string folder = ExtractFilePath(name);
  ForceDirectories(folder);
  if (!DirectoryExists(folder)) return {};
  return name;
}

bool IsWritable(const std::string& path) { return FileExists(path) && !FileIsReadOnly(path); }

// By number when the text is one of the list's indexes (0..255), else by
// product name; otherwise the source manager's default stays selected.
void ChooseSource(TScanner& scanner, const std::string& choice) {
  const int32_t count = static_cast<int32_t>(scanner.Sources.size());
  int32_t index = 0;
  if (TryParseDecimal(choice, index) && index >= 0 && index <= 255 && index < count) {
    scanner.SetSourceIndex(index);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (SameText(scanner.Sources[i].Name, choice)) {
      scanner.SetSourceIndex(i);
      return;
    }
  }
}

// Round half to even, on the extended-precision value.
int32_t R(long double value) { return static_cast<int32_t>(std::llrint(value)); }

// Blanks and control characters around an item do not count.
std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Millimetres times dots per inch as the 32-bit integer the division takes;
// an overflow wraps as it would in 32 bits.
int32_t Product32(int32_t millimetres, uint16_t dpi) {
  return static_cast<int32_t>(static_cast<uint32_t>(millimetres) * uint32_t{dpi});
}

// The text centred near the top of the page, red, a twentieth of its height.
void StampBanner(TDibGraphic& page, const std::string& banner) {
  if (banner.empty()) return;
  TCanvas& canvas = *page.Canvas();
  canvas.Font.Name = "Arial";
  canvas.Font.Color = clRed;
  canvas.Font.Height = page.GetHeight() / 20;
  canvas.TextOut((page.GetWidth() - canvas.TextWidth(banner)) / 2, page.GetHeight() / 20, banner);
}

// The page converted into the writer's image. A true-colour page for a
// true-colour writer is moved there, buffer and all, rather than copied pixel
// by pixel: the writer gets the image the conversion's copy would give it (the
// page is not used again), its resolution 0 becoming the display's as well.
// Palette pages are converted in every case: the target's palette may not be
// theirs.
void ConvertInto(TDibGraphic& page, TImageFormatTransform& convert, TDibGraphic& writer) {
  if (convert.TargetFormat != cfTrueColor || page.ColorFormat() != cfTrueColor || page.IsEmpty()) {
    convert.ApplyOnDest(page, writer);
    return;
  }
  writer.TakeImage(page);
  const auto xDpi = static_cast<uint16_t>(writer.GetXDpi());
  const auto yDpi = static_cast<uint16_t>(writer.GetYDpi());
  writer.SetXDpi(xDpi > 0 ? xDpi : DisplayDpi);
  writer.SetYDpi(yDpi > 0 ? yDpi : DisplayDpi);
}

// The multi-page file of a run. It is locked from the run's first page to the
// end of the run, so that two runs never add pages to one file at once. With
// Append an existing file is extended in place, each page leaving it a whole
// TIFF file; otherwise the pages go into a new file beside it, which takes its
// place at the end of the run (FinishMultiPageFile), so that the old file
// stays until then.
struct TMultiPageFile {
  std::string Path;
  TFileLock Lock;
  std::unique_ptr<TReplacementFile> NewFile;
  int32_t Pages = 0;  // written into NewFile
};

TMultiPageFile& MultiPageFile() {
  static TMultiPageFile file;
  return file;
}

// The file the run's next page goes into.
std::string MultiPageTarget(const std::string& path) {
  TMultiPageFile& run = MultiPageFile();
  if (!run.Lock.Held()) {
    const std::string cannot = "The multi-page TIFF file could not be written as " + path + ": ";
    run.Path = path;
    if (!run.Lock.Acquire(path, kDocumentLockWait)) throw Exception(cannot + run.Lock.ErrorText());
    // Holding the lock, the run is the file's only writer: a new file that
    // an earlier one left beside it (killed while writing it) is nobody's.
    TReplacementFile::RemoveLeftovers(path);
    if (!(Append && FileExists(path))) {
      run.NewFile = std::make_unique<TReplacementFile>(path);
      if (!run.NewFile->Open()) throw Exception(cannot + run.NewFile->ErrorText());
    }
  }
  return run.NewFile ? run.NewFile->TempPath() : path;
}

// Writes the image into the page's file; returns its name. The file is
// complete and no longer open for writing when it gets that name.
std::string SavePageFile(TDibGraphic& image) {
  return WritePageFile([&image](TStream& file) { image.SaveToStream(file); });
}

// Writes the page in the output format and returns the file it made; "" for a
// page of the multi-page file. The page may be left empty. The file is made
// only once the image is ready for it, so that a failed conversion leaves no
// file behind.
std::string WritePage(TDibGraphic& page, uint16_t xDpi) {
  if (OutputFormat == ofBmp) return SavePageFile(page);
  if (OutputFormat == ofJpeg || (OutputFormat == ofPdf && !Mono)) {
    TJpegGraphic jpeg;
    TImageFormatTransform convert;
    convert.TargetFormat = Mono ? cf256Grays : cfTrueColor;
    ConvertInto(page, convert, jpeg);
    jpeg.Quality = static_cast<uint8_t>(jpg_quality & 0xFF);
    // The horizontal resolution for both: what the PDF assembly sizes pages by.
    jpeg.SetXDpi(xDpi);
    jpeg.SetYDpi(xDpi);
    return SavePageFile(jpeg);
  }
  if (Mono && MonoEnhance) EnhanceForMono(page);
  TTiffGraphic tiff;
  TImageFormatTransform convert;
  convert.TargetFormat = Mono ? cfBlackWhite : cfTrueColor;
  convert.Dithering = true;
  ConvertInto(page, convert, tiff);
  // Set in every case: an image moved in has not had the writer's defaults.
  tiff.SetCompression(Mono ? tcGroup4 : tcPackbits);
  tiff.Software = "Tandrel Limited";
  if (OutputFormat == ofMultiTiff) {
    TFileStream stream(MultiPageTarget(MultiPageBase() + ".tif"), TFileMode::OpenReadWrite);
    tiff.AppendToStream(stream);
    ++MultiPageFile().Pages;
    return {};
  }
  return SavePageFile(tiff);
}

// Opens the document to append to, made plain with PDFPassword when it is
// encrypted; "" on success, else why it cannot be appended to. A document that
// cannot be opened and made plain is never saved over.
std::string OpenForAppending(TPDFFacade& pdf, const std::string& typedPassword) {
  const std::string cannot = "Cannot append to " + OutputFileName + ": ";
  // Told before anything is read: the save could not give the old objects'
  // positions.
  if (const int64_t size = FileSizeOf(OutputFileName); size > kPDFMaxDocumentBytes) {
    return cannot + "it has " + std::to_string(size) +
           " bytes, and kavu appends to documents of up to " +
           std::to_string(kPDFMaxDocumentBytes) +
           " bytes (the positions its cross-reference table can give)";
  }
  if (pdf.LoadFromFile(OutputFileName) == 0) return cannot + "it cannot be read as a PDF document";
  const int32_t encryption = pdf.Encrypted();
  if (encryption == kPDFEncryptedUnsupported && pdf.PermissionsUnreadable() != 0) {
    return cannot + "its encryption dictionary gives no whole number as its permissions (/P)";
  }
  if (encryption == kPDFEncryptedUnsupported) return cannot + "its encryption is not supported";
  if (encryption == kPDFNotEncrypted) return {};
  if (PDFPassword.empty()) return cannot + "it is encrypted and PDFPassword is not set";
  int32_t accepted = pdf.SetPassword(PDFPassword);
  // Earlier runs protected documents with the typed UTF-8 bytes themselves.
  if (accepted == kPDFPasswordWrong && typedPassword != PDFPassword) {
    accepted = pdf.SetPassword(typedPassword);
  }
  if (accepted != kPDFPasswordUser && accepted != kPDFPasswordOwner &&
      accepted != kPDFPasswordUserAndOwner) {
    return cannot + "PDFPassword is not the document's password";
  }
  if (pdf.Unencrypt() == 0) return cannot + "its encryption cannot be removed";
  return {};
}

}  // namespace

std::string AssemblePdf() {
  // Set first: a completion file named after the document follows it.
  if (OutputFileName.empty()) OutputFileName = ProgramDir + "pages.pdf";
  // The scanner stops the batch at the table's end; the table is never read
  // beyond it all the same.
  if (PageCounter > kMaxPages) return "Too many pages: a run holds at most 1000 pages";
  const std::string typedPassword = PDFPassword;
  if (!UTF8ToPDFDocEncoding(PDFPassword, PDFPassword)) {
    return "PDFPassword has a character that a PDF password cannot hold (only Western European "
           "letters and signs can be used)";
  }
  const std::string cannotSave = "The PDF document could not be saved as " + OutputFileName + ": ";
  // From loading to the rename no other run may write the document, or one
  // of the two runs' pages would be lost.
  TFileLock lock;
  if (!lock.Acquire(OutputFileName, kDocumentLockWait)) return cannotSave + lock.ErrorText();
  // What an earlier run left of a save it did not finish is nobody's now.
  TReplacementFile::RemoveLeftovers(OutputFileName);
  TPDFFacade pdf;
  const auto failed = [](const std::string& what) {
    return "The PDF document could not be made: " + what;
  };
  int32_t before = 0;  // pages ahead of the first new one
  const bool appending = Append && FileExists(OutputFileName);
  if (appending) {
    const std::string failure = OpenForAppending(pdf, typedPassword);
    if (!failure.empty()) return failure;
    before = pdf.PageCount();
    if (before > 0 && pdf.SelectPage(before) == 0) {
      return "Cannot append to " + OutputFileName + ": its last page cannot be found";
    }
  } else if (pdf.SetPageSize("A4") == 0) {
    return failed("the first page cannot be sized");
  }
  const std::pair<int32_t, const char*> information[] = {{kPDFInfoAuthor, "Tandrel Ltd"},
                                                         {kPDFInfoTitle, "Quillory Document"},
                                                         {kPDFInfoSubject, ""},
                                                         {kPDFInfoKeywords, ""},
                                                         {kPDFInfoCreator, "Tandrel Ltd"},
                                                         {kPDFInfoProducer, "Tandrel Ltd"}};
  for (const auto& [key, value] : information) {
    if (pdf.SetInformation(key, value) == 0) return failed("its information cannot be set");
  }
  pdf.SetOrigin(kPDFOriginTopLeft);
  pdf.SetMeasurementUnits(kPDFUnitMillimetres);
  // A new document has its first page already.
  const int32_t added = appending ? PageCounter : PageCounter - 1;
  if (added > 0 && pdf.NewPages(added) != before + PageCounter) {
    return failed(std::to_string(added) + " pages cannot be added after page " +
                  std::to_string(before));
  }
  for (int32_t page = 1; page <= PageCounter; ++page) {
    const TImageProps& props = ImageProps[page - 1];
    const std::string which = "page " + std::to_string(before + page);
    if (pdf.SelectPage(before + page) == 0) return failed(which + " cannot be found");
    pdf.SetMeasurementUnits(kPDFUnitInches);
    const bool sized = props.XDpi > 0
                           ? pdf.SetPageDimensions(static_cast<double>(props.Width) / props.XDpi,
                                                   static_cast<double>(props.Height) / props.XDpi)
                           : pdf.SetPageSize("A4");
    if (sized == 0) return failed(which + " cannot be sized");
    if (pdf.AddImageFromFile(props.FileName, 0) == 0) {
      return "Page " + std::to_string(page) +
             " could not be added to the PDF document: " + props.FileName;
    }
    const double width = pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth);
    const double height = pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight);
    if (!(width > 0 && height > 0) ||
        pdf.FitImage(0, 0, width, height, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone) == 0) {
      return failed("the image of " + which + " cannot be placed");
    }
  }
  if (pdf.CompressContent() == 0) return failed("its pages cannot be compressed");
  if (!PDFPassword.empty() && pdf.Encrypt(PDFPassword, PDFPassword, kPDFStrength128,
                                          pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)) == 0) {
    return "The PDF document could not be encrypted";
  }
  // The saved file is read back before it takes the old one's place: the old
  // pages and each new one with its image, or the old document stays.
  if (pdf.SaveToFileChecked(OutputFileName, before + PageCounter, before + 1) == 0) {
    // What the load could not read of the document is no fault of the saving.
    if (pdf.LastErrorFromReading())
      return "Cannot append to " + OutputFileName + ": " + pdf.LastErrorText();
    return cannotSave + pdf.LastErrorText();
  }
  // Only now is every page safe in the document. Each page file goes only
  // while the run still holds it under its name: a file that another program
  // has moved away, or put there since, stays.
  for (int32_t page = 1; page <= PageCounter; ++page) RemovePageFile(page);
  return {};
}

bool PageCropRect(uint16_t xDpi, uint16_t yDpi, int32_t statementTop, TRect& rect) {
  if (PageSizeCode <= psNone || xDpi == 0 || yDpi == 0) return false;
  const long double x = xDpi;
  const long double y = yDpi;
  if (PageSizeCode == psBankStatement) {
    rect = {0, statementTop, R(x * 8.27L), R(y * 11.69L)};
  } else if (!ScanArea.empty()) {
    int32_t area[4] = {0, 0, 210, 297};  // left, top, right, bottom in millimetres
    std::string rest = ScanArea;
    for (int32_t& item : area) {
      int32_t value = 0;
      if (TryParseDecimal(Trimmed(FetchToken(rest, ',')), value)) item = value;
    }
    rect = {R(Product32(area[0], xDpi) / 25.4L), R(Product32(area[1], yDpi) / 25.4L),
            R(Product32(area[2], xDpi) / 25.4L), R(Product32(area[3], yDpi) / 25.4L)};
  } else if (PageSizeCode == psLetter) {
    rect = {0, 0, R(x * 8.5L), int32_t{yDpi} * 11};
  } else {
    rect = {0, 0, R(x * 8.27L), R(y * 11.69L)};
  }
  return true;
}

bool HasSwitch(const std::string& name) {
  for (int i = 1; i <= ParamCount(); ++i) {
    if (SameText(ParamStr(i), name)) return true;
  }
  return false;
}

std::string SwitchValue(const std::string& name) {
  std::string value;
  for (int i = 1; i < ParamCount(); ++i) {
    if (SameText(ParamStr(i), name)) value = ParamStr(i + 1);
  }
  return value;
}

std::string FileVersionText(const std::string& path) {
  TFileVersionRecord record;
  if (!ReadVersionRecord(path, record)) return {};
  if (!record.HasFixedBlock) return "1.0.0";
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", record.VersionMS >> 16, record.VersionMS & 0xFFFFu,
                record.VersionLS >> 16);
  return text;
}

std::string RemoveFileExt(const std::string& name) {
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

std::string CompletionFilePath() {
  if (Indicator <= 0) return {};
  if (Indicator == 2) return RemoveFileExt(OutputFileName) + ".dat";
  return ProgramDir + kCompletionFileName;
}

std::string OneLineMessage(const std::string& message) {
  std::string line;
  line.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    line += message[i] == '\r' || message[i] == '\n' ? ' ' : message[i];
  }
  return line;
}

std::string BatchFailureMessage(const TTransferEnd& batch) {
  if (batch.Stopped) {
    return "The batch stopped at page " + std::to_string(PageCounter) +
           ", the most a run holds: the pages after it were not scanned";
  }
  if (!batch.Failed) return {};
  struct TCondition {
    TW_UINT16 Code;
    const char* Words;
  };
  static constexpr TCondition conditions[] = {
      {TWCC_BUMMER, "the scanner failed"},
      {TWCC_LOWMEMORY, "the scanner is out of memory"},
      {TWCC_OPERATIONERROR, "the scanner reported a device error"},
      {TWCC_BADVALUE, "the scanner refused a value"},
      {TWCC_SEQERROR, "the scanner was not ready for it"},
      {TWCC_DENIED, "access to the scanner was denied"},
      {TWCC_PAPERJAM, "paper jam"},
      {TWCC_PAPERDOUBLEFEED, "double feed"},
      {TWCC_FILEWRITEERROR, "the scanner could not write its file"},
      {TWCC_CHECKDEVICEONLINE, "the scanner is not online"},
  };
  std::string words = "the scanner failed";
  for (const TCondition& condition : conditions) {
    if (condition.Code == batch.ConditionCode) words = condition.Words;
  }
  // The page's number in this run's numbering: the pages kept come before it.
  const std::string page = "Transfer of page " + std::to_string(PageCounter + 1) + " failed: ";
  // A transfer done without its image had no condition to tell.
  if (batch.NoImage) return page + "the scanner sent no image";
  return page + words + " (TWAIN condition code " + std::to_string(batch.ConditionCode) + ")";
}

void WriteDone(const std::string& section, const std::string& ident, const std::string& message) {
  try {
    const std::string path = CompletionFilePath();
    if (path.empty()) return;
    TIniFile done(path);
    // A line break would split the entry, which the settings layer refuses:
    // the error is written on one line instead of not at all.
    if (!message.empty()) done.WriteString(section, ident, OneLineMessage(message));
    done.WriteInteger(kScanSection, "Pages", PageCounter);
  } catch (...) {
    // The run ends as planned whether or not its report could be written.
  }
}

std::string FinishMultiPageFile() {
  TMultiPageFile& run = MultiPageFile();
  std::unique_ptr<TReplacementFile> file = std::move(run.NewFile);
  if (file == nullptr || run.Pages == 0) return {};
  const std::string cannot = "The multi-page TIFF file could not be saved as " + run.Path + ": ";
  // What takes the old file's place is read back first: every page the run
  // wrote, in a file another page could still be appended to.
  int64_t pages = -1;
  try {
    TFileStream written(file->TempPath(), TFileMode::OpenRead);
    pages = TiffDirectoryCount(written);
  } catch (const std::exception&) {
    pages = -1;
  }
  std::string failure;
  if (pages != run.Pages) {
    failure = cannot + "the new file reads back with " +
              std::to_string(std::max<int64_t>(pages, 0)) + " of its " + std::to_string(run.Pages) +
              " pages";
  } else if (!file->Commit()) {
    failure = cannot + file->ErrorText();
  }
  // Pages counts the pages in files: the run's pages went with the new file.
  if (!failure.empty()) PageCounter -= run.Pages;
  return failure;
}

std::string JoinedMessages(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  return second.empty() ? first : first + "; " + second;
}

std::string WithOutputFinished(const std::string& message) {
  return JoinedMessages(JoinedMessages(message, FinishMultiPageFile()), KeepUnsavedPages());
}

void EndRun() {
  // The run's outcome is on disk: closing the source manager, unloading it
  // and the scanner libraries may not keep the process from ending.
  EndWithin(kEndOfProcessSeconds, 0);
  Halt(0);
}

std::string NumberedPageName(int32_t page) { return ProgramDir + "page" + ZeroPadded(page, 3); }

std::string NamedPageName(int32_t page) {
  std::string base = RemoveFileExt(OutputFileName);
  if (page >= 2) {
    base += '_';
    base += ZeroPadded(page, 2);
  }
  return base;
}

std::string MultiPageBase() {
  return OutputFileName.empty() ? ProgramDir + "pages" : RemoveFileExt(OutputFileName);
}

std::string PageBase(int32_t page) {
  if (OutputFormat == ofMultiTiff) return MultiPageBase();
  if (OutputFormat == ofPdf || OutputFileName.empty()) return NumberedPageName(page);
  return NamedPageName(page);
}

namespace {

// The run's page files. Each is made new and held from the instant it has
// its name (TExclusiveFile), so a page file that no running kavu holds is
// one whose run is over (ended, killed, or cut off), whatever its size. The
// only page files a run replaces are such stale ones that lay in the page
// folder when its batch was prepared, still unchanged: a file that appears
// later is a page of a run going on at the same time, which may end before
// this run comes to its number, and is never replaced. Without Append (BMP,
// JPEG, TIFF) page k goes under exactly its own name: anything there but a
// stale file ends the run. With Append a name that anything else has is
// passed over. A PDF run's page files are temporary and go wherever a name
// is free: what lies under the others may be pages that another run keeps,
// so it replaces none of them. Each page file made stays held to the end of
// the process, or until the PDF assembly removes it; its hold sits at the
// page's index, as its name does in ImageProps.
struct TPageFiles {
  int32_t Next = 1;  // the number whose name the next page file tries
  std::map<int32_t, TFileIdentity> LeftByEndedRuns;
  std::array<TExclusiveFile, kMaxPages> Holds;
};

TPageFiles& PageFiles() {
  static TPageFiles files;
  return files;
}

// Numbers tried for one page before the run gives up: the names of other
// runs' pages, folders and files that cannot be removed are passed over.
constexpr int32_t kPageNumbersTried = 100000;

std::string PageFileName(int32_t number) { return PageBase(number) + PageExt; }

// With Append only a regular file with data is a page that is there.
bool IsPageThere(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// What the page folder holds now of page files that no run holds.
std::map<int32_t, TFileIdentity> PageFilesOfEndedRuns() {
  std::map<int32_t, TFileIdentity> files;
  const std::string folder = ExtractFilePath(PageFileName(1));
  for (const std::string& name : FolderEntries(folder)) {
    const int32_t number = PageNumberOfName(name);
    if (number <= 0) continue;
    const TFoundFile found = LookAtName(folder + name);
    if (found.Kind == TFoundFile::TKind::Unheld) files[number] = found.Identity;
  }
  return files;
}

// Removes the file an ended run left under the number, if it is still there
// and still nobody's; otherwise tells what is under the name.
TFoundFile RemoveLeftPageFile(int32_t number) {
  TPageFiles& files = PageFiles();
  const auto left = files.LeftByEndedRuns.find(number);
  if (left == files.LeftByEndedRuns.end()) return LookAtName(PageFileName(number));
  const TFoundFile found = RemoveUnheldFile(PageFileName(number), &left->second);
  // Held for a moment by another run that looks at it, or not removable: it
  // is still that file.
  if (found.Kind != TFoundFile::TKind::Held && found.Kind != TFoundFile::TKind::Refused) {
    files.LeftByEndedRuns.erase(left);
  }
  return found;
}

std::string KindOfFile(uint32_t type) {
  switch (type) {
    case S_IFDIR:
      return "a folder";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a named pipe";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "no regular file";
  }
}

// Why the page file cannot go under a name, by what is found there.
std::string WhyTaken(const std::string& path, const TFoundFile& found) {
  switch (found.Kind) {
    case TFoundFile::TKind::NotRegular:
      return path + " cannot be replaced: it is " + KindOfFile(found.FileType) +
             ", not a regular file";
    case TFoundFile::TKind::Refused:
      return path + " cannot be replaced: " + std::strerror(found.Error);
    case TFoundFile::TKind::Unheld:
      return path + " cannot be replaced: it was written while this run went on";
    default:
      return path + " is held by another running kavu";
  }
}

// Gives the written page file the number's name, in the place of an ended
// run's file there. Exists, with `taken` saying what has the name and why it
// stays, when anything else has it.
TExclusiveFile::TResult PublishPageFileAt(TExclusiveFile& hold, int32_t number,
                                          std::string& taken) {
  const std::string path = PageFileName(number);
  // Another run may name a file so each time the name is free; then that run
  // holds it.
  constexpr int kAttempts = 8;
  TFoundFile found;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const TExclusiveFile::TResult made = hold.Publish(path);
    if (made != TExclusiveFile::TResult::Exists) return made;
    found = RemoveLeftPageFile(number);
    if (!found.Removed() && found.Kind != TFoundFile::TKind::Nothing) break;
  }
  taken = WhyTaken(path, found);
  return TExclusiveFile::TResult::Exists;
}

// A fresh folder beside the page files for the pages of a document that
// could not be saved; "" when none can be made.
std::string MakeUnsavedPagesFolder() {
  const std::string document = OutputFileName.empty() ? "pages.pdf" : OutputFileName;
  const std::string stem = ProgramDir + ExtractFileName(document) + " unsaved pages ";
  constexpr int32_t kFoldersTried = 10000;
  for (int32_t number = 1; number <= kFoldersTried; ++number) {
    const std::string folder = stem + std::to_string(number);
    if (::mkdir(folder.c_str(), 0777) == 0) return folder + PathDelim;
    if (errno != EEXIST) break;
  }
  return {};
}

// The names of files for a message: all of a few, else the first and last.
std::string NamesText(const std::vector<std::string>& names) {
  constexpr size_t kNamedInFull = 3;
  if (names.size() > kNamedInFull) {
    return names.front() + " ... " + names.back() + " (" + std::to_string(names.size()) + " files)";
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

// A name is a page's when the number read from its end (or 1, for a named
// batch's first page, which has no number) gives it back exactly.
int32_t PageNumberOfName(const std::string& name) {
  if (name.size() < PageExt.size() ||
      name.compare(name.size() - PageExt.size(), PageExt.size(), PageExt) != 0) {
    return 0;
  }
  const size_t stemEnd = name.size() - PageExt.size();
  size_t digits = stemEnd;
  constexpr size_t kMostDigits = 10;
  while (digits > 0 && stemEnd - digits < kMostDigits && name[digits - 1] >= '0' &&
         name[digits - 1] <= '9') {
    --digits;
  }
  int64_t trailing = 0;
  for (size_t i = digits; i < stemEnd; ++i) trailing = trailing * 10 + (name[i] - '0');
  for (const int64_t number : {int64_t{1}, trailing}) {
    if (number < 1 || number > std::numeric_limits<int32_t>::max()) continue;
    const auto page = static_cast<int32_t>(number);
    if (ExtractFileName(PageFileName(page)) == name) return page;
  }
  return 0;
}

void PrepareBatch() {
  PageCounter = 0;
  TPageFiles& files = PageFiles();
  files.Next = 1;
  files.LeftByEndedRuns.clear();
  // A multi-page run writes no page files; a PDF run's page files are
  // temporary, and those lying there may be another run's kept pages:
  // neither deletes any. Their documents stay until their replacements are
  // complete and take their places, so that a batch that brings no page, or
  // fails, leaves them as they were.
  if (OutputFormat >= ofMultiTiff) return;
  files.LeftByEndedRuns = PageFilesOfEndedRuns();
  if (Append) {
    int32_t page = 1;
    while (page <= kMaxPages && IsPageThere(PageFileName(page))) ++page;
    PageCounter = page - 1;
    files.Next = page;
    return;
  }
  // Up to the first name that holds no page file an ended run left.
  for (int32_t page = 1; RemoveLeftPageFile(page).Removed(); ++page) {
  }
}

std::string WritePageFile(const std::function<void(TStream&)>& write) {
  TPageFiles& files = PageFiles();
  TExclusiveFile& hold = files.Holds.at(static_cast<size_t>(PageCounter - 1));
  std::string path = PageFileName(files.Next);
  if (!hold.Prepare(path)) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(hold.ErrorCode()));
  }
  {
    TFileStream file(hold.TakeWriteFd(), path);
    write(file);
  }
  const bool ownNameOnly = !Append && OutputFormat != ofPdf;
  for (int32_t tried = 0; tried < kPageNumbersTried; ++tried) {
    if (files.Next == std::numeric_limits<int32_t>::max()) break;
    path = PageFileName(files.Next);
    std::string taken;
    const TExclusiveFile::TResult made = PublishPageFileAt(hold, files.Next, taken);
    if (made == TExclusiveFile::TResult::Failed) {
      throw EFCreateError("Cannot create file \"" + path + "\". " +
                          std::strerror(hold.ErrorCode()));
    }
    if (made == TExclusiveFile::TResult::Exists && ownNameOnly) throw EFCreateError(taken);
    ++files.Next;
    if (made == TExclusiveFile::TResult::Made) return path;
  }
  throw EFCreateError("Cannot create file \"" + path +
                      "\". No free page file name after it: every one is taken");
}

bool RemovePageFile(int32_t page) {
  if (page < 1 || page > kMaxPages) return false;
  return PageFiles().Holds[static_cast<size_t>(page - 1)].Remove();
}

std::string KeepUnsavedPages() {
  if (OutputFormat != ofPdf) return {};
  std::vector<TExclusiveFile*> held;
  for (int32_t page = 1; page <= std::min(PageCounter, kMaxPages); ++page) {
    TExclusiveFile& hold = PageFiles().Holds[static_cast<size_t>(page - 1)];
    if (hold.Named()) held.push_back(&hold);
  }
  if (held.empty()) return {};
  const std::string folder = MakeUnsavedPagesFolder();
  bool moved = false;
  std::vector<std::string> stayed;
  for (TExclusiveFile* hold : held) {
    const std::string name = ExtractFileName(hold->Path());
    if (!folder.empty() && hold->MoveTo(folder + name)) {
      moved = true;
    } else if (folder.empty() || hold->ErrorCode() != ENOENT) {
      // Not where another program has moved it.
      stayed.push_back(name);
    }
  }
  if (!folder.empty() && !moved) ::rmdir(folder.c_str());
  std::string where = moved ? folder : "";
  if (!stayed.empty()) {
    where += (moved ? " and in " : "") + ProgramDir + " as " + NamesText(stayed);
  }
  return where.empty() ? "" : "the scanned pages are kept in " + where;
}

std::string OutputFileNameFault() {
  if (OutputFileName.empty()) return {};
  const std::string name = ExtractFileName(OutputFileName);
  // Pages (and the multi-page file) are named from the name without its
  // extension; a PDF document is named by the whole name.
  const bool namesPages = OutputFormat != ofPdf;
  if (name.empty() || name == "." || name == ".." || (namesPages && RemoveFileExt(name).empty())) {
    return "The file name " + OutputFileName + " has no file part to name " +
           (namesPages ? "the pages" : "the document") + " by";
  }
  return {};
}

namespace {

// Descriptors the run needs besides its page files' holds: the libraries,
// the source manager and its scanners, the document and its lock.
constexpr uint64_t kDescriptorsBesidePages = 256;

// A batch takes and gives back a few page-sized buffers per page (the
// source's bitmap, the page image). Served from the heap and kept there when
// freed, each page reuses the memory of the one before instead of fresh pages
// from the system, each of which costs a fault and clearing; the most memory
// held stays that of one page's buffers. Pages above the largest threshold
// glibc takes (32 MiB) are still mapped apart.
void KeepPageBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

TFrmScan::TFrmScan() {
  KeepPageBuffersInHeap();
  // Every page file stays held (one descriptor each) to the end of the run.
  // Where the system's hard limit is lower, the page whose file cannot be
  // held ends the run with the system's reason, the pages before it kept.
  RaiseOpenFileLimit(kMaxPages + kDescriptorsBesidePages);
  // Beyond a file-size limit a write fails with EFBIG, which every writer
  // reports, instead of the signal ending the run without a word and leaving
  // a part of a file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    FormCreate();
  } catch (const std::exception& error) {
    Application().HandleException(error);
  } catch (...) {
    Application().HandleException(Exception("Unknown failure"));
  }
}

void TFrmScan::FormCreate() {
  Application().OnException = [this](const std::exception& error) { AppError(error); };
  ProgramDir = ExtractFilePath(ProgramPath());
  EditVer = FileVersionText(ProgramPath());
  const std::string settingsPath = ChangeFileExt(ProgramPath(), ".ini");
  const TIniFile settings(settingsPath);
  // The completion file beside kavu is stale only for a run that writes it:
  // one that reports elsewhere, or not at all, leaves another run's report.
  const int32_t reportTo = ReadIntegerSetting(settings, "Indicator", 1);
  const std::string staleDone = ProgramDir + kCompletionFileName;
  if (reportTo > 0 && reportTo != 2 && FileExists(staleDone) && !FileIsReadOnly(staleDone)) {
    DeleteFile(staleDone);
  }

  TScanner& scanner = *GetScanner();
  scanner.EnableFeeder();
  Width = 164;
  Height = 215;

  OutputFormat = ReadGroup(settings, kOutputFormats, ofJpeg);
  Mono = ReadOnOff(settings, "Mono");
  ScanMono = ReadOnOff(settings, "ScanMono");
  PageExt = ChoosePageExt();
  PageSizeCode = ReadGroup(settings, kPageSizes, psNone);
  const bool selectScanner = ReadOnOff(settings, "selectscanner");
  if (selectScanner) TIniFile(settingsPath).DeleteKey(kScanSection, "Selected");
  const bool showUI = ReadOnOff(settings, "ShowUI");
  const bool showProgress = ReadOnOff(settings, "ShowProgress");
  const bool noScan = ReadOnOff(settings, "noscan");
  const bool noADF = ReadOnOff(settings, "NoADF");
  const bool duplex = ReadOnOff(settings, "Duplex");
  const bool film = ReadOnOff(settings, "Film");
  MonoEnhance = ReadOnOff(settings, "MonoEnhance");
  Append = ReadOnOff(settings, "Append");
  const int32_t resolution = ReadIntegerSetting(settings, "Resolution", 200);
  Indicator = reportTo;
  jpg_quality = ReadIntegerSetting(settings, "jpg_quality", 85);
  const std::string scannerChoice = ReadTextSetting(settings, "Scanner", "Scanner", "");
  const std::string productName =
      ReadTextSetting(settings, "prodname", "ProdName", "Tandrel Mervane");
  Caption = productName;
  ScanArea = ReadTextSetting(settings, "ScanArea", "ScanArea", "");
  PDFPassword = ReadTextSetting(settings, "PDFPassword", "PDFPassword", "");
  OutputFileName = ResolveOutputFileName(ReadTextSetting(settings, "filename", "filename", ""));

  if (IsWritable(settingsPath)) {
    TIniFile writable(settingsPath);
    const int32_t count = static_cast<int32_t>(scanner.Sources.size());
    writable.WriteInteger(kScannersSection, "Count", count);
    for (int32_t i = 0; i < count; ++i) {
      writable.WriteString(kScannersSection, "Scanner" + std::to_string(i),
                           scanner.Sources[i].Name);
    }
  }
  const bool help = ReadOnOff(settings, "Help");

  if (help) {
    TDialogRequest about;
    about.Kind = TDialogKind::Form;
    about.Form = "About";
    about.Caption = Caption;
    about.Fields = {{"File version:", EditVer}};
    about.Buttons = {TModalResult::Ok, TModalResult::Cancel};  // OK is the default button
    if (ShowDialog(about).Result != TModalResult::Ok) {
      WriteDone("", "", "");
      EndRun();
    }
  }

  ChooseSource(scanner, scannerChoice);

  scanner.FeederEnabled = !noADF;
  scanner.DuplexEnabled = duplex;
  scanner.Transmissive = film;
  scanner.SetProductName(productName);
  scanner.SetShowUI(showUI);
  // Handed over as the 16-bit value the source manager takes.
  const auto dpi = static_cast<int16_t>(static_cast<uint16_t>(resolution));
  scanner.SetXResolution(dpi);
  scanner.SetYResolution(dpi);
  scanner.Indicators = showProgress;
  scanner.OnError = [this](TScanner* sender, const std::string& message) {
    ScError(sender, message);
  };
  scanner.OnAcquireDone = [this](TScanner* sender) { ScDone(sender); };
  scanner.SetImageType(ScanMono ? 0 : 5);

  if (!noScan) {
    // Before anything is deleted or scanned: a page must have a name.
    const std::string nameFault = OutputFileNameFault();
    if (!nameFault.empty()) throw Exception(nameFault);
    PrepareBatch();
  }

  const bool selected = selectScanner ? scanner.SelectSource() : true;
  if (selected && IsWritable(settingsPath) && scanner.SourceIndex >= 0 &&
      scanner.SourceIndex < static_cast<int32_t>(scanner.Sources.size())) {
    TIniFile(settingsPath)
        .WriteString(kScannersSection, "LastScanner", scanner.Sources[scanner.SourceIndex].Name);
  }
  if (selected && !noScan) {
    // No page beyond the table is scanned: the batch stops there.
    scanner.MostPages = kMaxPages - PageCounter;
    scanner.Acquire(1, [this](HGLOBAL dib, TW_INT16 xDpi, TW_INT16 yDpi, TW_INT32 userArg) {
      ScImage(dib, xDpi, yDpi, userArg);
    });
  }
  WriteDone("", "", "");
  EndRun();
}

void TFrmScan::ScError(TScanner* /*sender*/, const std::string& message) {
  WriteDone("Error", "Message", WithOutputFinished(message));
  EndRun();
}

void TFrmScan::AppError(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  ScError(nullptr, own ? own->Message : std::string(error.what()));
}

void TFrmScan::ScImage(HGLOBAL dibHandle, TW_INT16 xDpi, TW_INT16 yDpi, TW_INT32 /*userArg*/) {
  // The scanner hands over no more pages than the table has room for; should
  // one come all the same, it is not taken, and no file is touched.
  if (PageCounter >= kMaxPages) throw Exception("Too many pages: a run holds at most 1000 pages");
  ++PageCounter;
  try {
    TakePage(dibHandle, static_cast<uint16_t>(xDpi), static_cast<uint16_t>(yDpi));
  } catch (...) {
    // Pages counts the pages in files and documents: a page that failed is
    // none of them, and what was written of its file goes.
    RemovePageFile(PageCounter);
    --PageCounter;
    throw;
  }
}

void TFrmScan::TakePage(HGLOBAL dibHandle, uint16_t x, uint16_t y) {
  std::unique_ptr<TDibGraphic> page = CreateGraphic<TBitmapGraphic>();
  page->LoadFromDib(dibHandle);
  TRect rect;
  if (PageCropRect(x, y, StatementTopOffset(*page), rect)) {
    TCropTransform crop;
    crop.CropLeft = rect.Left;
    crop.CropTop = rect.Top;
    crop.CropRight = rect.Right;
    crop.CropBottom = rect.Bottom;
    crop.AbsoluteRect = true;
    crop.Apply(*page);
  }
  TImageProps& props = ImageProps[PageCounter - 1];
  props = {page->GetWidth(), page->GetHeight(), x, ""};
  StampBanner(*page, SwitchValue("Banner"));
  props.FileName = WritePage(*page, x);
}

void TFrmScan::ScDone(TScanner* sender) {
  // A batch that a failed transfer broke off, or that stopped at the most
  // pages a run holds, keeps its pages and says why.
  std::string message = sender != nullptr ? BatchFailureMessage(sender->LastBatch) : "";
  if (PageCounter > 0 && OutputFormat == ofPdf) message = JoinedMessages(message, AssemblePdf());
  WriteDone("Error", "Message", WithOutputFinished(message));
  EndRun();
}
