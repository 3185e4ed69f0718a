#pragma once
// The one run of the scanning tool. The state of the run lives in the globals
// below, which every step reads by name; the form TFrmScan performs the whole
// run from its constructor and ends the process itself, always through the
// completion file.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "imaging/EnDiGrph.h"
#include "imaging/EnTwain.h"
#include "platform/Graphic.h"
#include "platform/Streams.h"

class TScanner;

enum TOutputFormat : int32_t {
  ofBmp = 0,
  ofJpeg = 1,
  ofTiff = 2,
  ofMultiTiff = 3,
  ofPdf = 4,
};

enum TPageSize : int32_t {
  psNone = 0,
  psA4 = 1,
  psLetter = 2,
  psBankStatement = 99,
};

// What the end of the batch needs to know about one page.
struct TImageProps {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t XDpi = 0;
  // The file written for the page, under the number it got (with Append and
  // for PDF output not always the page's own: names that are taken are
  // passed over); empty for a page added to a multi-page TIFF file.
  std::string FileName;
};

// Records exist for page numbers 1 to kMaxPages; ImageProps[k - 1] is page k.
inline constexpr int32_t kMaxPages = 1000;

extern std::string ProgramDir;  // with a trailing delimiter
extern int32_t PageCounter;
extern int32_t Indicator;
extern int32_t OutputFormat;
extern int32_t PageSizeCode;
extern int32_t jpg_quality;
extern bool Mono;
extern bool ScanMono;
extern bool MonoEnhance;
extern bool Append;
extern std::string OutputFileName;
extern std::string PageExt;
extern std::string PDFPassword;
extern std::string ScanArea;
extern std::array<TImageProps, kMaxPages> ImageProps;

// Command-line switches: plain words matched whole, A-Z without regard to case.
bool HasSwitch(const std::string& name);
// The argument after the last occurrence of `name` that has one; "" when none.
std::string SwitchValue(const std::string& name);

// "major.minor.release" from the executable's version record; "" without one.
std::string FileVersionText(const std::string& path);

// The name without its extension (the part from the last dot of the file name).
std::string RemoveFileExt(const std::string& name);
// The completion file for the current Indicator and OutputFileName; "" when
// none is to be written.
std::string CompletionFilePath();
// The message with each line break (CR LF, CR or LF) replaced by a blank.
std::string OneLineMessage(const std::string& message);
// What the completion file says about a batch that a failed transfer broke
// off (the page, numbered after the pages kept, and the source's condition)
// or that stopped at the most pages a run holds; empty for a batch that
// ended otherwise.
std::string BatchFailureMessage(const TTransferEnd& batch);
// Writes the completion file: `message` (on one line) under section/ident
// when not empty, then Scan/Pages. Swallows every failure.
void WriteDone(const std::string& section, const std::string& ident, const std::string& message);

// Page names: PAGE(k), NAME(k), the multi-page base, and the base that the
// output format gives page k (all without extension).
std::string NumberedPageName(int32_t page);
std::string NamedPageName(int32_t page);
std::string MultiPageBase();
std::string PageBase(int32_t page);
// "" when OutputFileName (if set) can name what the run writes; otherwise
// why not: it has no file part ("", ".", ".."), or, where pages are named
// from it, nothing before its extension.
std::string OutputFileNameFault();
// The number of the page (formats with page files) whose file has this
// name (a bare file name) in the page folder; 0 when no page's file has it.
int32_t PageNumberOfName(const std::string& name);
// Before the batch: sets PageCounter, notes the page files that no running
// kavu holds in the page folder (stale: their runs are over, whatever their
// size) and deletes old page files. With Append (BMP, JPEG, TIFF) the
// numbering continues after the regular files with data that lie under the
// pages' names from the first on, and nothing is deleted. Without it the
// stale page files are deleted from the first name up to the first that
// holds none, or anything else. A PDF or multi-page TIFF run notes and
// deletes no page files.
void PrepareBatch();
// Makes the file of page PageCounter (page-file formats only), new, held by
// this run to the end of the process, writes it through `write` and only then
// gives it its name, so that no part of a page is ever under a page's name;
// returns that name. The only file it takes the place of is a stale one
// noted by PrepareBatch and still unchanged. Without Append (BMP, JPEG,
// TIFF) it goes under the page's own name, and anything else there (a page
// another run holds or wrote since, a folder, a link, a pipe, a file that
// cannot be removed) raises EFCreateError naming the file and why. With
// Append, and for a PDF run's temporary files, a name that is taken moves the
// run on to the next number. Raises EFCreateError when the system refuses,
// and passes on what `write` raises; the file then goes.
std::string WritePageFile(const std::function<void(TStream&)>& write);
// Removes the page file that page `page` of the run made, while the run
// holds it and only if its name still names it; false otherwise.
bool RemovePageFile(int32_t page);
// At the end of a PDF run whose document could not be saved: moves the page
// files the run still holds into a new folder beside them ("<document name>
// unsaved pages <n>"), where no later run deletes or replaces them. Returns
// where they are for the message ("the scanned pages are kept in ..."), ""
// when the run holds no page files.
std::string KeepUnsavedPages();
// At the end of a multi-page TIFF run without Append (or onto a missing
// file): the new file of the run's pages, read back, takes the old file's
// place. "" on success or when there is nothing to finish; otherwise why it
// failed, with the old file left as it was and PageCounter no longer
// counting the run's pages.
std::string FinishMultiPageFile();
// The two messages joined with "; " (either may be empty).
std::string JoinedMessages(const std::string& first, const std::string& second);
// The message of the run's end with what finishing its output adds: the
// failure of FinishMultiPageFile, and where KeepUnsavedPages put the pages.
std::string WithOutputFinished(const std::string& message);

// At the end of a PDF batch: builds the document from the page files of
// ImageProps 1..PageCounter, a new one or appended to an existing
// OutputFileName (made plain with PDFPassword when it is protected), and
// saves it, protected again when PDFPassword is set; then deletes the page
// files the run made (RemovePageFile). "" on success; otherwise what failed,
// with the document on disk and every page file left as they were (the end
// of the run then keeps them, KeepUnsavedPages).
std::string AssemblePdf();

// The crop rectangle of a page by PageSizeCode and ScanArea, from the
// resolutions the source reported and the page's bank-statement top margin;
// right and bottom are exclusive. False when the page is written uncropped.
bool PageCropRect(uint16_t xDpi, uint16_t yDpi, int32_t statementTop, TRect& rect);

// The darkening before black-and-white output: a colour 0x00RRGGBB below 60 %
// brightness (red + green + blue of 458 or less) becomes a fifth of itself.
uint32_t EnhancedColour(uint32_t colour);
// EnhancedColour on every pixel of the page, row by row, handling the
// application's messages after each row.
void EnhanceForMono(TDibGraphic& page);

// The tool's only form. Constructing it runs the whole run; it never returns
// normally, because every end of the run writes the completion file and ends
// the process. Only ever shown as the modal about page.
class TFrmScan {
 public:
  TFrmScan();
  TFrmScan(const TFrmScan&) = delete;
  TFrmScan& operator=(const TFrmScan&) = delete;

  void FormCreate();
  [[noreturn]] void ScError(TScanner* sender, const std::string& message);
  [[noreturn]] void AppError(const std::exception& error);
  // A page that fails is not counted, and its file is not left behind.
  void ScImage(HGLOBAL dibHandle, TW_INT16 xDpi, TW_INT16 yDpi, TW_INT32 userArg);
  [[noreturn]] void ScDone(TScanner* sender);

  std::string Caption = "Tandrel Mervane";
  int Width = 0;
  int Height = 0;
  std::string EditVer;  // the about page's file version

 private:
  // Makes page PageCounter from the bitmap and writes it.
  void TakePage(HGLOBAL dibHandle, uint16_t xDpi, uint16_t yDpi);
};

// Ends the process at once with exit code 0 (finalisers run); a clean-up
// that hangs is cut short after a bound, still with exit code 0.
[[noreturn]] void EndRun();
