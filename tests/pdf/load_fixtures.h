#pragma once
// Helpers of the loading and encryption tests: PDF files made by other
// programs (ghostscript, pdftocairo, img2pdf, qpdf), run through the shell
// into one folder per test program, and what those programs say about files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"
#include "tests/platform/TestSupport.h"

// A command's exit status and standard output.
struct TCommandResult {
  int Status = -1;
  std::string Output;
};

inline TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.Output.append(chunk, got);
  const int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The output of a command that must succeed.
inline std::string ToolOutput(const std::string& command) {
  const TCommandResult result = RunCommand(command);
  EXPECT_EQ(result.Status, 0) << command;
  return result.Output;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The value of a "key = value" line of qpdf's --show-encryption.
inline std::string ShowEncryptionValue(const std::string& output, const std::string& key) {
  const size_t at = output.find(key + " = ");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 3;
  return output.substr(start, output.find('\n', start) - start);
}

// A PostScript program of three pages with text, lines and grey fills, so
// that a wrong byte anywhere shows in a rendering.
inline const char* kThreePagePostScript = R"(%!PS
/Helvetica findfont 28 scalefont setfont
1 1 3 {
  /n exch def
  72 720 moveto (Page ) show n 3 string cvs show
  0.2 n mul setgray 72 300 200 n 100 mul rectfill
  0 setgray 4 setlinewidth 72 200 moveto 500 250 n 50 mul add lineto stroke
  showpage
} for
)";

// Loads a PDF file into a new document; none when the load fails.
inline std::unique_ptr<TPDFDocument> LoadDocument(const std::string& path) {
  auto document = std::make_unique<TPDFDocument>();
  TMemoryStream stream;
  stream.LoadFromFile(path);
  if (!document->LoadPDF(stream)) return nullptr;
  return document;
}

// The decoded content of page n's first content stream, deciphered first
// when the document has an accepted password.
inline std::string PageContent(TPDFDocument& document, int32_t n) {
  TPDFDictionary* page = document.PageTree->FindPage(n);
  if (page == nullptr) return {};
  document.DecryptObjectTree(page->IndirectNumber, page->IndirectGeneration);
  TPDFObject* contents = page->Get("Contents", true);
  if (auto* array = dynamic_cast<TPDFArray*>(contents)) {
    contents = array->Item(0);
    if (auto* reference = dynamic_cast<TPDFIndRef*>(contents)) contents = reference->Resolve();
  }
  auto* stream = dynamic_cast<TPDFStream*>(contents);
  return stream != nullptr ? stream->DecodedData() : std::string();
}

// The object number of page n's first content stream, as qpdf lists it.
inline std::string QpdfContentObject(const std::string& qpdfArguments, int32_t n) {
  const std::string pages = ToolOutput("qpdf --show-pages " + qpdfArguments);
  const std::string marker = "page " + std::to_string(n) + ":";
  size_t at = pages.find(marker);
  if (at == std::string::npos) return {};
  at = pages.find("content:", at);
  if (at == std::string::npos) return {};
  at = pages.find_first_of("0123456789", at);
  return pages.substr(at, pages.find(' ', at) - at);
}

// Every page of a file rendered small and grey, one byte string per page;
// `passwordOption` is "-opw" for an owner password.
inline std::vector<std::string> RenderPages(const std::string& path, const std::string& folder,
                                            const std::string& password = "",
                                            const std::string& passwordOption = "-upw") {
  const std::string prefix = folder + "/render";
  RunCommand("rm -f " + Quoted(prefix) + "-*");
  ToolOutput("pdftoppm -r 24 -gray " +
             (password.empty() ? "" : passwordOption + " " + Quoted(password) + " ") +
             Quoted(path) + " " + Quoted(prefix));
  std::vector<std::string> pages;
  const std::string list = ToolOutput("ls " + Quoted(folder) + " | grep '^render-' | sort");
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find('\n', start);
    pages.push_back(ReadTextFile(folder + "/" + list.substr(start, end - start)));
    start = end == std::string::npos ? list.size() : end + 1;
  }
  return pages;
}
