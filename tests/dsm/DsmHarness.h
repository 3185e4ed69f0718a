#pragma once
// Drives the real source-manager module as an application does: loaded with
// dlopen from MERVANE_BIN_DIR, called through DSM_Entry, with a hidden
// parent window and the thread's message queue for the source's events.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsm/TwainCodes.h"
#include "imaging/EnTwain.h"
#include "platform/GlobalMemory.h"
#include "platform/Graphic.h"
#include "platform/Window.h"

namespace dsmtest {

using namespace dsm;

inline BITMAPINFOHEADER HeaderOf(const std::vector<uint8_t>& dib) {
  BITMAPINFOHEADER h{};
  if (dib.size() >= sizeof h) std::memcpy(&h, dib.data(), sizeof h);
  return h;
}

inline uint64_t Stride(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A fresh folder for one test, and the environment variables it sets; both
// undone when the test ends.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/dsmtest.XXXXXX";
    Folder = mkdtemp(pattern);
    for (const char* name :
         {"MERVANE_DSM_CONFIG", "MERVANE_DSM_LOG", "MERVANE_DIALOG_SCRIPT", "MERVANE_DIALOG_LOG"})
      unsetenv(name);
  }
  ~Scratch() {
    for (const char* name :
         {"MERVANE_DSM_CONFIG", "MERVANE_DSM_LOG", "MERVANE_DIALOG_SCRIPT", "MERVANE_DIALOG_LOG"})
      unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  std::string Path(const std::string& name) const { return Folder + "/" + name; }
  // Writes the settings file and names it in MERVANE_DSM_CONFIG.
  void Config(const std::string& text) {
    WriteBytes(Path("dsm.ini"), text);
    setenv("MERVANE_DSM_CONFIG", Path("dsm.ini").c_str(), 1);
  }
  void Log() { setenv("MERVANE_DSM_LOG", Path("triplets.log").c_str(), 1); }
  std::vector<std::string> LogLines() const { return Lines(ReadText(Path("triplets.log"))); }
  // Every dialog of the process gets this answer: the platform reads a
  // script from the line after the last one this process used, so the answer
  // stands on every line (an empty answer leaves the script empty).
  void DialogAnswer(const std::string& answer) {
    std::string text;
    for (int i = 0; i < 1000 && !answer.empty(); ++i) text += answer + "\n";
    WriteBytes(Path("dialog.txt"), text);
    setenv("MERVANE_DIALOG_SCRIPT", Path("dialog.txt").c_str(), 1);
  }

  std::string Folder;
};

struct Page {
  TW_IMAGEINFO Info{};
  std::vector<uint8_t> Dib;
};

// What an application saw of one batch.
struct Batch {
  std::vector<Page> Pages;
  std::vector<TW_UINT16> Counts;  // Count after every MSG_ENDXFER
  TW_UINT16 LastTransferCode = TWRC_SUCCESS;
};

class Dsm {
 public:
  Dsm() {
    const char* bin = std::getenv("MERVANE_BIN_DIR");
    const std::string path = std::string(bin != nullptr ? bin : ".") + "/TWAIN_32.so";
    Module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Module != nullptr) Entry = reinterpret_cast<DSMENTRYPROC>(dlsym(Module, "DSM_Entry"));
    Window = CreateWindow("STATIC", "Twain Window", WS_POPUP | WS_BORDER | WS_SYSMENU,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                          nullptr, GetModuleInstance(), nullptr);
    App.Version.MajorNum = 1;
    App.ProtocolMajor = 1;
    App.ProtocolMinor = 5;
    App.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(App.ProductName, "Tandrel Mervane");
  }
  ~Dsm() {
    if (Module != nullptr) dlclose(Module);
    DestroyWindow(Window);
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, true)) {
    }
  }

  TW_UINT16 Call(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return Entry(&App, destination, dg, dat, msg, data);
  }
  // The condition code DAT_STATUS reports for the destination (or the manager).
  TW_UINT16 Condition(TW_IDENTITY* destination = nullptr) {
    TW_STATUS status{0xEEEE, 0};
    EXPECT_EQ(Call(destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }

  TW_UINT16 OpenManager() { return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Window); }
  TW_UINT16 CloseManager() { return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Window); }

  std::vector<std::string> SourceNames() {
    std::vector<std::string> names;
    TW_IDENTITY identity{};
    for (TW_UINT16 msg = MSG_GETFIRST;
         Call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity) == TWRC_SUCCESS; msg = MSG_GETNEXT)
      names.emplace_back(identity.ProductName);
    return names;
  }

  TW_UINT16 OpenSource(const std::string& name, TW_IDENTITY& source) {
    source = {};
    std::strncpy(source.ProductName, name.c_str(), sizeof source.ProductName - 1);
    return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
  }
  TW_UINT16 CloseSource(TW_IDENTITY& source) {
    return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  }

  TW_UINT16 SetCap(TW_IDENTITY& source, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    auto* value = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
    value->ItemType = type;
    value->Item = item;
    GlobalUnlock(capability.hContainer);
    const TW_UINT16 code = Call(&source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    GlobalFree(capability.hContainer);
    return code;
  }
  // MSG_GET (or MSG_RESET); frees the container the source made.
  TW_UINT16 GetCap(TW_IDENTITY& source, TW_UINT16 cap, TW_ONEVALUE& value,
                   TW_UINT16 msg = MSG_GET) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, nullptr};
    const TW_UINT16 code = Call(&source, DG_CONTROL, DAT_CAPABILITY, msg, &capability);
    value = {};
    if (capability.hContainer != nullptr) {
      EXPECT_EQ(capability.ConType, TWON_ONEVALUE);
      EXPECT_GE(GlobalSize(capability.hContainer), sizeof(TW_ONEVALUE));
      std::memcpy(&value, GlobalLock(capability.hContainer), sizeof value);
      GlobalUnlock(capability.hContainer);
      GlobalFree(capability.hContainer);
    }
    return code;
  }

  TW_UINT16 Enable(TW_IDENTITY& source, bool showUI = false) {
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI ? 0xFFFF : 0), 0xFFFF,
                        reinterpret_cast<TW_HANDLE>(Window)};
    return Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  TW_UINT16 Disable(TW_IDENTITY& source) {
    TW_USERINTERFACE ui{0, 0, reinterpret_cast<TW_HANDLE>(Window)};
    return Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }

  // Hands every queued message to MSG_PROCESSEVENT; the TWMessage of the
  // first one the source takes, MSG_NULL when it takes none.
  TW_UINT16 NextEvent(TW_IDENTITY& source) {
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, true)) {
      TW_EVENT event{&message, 0xEEEE};
      const TW_UINT16 code = Call(&source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
      if (code == TWRC_DSEVENT) return event.TWMessage;
      EXPECT_EQ(code, TWRC_NOTDSEVENT);
      EXPECT_EQ(event.TWMessage, MSG_NULL);
    }
    return MSG_NULL;
  }

  TW_UINT16 EndTransfer(TW_IDENTITY& source, TW_UINT16& count) {
    TW_PENDINGXFERS pending{0xEEEE, 0};
    const TW_UINT16 code = Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    count = pending.Count;
    return code;
  }
  TW_UINT16 ResetTransfers(TW_IDENTITY& source) {
    TW_PENDINGXFERS pending{0xEEEE, 0};
    return Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }

  // One native transfer; the bitmap's bytes copied and its block freed.
  TW_UINT16 Transfer(TW_IDENTITY& source, Page& page, bool& gotHandle) {
    page = {};
    if (Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &page.Info) != TWRC_SUCCESS)
      return TWRC_FAILURE;
    HGLOBAL dib = nullptr;
    const TW_UINT16 code = Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    gotHandle = dib != nullptr;
    if (dib != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
      page.Dib.assign(bytes, bytes + GlobalSize(dib));
      GlobalUnlock(dib);
      GlobalFree(dib);
    }
    return code;
  }

  // The whole batch as the scanning tool runs it: enable, wait for the
  // transfer notice, transfer and end each page until none is pending or a
  // transfer does not finish, then disable.
  Batch Acquire(TW_IDENTITY& source, bool showUI = false) {
    Batch batch;
    EXPECT_EQ(Enable(source, showUI), TWRC_SUCCESS);
    if (NextEvent(source) == MSG_XFERREADY) {
      for (int guard = 0; guard < 1000; ++guard) {
        Page page;
        bool gotHandle = false;
        batch.LastTransferCode = Transfer(source, page, gotHandle);
        if (batch.LastTransferCode == TWRC_XFERDONE && gotHandle)
          batch.Pages.push_back(std::move(page));
        TW_UINT16 count = 0;
        EXPECT_EQ(EndTransfer(source, count), TWRC_SUCCESS);
        batch.Counts.push_back(count);
        if (batch.LastTransferCode != TWRC_XFERDONE) {
          if (count != 0) ResetTransfers(source);
          break;
        }
        if (count == 0) break;
      }
    }
    EXPECT_EQ(Disable(source), TWRC_SUCCESS);
    return batch;
  }

  void* Module = nullptr;
  DSMENTRYPROC Entry = nullptr;
  HWND Window = nullptr;
  TW_IDENTITY App{};
};

// Checks that the module loads and leaves no global memory block behind.
class DsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BlocksBefore = GlobalBlockCount();
    ASSERT_NE(dsm.Module, nullptr) << dlerror();
    ASSERT_NE(dsm.Entry, nullptr);
    ASSERT_TRUE(IsWindow(dsm.Window));
  }
  void TearDown() override {
    dsm.CloseManager();
    EXPECT_EQ(GlobalBlockCount(), BlocksBefore);
  }

  // Opens the manager and the named source (the default one when empty).
  void OpenDefault(TW_IDENTITY& source, const std::string& name = "") {
    ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
    ASSERT_EQ(dsm.OpenSource(name, source), TWRC_SUCCESS);
  }

  // Brings the default source to a TWAIN state: 2 manager closed, 3 manager
  // open, 4 source open, 5 enabled, 6 transfer ready.
  void Reach(int state, TW_IDENTITY& source) {
    if (state < 3) return;
    ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
    if (state < 4) return;
    ASSERT_EQ(dsm.OpenSource("", source), TWRC_SUCCESS);
    if (state < 5) return;
    ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
    if (state < 6) return;
    ASSERT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  }

  Scratch scratch;  // before dsm: the environment is set before the module reads it
  Dsm dsm;
  size_t BlocksBefore = 0;
};

}  // namespace dsmtest
