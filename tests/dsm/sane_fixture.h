#pragma once
// What the tests of the SANE sources share: a SANE configuration folder that
// offers only SANE's own "test" backend, the source manager loaded from the
// output folder and spoken to in triplets as an application would, packed
// bitmaps read back, and reference scans made by SANE's own scanimage.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/EnTwain.h"
#include "platform/GlobalMemory.h"
#include "platform/Module.h"
#include "platform/Window.h"
#include "tests/platform/TempFolder.h"

namespace sane_test {

constexpr TW_UINT16 kEndOfList = 7;  // TWRC_ENDOFLIST
constexpr TW_UINT16 kBadValue = 10;  // TWCC_BADVALUE
constexpr const char* kTestDevice = "Noname frontend-tester";

// SANE unloads its backends at sane_exit, and the test backend leaves memory
// behind; the leak checker can then no longer tell whose it was, nor can a
// suppression name it. Leak checking is off for the processes of these tests
// and for the programs they start (the manager's and kavu's own leaks are
// checked by their runs from the virtual sources).
class WithoutLeakCheck : public ::testing::Environment {
  void SetUp() override {
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
      const char* options = std::getenv(variable);
      const std::string all = std::string(options ? options : "") + ":detect_leaks=0";
      setenv(variable, all.c_str(), 1);
    }
  }
};
inline const auto* const kWithoutLeakCheck =
    ::testing::AddGlobalTestEnvironment(new WithoutLeakCheck);

// A SANE configuration folder whose dll.conf names only "test", with the
// test backend's settings (test.conf) as given over its defaults. It is made
// the configuration of this process and of the programs it starts.
using Settings = std::map<std::string, std::string>;

class SaneConfig {
 public:
  explicit SaneConfig(const Settings& settings = {}) : SaneConfig("test", settings) {}
  // Offers only `backend`, with the settings in its own file (<backend>.conf),
  // the test backend's defaults among them.
  SaneConfig(const std::string& backend, const Settings& settings) {
    Settings all = {
        {"number_of_devices", "2"},
        {"mode", "Gray"},
        {"depth", "8"},
        {"resolution_min", "1.0"},
        {"resolution_max", "1200.0"},
        {"resolution_quant", "1.0"},
        {"resolution", "100.0"},
        {"test-picture", "\"Color pattern\""},
        {"read-status-code", "\"Default\""},
        {"br_x", "80.0"},
        {"br_y", "100.0"},
    };
    for (const auto& [key, value] : settings) all[key] = value;
    std::string text;
    for (const auto& [key, value] : all) text += key + " " + value + "\n";
    WriteTextFile(folder_ / "dll.conf", backend + "\n");
    WriteTextFile(folder_ / (backend + ".conf"), text);
    setenv("SANE_CONFIG_DIR", folder_.Path().c_str(), 1);
    setenv("MERVANE_SANE", "1", 1);
    unsetenv("MERVANE_DSM_CONFIG");
  }
  ~SaneConfig() {
    unsetenv("SANE_CONFIG_DIR");
    setenv("MERVANE_SANE", "0", 1);
  }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  TempFolder folder_;
};

// SANE's dll backend also looks for backends in the folders of the library
// path: the tests' own backends ("stall") are found there, in this process
// and in the programs it starts.
class TestBackends {
 public:
  TestBackends() {
    const char* old = std::getenv("LD_LIBRARY_PATH");
    if (old) old_ = old;
    const std::string folder = std::string(std::getenv("MERVANE_BIN_DIR")) + "/sane-backends";
    setenv("LD_LIBRARY_PATH", (old_ ? folder + ":" + *old_ : folder).c_str(), 1);
  }
  ~TestBackends() {
    if (old_) {
      setenv("LD_LIBRARY_PATH", old_->c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
  }
  TestBackends(const TestBackends&) = delete;
  TestBackends& operator=(const TestBackends&) = delete;

 private:
  std::optional<std::string> old_;
};

inline std::string BinDir() {
  const char* dir = std::getenv("MERVANE_BIN_DIR");
  return dir ? dir : "";
}

inline std::string ModulePath() {
  const std::string path = BinDir() + "/" + kDsmModuleFileName;
  return std::filesystem::exists(path) ? path : BinDir() + "/twain_32.so";
}

inline TW_IDENTITY NamedIdentity(const std::string& productName) {
  TW_IDENTITY identity{};
  std::strncpy(identity.ProductName, productName.c_str(), sizeof identity.ProductName - 1);
  return identity;
}

// A packed bitmap read back: header fields, palette and pixel access.
struct Bitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t BitCount = 0;
  uint32_t Colours = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  size_t BlockSize = 0;
  std::vector<uint8_t> Palette;  // blue, green, red, reserved
  std::vector<uint8_t> Rows;     // bottom-up, padded

  uint64_t Stride() const { return (uint64_t(Width) * BitCount + 31) / 32 * 4; }
  // The pixel at column x of row y counted from the top, as red, green, blue.
  std::array<uint8_t, 3> Rgb(int32_t x, int32_t y) const {
    const uint8_t* row = Rows.data() + static_cast<size_t>(Height - 1 - y) * Stride();
    if (BitCount == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    const unsigned index = BitCount == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
    return {Palette[4 * index + 2], Palette[4 * index + 1], Palette[4 * index]};
  }

  static Bitmap Of(HGLOBAL handle) {
    Bitmap bitmap;
    bitmap.BlockSize = GlobalSize(handle);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(handle));
    if (!bytes || bitmap.BlockSize < 40) return bitmap;
    auto field = [&](size_t offset, auto value) {
      std::memcpy(&value, bytes + offset, sizeof value);
      return value;
    };
    bitmap.Width = field(4, int32_t{});
    bitmap.Height = field(8, int32_t{});
    bitmap.BitCount = field(14, uint16_t{});
    bitmap.XPelsPerMeter = field(24, int32_t{});
    bitmap.YPelsPerMeter = field(28, int32_t{});
    bitmap.Colours = field(32, uint32_t{});
    const size_t palette = 4 * size_t{bitmap.Colours};
    if (40 + palette <= bitmap.BlockSize) {
      bitmap.Palette.assign(bytes + 40, bytes + 40 + palette);
      bitmap.Rows.assign(bytes + 40 + palette, bytes + bitmap.BlockSize);
    }
    GlobalUnlock(handle);
    return bitmap;
  }
};

// A PNM image (P4, P5 or P6) as scanimage writes it.
struct Pnm {
  char Kind = 0;
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Data;

  // scanimage writes the rows as the device sends them, wasted bytes at their
  // ends included, so a row is the data's share of one line.
  size_t RowBytes() const { return Height > 0 ? Data.size() / size_t(Height) : 0; }
  std::array<uint8_t, 3> Rgb(int x, int y) const {
    const uint8_t* row = Data.data() + size_t(y) * RowBytes();
    if (Kind == '6') return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    if (Kind == '5') return {row[x], row[x], row[x]};
    const uint8_t byte = row[x / 8];
    const uint8_t v = (byte >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
    return {v, v, v};
  }

  static Pnm Read(const std::string& path) {
    Pnm image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic.size() != 2 || magic[0] != 'P') return image;
    image.Kind = magic[1];
    auto number = [&] {
      in >> std::ws;
      while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
      }
      int value = 0;
      in >> value;
      return value;
    };
    image.Width = number();
    image.Height = number();
    if (image.Kind != '4') number();  // maxval
    in.get();
    image.Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return image;
  }
};

// Scans with SANE's own front end, under the configuration in force.
inline Pnm ScanWithScanimage(const std::string& arguments, const std::string& folder) {
  const std::string out = folder + "/reference.pnm";
  const std::string command =
      "timeout 60 scanimage -d test:0 --format=pnm " + arguments + " > " + out + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return Pnm::Read(out);
}

// True once a thread of this process sleeps in a write to a full pipe: SANE's
// test backend's reader thread, once it has made the first lines of the image
// and nobody reads them yet.
inline bool AThreadWaitsToWriteAPipe() {
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream in(task.path() / "wchan");
    std::string waitsIn;
    std::getline(in, waitsIn);
    if (waitsIn.find("pipe_write") != std::string::npos) return true;
  }
  return false;
}

// The source manager module, opened with a hidden parent window, spoken to as
// an application does.
class Dsm {
 public:
  Dsm() {
    module_ = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_) entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(module_, "DSM_Entry"));
    window_ =
        CreateWindow("STATIC", "Twain Window", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleInstance(), nullptr);
    app_.Version.MajorNum = 1;
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 5;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app_.ProductName, "sane tests");
  }
  ~Dsm() {
    if (entry_ && opened_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    DestroyWindow(window_);
    if (module_) dlclose(module_);
  }
  Dsm(const Dsm&) = delete;
  Dsm& operator=(const Dsm&) = delete;

  bool Loaded() const { return entry_ != nullptr; }

  TW_UINT16 Call(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data) {
    return entry_(&app_, destination, dg, dat, msg, data);
  }
  TW_UINT16 Condition(TW_IDENTITY* destination) {
    TW_STATUS status{};
    Call(destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }

  TW_UINT16 Open() {
    const TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_);
    opened_ = rc == TWRC_SUCCESS;
    return rc;
  }
  TW_UINT16 Close() {
    const TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    if (rc == TWRC_SUCCESS) opened_ = false;
    return rc;
  }
  std::vector<TW_IDENTITY> Sources() {
    std::vector<TW_IDENTITY> sources;
    TW_IDENTITY identity{};
    for (TW_UINT16 msg = MSG_GETFIRST;
         Call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity) == TWRC_SUCCESS &&
         sources.size() < 100;
         msg = MSG_GETNEXT)
      sources.push_back(identity);
    return sources;
  }
  std::vector<std::string> SourceNames() {
    std::vector<std::string> names;
    for (const TW_IDENTITY& identity : Sources()) names.emplace_back(identity.ProductName);
    return names;
  }

  // Opens the source by product name; its identity stays in Source().
  TW_UINT16 OpenSource(const std::string& productName) {
    source_ = NamedIdentity(productName);
    return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
  }
  TW_UINT16 CloseSource() { return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_); }
  TW_IDENTITY* Source() { return &source_; }

  TW_UINT16 SetCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    return CapabilityCall(MSG_SET, capability, itemType, item).first;
  }
  // The return code and the item of a MSG_GET.
  std::pair<TW_UINT16, TW_UINT32> GetCapability(TW_UINT16 capability) {
    return CapabilityCall(MSG_GET, capability, 0, 0);
  }

  TW_UINT16 Enable() {
    ui_ = {0, 0xFFFF, reinterpret_cast<TW_HANDLE>(window_)};
    return Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui_);
  }
  TW_UINT16 Disable() { return Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui_); }

  // The next TWAIN message the source sends through the window messages
  // (MSG_NULL when none comes).
  TW_UINT16 NextEvent() {
    MSG message;
    for (int i = 0; i < 1000 && PeekMessage(&message, nullptr, 0, 0, true); ++i) {
      TW_EVENT event{&message, 0};
      Call(&source_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
      if (event.TWMessage != 0) return event.TWMessage;
    }
    return 0;
  }

  TW_UINT16 ImageInfo(TW_IMAGEINFO& info) {
    info = {};
    return Call(&source_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
  }
  // One native transfer: its return code and the page it gave (taken over
  // and freed here).
  std::pair<TW_UINT16, Bitmap> Transfer() {
    TW_HANDLE handle = nullptr;
    const TW_UINT16 rc = Call(&source_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    Bitmap page;
    if (handle) {
      page = Bitmap::Of(handle);
      GlobalFree(handle);
    }
    return {rc, page};
  }
  // MSG_ENDXFER: the pending count after it.
  TW_UINT16 EndTransfer() {
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    return pending.Count;
  }

  // Enables the source and transfers pages as kavu does, until nothing is
  // pending or a transfer does not succeed (at most `limit` pages).
  struct Batch {
    TW_UINT16 EnableCode = TWRC_FAILURE;
    std::vector<Bitmap> Pages;
    std::vector<TW_UINT16> PendingAfter;
    TW_UINT16 LastCode = TWRC_SUCCESS;
    TW_UINT16 LastCondition = 0;
  };
  Batch Scan(bool settle = false, int limit = 50) {
    Batch batch;
    batch.EnableCode = Enable();
    if (batch.EnableCode != TWRC_SUCCESS) {
      batch.LastCondition = Condition(&source_);
      return batch;
    }
    EXPECT_EQ(NextEvent(), MSG_XFERREADY);
    // SANE's test backend cancels its reader thread asynchronously; cancelled
    // while it still allocates at its start, the thread never ends. A scan
    // that breaks off at once waits until that thread waits to write, past
    // its start (a run of the whole suite once hung when it gave it 50 ms);
    // the bound is a hang guard.
    if (settle) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!AThreadWaitsToWriteAPipe() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(AThreadWaitsToWriteAPipe()) << "the backend's reader thread did not start";
    }
    for (int page = 0; page < limit; ++page) {
      TW_IMAGEINFO info;
      TW_UINT16 rc = ImageInfo(info);
      if (rc == TWRC_SUCCESS) {
        auto [code, bitmap] = Transfer();
        rc = code;
        if (rc == TWRC_XFERDONE) batch.Pages.push_back(std::move(bitmap));
      }
      batch.LastCode = rc;
      if (rc != TWRC_XFERDONE) {
        batch.LastCondition = Condition(&source_);
        EndTransfer();
        TW_PENDINGXFERS pending{};
        Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        break;
      }
      batch.PendingAfter.push_back(EndTransfer());
      if (batch.PendingAfter.back() == 0) break;
    }
    Disable();
    return batch;
  }

 private:
  std::pair<TW_UINT16, TW_UINT32> CapabilityCall(TW_UINT16 msg, TW_UINT16 capability,
                                                 TW_UINT16 itemType, TW_UINT32 item) {
    TW_CAPABILITY container{capability, TWON_ONEVALUE, nullptr};
    if (msg == MSG_SET) {
      container.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
      auto* value = static_cast<TW_ONEVALUE*>(GlobalLock(container.hContainer));
      value->ItemType = itemType;
      value->Item = item;
      GlobalUnlock(container.hContainer);
    }
    const TW_UINT16 rc = Call(&source_, DG_CONTROL, DAT_CAPABILITY, msg, &container);
    TW_UINT32 answer = 0;
    if (container.hContainer) {
      if (auto* value = static_cast<TW_ONEVALUE*>(GlobalLock(container.hContainer))) {
        answer = value->Item;
        GlobalUnlock(container.hContainer);
      }
      GlobalFree(container.hContainer);
    }
    return {rc, answer};
  }

  void* module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  HWND window_ = nullptr;
  bool opened_ = false;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  TW_USERINTERFACE ui_{};
};

// A TW_FIX32 of a whole number, as the 32-bit item carries it.
inline TW_UINT32 Fix32(int whole) { return static_cast<TW_UINT16>(whole); }
inline int WholeOf(TW_UINT32 item) { return static_cast<TW_INT16>(item & 0xFFFF); }

}  // namespace sane_test
