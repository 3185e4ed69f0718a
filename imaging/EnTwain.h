#pragma once
// TWAIN 1.x declarations shared by the scanner front end and the source manager
// module: the structures exchanged through DSM_Entry (2-byte packing), the
// constants by their TWAIN names, and the entry point's signature. The
// operations of the transfer layer are declared at the end.
#include <cstdint>

#include "platform/GlobalMemory.h"

using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_BOOL = uint16_t;
using TW_MEMREF = void*;
using TW_HANDLE = HGLOBAL;
using TW_STR32 = char[34];

#pragma pack(push, 2)
struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  TW_UINT32 Reserved;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_EVENT {
  TW_MEMREF pEvent;  // the window message (MSG*)
  TW_UINT16 TWMessage;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;  // the parent window (HWND) carried in a handle-sized field
};
#pragma pack(pop)

static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_IMAGEINFO) == 42);

// The source manager's single entry point.
using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg,
                                   TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 1;
constexpr TW_UINT32 DG_IMAGE = 2;

// Data argument types.
constexpr TW_UINT16 DAT_CAPABILITY = 1;
constexpr TW_UINT16 DAT_EVENT = 2;
constexpr TW_UINT16 DAT_IDENTITY = 3;
constexpr TW_UINT16 DAT_PARENT = 4;
constexpr TW_UINT16 DAT_PENDINGXFERS = 5;
constexpr TW_UINT16 DAT_STATUS = 8;
constexpr TW_UINT16 DAT_USERINTERFACE = 9;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;

// Messages.
constexpr TW_UINT16 MSG_GET = 1;
constexpr TW_UINT16 MSG_GETDEFAULT = 3;
constexpr TW_UINT16 MSG_GETFIRST = 4;
constexpr TW_UINT16 MSG_GETNEXT = 5;
constexpr TW_UINT16 MSG_SET = 6;
constexpr TW_UINT16 MSG_RESET = 7;
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;

// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;

// Condition codes.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_BADDEST = 12;
constexpr TW_UINT16 TWCC_DENIED = 16;
constexpr TW_UINT16 TWCC_PAPERJAM = 20;
constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
constexpr TW_UINT16 TWCC_FILEWRITEERROR = 22;
constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;

// Container and item types.
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWTY_INT16 = 1;
constexpr TW_UINT16 TWTY_UINT16 = 4;
constexpr TW_UINT16 TWTY_BOOL = 6;
constexpr TW_UINT16 TWTY_FIX32 = 7;

// Capabilities.
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 CAP_FEEDERORDER = 0x102E;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
constexpr TW_UINT16 ICAP_LIGHTPATH = 0x111E;
constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;

// Capability values.
constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWUN_INCHES = 0;
constexpr TW_UINT16 TWPT_BW = 0;
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWPT_PALETTE = 3;
constexpr TW_UINT16 TWFO_FIRSTPAGEFIRST = 0;
constexpr TW_UINT16 TWLP_TRANSMISSIVE = 1;

// Identity values.
constexpr TW_UINT16 TWLG_ENGLISH = 2;
constexpr TW_UINT16 TWCY_USA = 1;

// ---------------------------------------------------------------------------
// The transfer layer: the call wrapper with its success rule, one-value
// capabilities, pending transfers, the native transfer loop and the modal
// message loop that runs while a source is enabled. It keeps no state: the
// entry point, the application identity (origin) and the source identity
// (destination) come from the caller with every call.
#include <functional>
#include <limits>

#include "platform/Exception.h"

struct MSG;

// A failure while a source is opened, enabled or closed, or an image type the
// scanner cannot be asked for.
class ETwainError : public Exception {
  using Exception::Exception;
};

// Receives each transferred page: a global memory handle holding a packed
// device-independent bitmap (header, colour table, bits), the resolutions the
// source reported in whole dots per inch, and the caller's value. The handle is
// freed right after the call returns, so the receiver copies what it needs.
using TAcquireImageEvent =
    std::function<void(HGLOBAL dibHandle, TW_INT16 xDpi, TW_INT16 yDpi, TW_INT32 userArg)>;

// Calls the entry point and tells whether the call succeeded: TWRC_SUCCESS, or
// TWRC_CHECKSTATUS with the condition code TWCC_SUCCESS. Every other code is
// followed by a DAT_STATUS query. The first return code is stored in
// `returnCode` and the condition code in `conditionCode` (TWCC_SUCCESS after
// TWRC_SUCCESS) when places are given. A missing entry point fails with
// TWRC_FAILURE and TWCC_BUMMER.
bool DsmEntry(TW_IDENTITY* destination, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
              TW_UINT16 msg, TW_MEMREF data, DSMENTRYPROC entry, TW_UINT16* returnCode = nullptr,
              TW_UINT16* conditionCode = nullptr);

// How the transfers of one batch went, so that a batch that a failed transfer
// broke off can be told from one that simply ended: the pages handed to the
// callback, and for a failed transfer (TWRC_FAILURE or another code that is
// neither done nor cancelled, an image description the source refused, or a
// transfer done without an image) its position in the batch, the return code
// and the condition code. A cancelled transfer is no failure. The caller may
// bound the pages of the batch (MostPages): with more pending once that many
// were handed over, the batch ends there as a cancelled one does (the
// pending transfers are reset, the pages left are not scanned), and Stopped
// says so.
struct TTransferEnd {
  int32_t MostPages = std::numeric_limits<int32_t>::max();
  bool Stopped = false;
  int32_t Transfers = 0;  // transfers asked for
  int32_t Delivered = 0;
  bool Failed = false;
  bool NoImage = false;        // the failed transfer was done but brought no image
  int32_t FailedTransfer = 0;  // 1 for the batch's first transfer
  TW_UINT16 ReturnCode = TWRC_SUCCESS;
  TW_UINT16 ConditionCode = TWCC_SUCCESS;
};

// Sets one capability to one value with MSG_SET; the source's answer is not
// passed on (a source that refuses keeps its own value).
void SetCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value, DSMENTRYPROC entry,
                   TW_IDENTITY* origin, TW_IDENTITY* destination);

// Drops every pending transfer of the source.
bool ResetPendingTransfers(TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry);

// Ends the current transfer; `pending` tells whether more pages follow. A
// refused end resets the pending transfers.
void EndPendingTransfer(bool& pending, TW_IDENTITY* destination, TW_IDENTITY* origin,
                        DSMENTRYPROC entry);

// Transfers every pending page (on MSG_XFERREADY) and hands each to `onImage`;
// sets `done` when the batch is over. An exception from `onImage` frees the
// page and leaves at once, without ending the pending transfers. A transfer
// that the source calls done but that brings no image ends the batch as a
// failed one does, so that the page is not lost without a word. The batch's
// record, when one is given, counts the pages, notes a failed transfer, and
// ends the batch at its MostPages.
void TransferImages(bool& done, TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry,
                    TW_INT32 userArg, const TAcquireImageEvent& onImage,
                    TTransferEnd* batch = nullptr);

// Offers a window message to the enabled source and acts on what the source
// says about its state; true when the message was the source's.
bool ProcessTwainEvent(MSG* message, bool& done, TW_IDENTITY* destination, TW_IDENTITY* origin,
                       DSMENTRYPROC entry, TW_INT32 userArg, const TAcquireImageEvent& onImage,
                       TTransferEnd* batch = nullptr);

// The modal loop while the source is enabled: returns when the batch is over or
// the queue delivers the quit message. Messages that are not the source's are
// translated and dispatched as usual.
void TwainMessageLoop(TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry,
                      TW_INT32 userArg, const TAcquireImageEvent& onImage,
                      TTransferEnd* batch = nullptr);
