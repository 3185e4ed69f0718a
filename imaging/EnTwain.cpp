/*
 * Drives a TWAIN acquisition through the source manager's entry point. A Windows message loop
 * hands every message to the source. When the source signals that a transfer is ready, pages are
 * fetched one by one as native bitmaps and passed to a callback until none are pending, the page
 * limit is reached, or a transfer is cancelled or fails. DsmEntry wraps each call, folding the
 * return code and, on anything but success, the queried status into one result. An optional
 * TTransferEnd records delivered pages, whether the limit stopped the batch, and the failing
 * transfer's codes.
 */
#include "imaging/EnTwain.h"

#include "platform/Window.h"

namespace {

// Frees a block that this layer handed on (a capability container or a
// transferred bitmap) when its step is left, also by an exception from the
// source or from the page callback.
class OwnedBlock {
 public:
  explicit OwnedBlock(HGLOBAL handle = nullptr) : Handle(handle) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() {
    // The block is freed only when it is non-null and GlobalSize reports a non-zero size.
    if (Handle != nullptr && GlobalSize(Handle) != 0) {
      GlobalFree(Handle);
    }
  }
  HGLOBAL Handle;
};

}  // namespace

bool DsmEntry(TW_IDENTITY* destination, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
              TW_UINT16 msg, TW_MEMREF data, DSMENTRYPROC entry, TW_UINT16* returnCode,
              TW_UINT16* conditionCode) {
  if (entry == nullptr) {
    // A manager whose entry could not be found: nothing to call.
    if (returnCode != nullptr) {
      *returnCode = TWRC_FAILURE;
    }
    if (conditionCode != nullptr) {
      *conditionCode = TWCC_BUMMER;
    }
    return false;
  }
  // The entry takes origin before destination, the reverse of this function's parameter order.
  const TW_UINT16 code = entry(origin, destination, dg, dat, msg, data);
  if (returnCode != nullptr) {
    *returnCode = code;
  }
  if (conditionCode != nullptr) {
    *conditionCode = TWCC_SUCCESS;
  }
  if (code == TWRC_SUCCESS) {
    return true;
  }
  // Every code but success is followed by a status query, including transfer-done, cancel and
  // event codes, so the condition code describes it.
  TW_STATUS status{};
  entry(origin, destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  if (conditionCode != nullptr) {
    *conditionCode = status.ConditionCode;
  }
  // Only a check-status answer with a success condition counts as success; callers that need the
  // exact code read returnCode instead.
  return code == TWRC_CHECKSTATUS && status.ConditionCode == TWCC_SUCCESS;
}

void SetCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value, DSMENTRYPROC entry,
                   TW_IDENTITY* origin, TW_IDENTITY* destination) {
  // The container is freed when the function returns, also when locking fails; a refused setting
  // is not reported to the caller.
  OwnedBlock container(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
  auto* oneValue = static_cast<TW_ONEVALUE*>(GlobalLock(container.Handle));
  if (oneValue == nullptr) {
    return;
  }
  oneValue->ItemType = itemType;
  oneValue->Item = value;
  GlobalUnlock(container.Handle);
  TW_CAPABILITY request{capability, TWON_ONEVALUE, container.Handle};
  DsmEntry(destination, origin, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request, entry);
}

bool ResetPendingTransfers(TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry) {
  TW_PENDINGXFERS pending{};
  return DsmEntry(destination, origin, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, entry);
}

void EndPendingTransfer(bool& pending, TW_IDENTITY* destination, TW_IDENTITY* origin,
                        DSMENTRYPROC entry) {
  TW_PENDINGXFERS transfers{};
  TW_UINT16 code = TWRC_FAILURE;
  DsmEntry(destination, origin, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers, entry,
           &code);
  if (code == TWRC_SUCCESS) {
    // 0xFFFF: the source does not know how many follow, so ask for another.
    pending = transfers.Count != 0;
  } else {
    // On failure no further page is asked for, and the source's queue is emptied.
    pending = false;
    ResetPendingTransfers(destination, origin, entry);
  }
}

void TransferImages(bool& done, TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry,
                    TW_INT32 userArg, const TAcquireImageEvent& onImage, TTransferEnd* batch) {
  TTransferEnd unrecorded;
  // Without a batch record the counters go to a local one that is dropped on return.
  TTransferEnd& record = batch != nullptr ? *batch : unrecorded;
  bool pending = true;
  while (pending) {
    // This is checked before each page, so with MostPages 2 the third pass resets the queue and
    // marks the batch stopped instead of transferring. Only pages handed to a callback count as
    // delivered.
    if (record.Delivered >= record.MostPages) {
      ResetPendingTransfers(destination, origin, entry);
      record.Stopped = true;
      done = true;
      return;
    }
    ++record.Transfers;
    TW_IMAGEINFO info{};
    TW_UINT16 code = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_SUCCESS;
    const bool haveInfo = DsmEntry(destination, origin, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info,
                                   entry, &code, &condition);
    // The bitmap is freed when the pass ends, after the callback has run, unless GlobalSize then
    // reports it empty.
    OwnedBlock bitmap;
    // Without its info a page ends the batch like a failed transfer: asking
    // for the info again could go on for ever.
    if (haveInfo) {
      code = TWRC_FAILURE;
      DsmEntry(destination, origin, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap.Handle, entry,
               &code, &condition);
    } else {
      code = TWRC_FAILURE;  // a refused description, whatever it answered
    }
    // Done without an image: the page the source counted is missing, which
    // ends the batch like a failure rather than being passed over.
    const bool noImage = code == TWRC_XFERDONE && bitmap.Handle == nullptr;
    if (code == TWRC_XFERDONE && !noImage) {
      if (onImage) {
        onImage(bitmap.Handle, info.XResolution.Whole, info.YResolution.Whole, userArg);
        ++record.Delivered;
      }
      EndPendingTransfer(pending, destination, origin, entry);
      if (!pending) {
        done = true;
      }
    } else if (code == TWRC_CANCEL) {
      // A cancel ends the batch: the current transfer is closed and any further pages are
      // discarded.
      EndPendingTransfer(pending, destination, origin, entry);
      if (pending) {
        ResetPendingTransfers(destination, origin, entry);
        pending = false;
      }
      done = true;
    } else {
      record.Failed = true;
      record.NoImage = noImage;
      record.FailedTransfer = record.Transfers;
      record.ReturnCode = code;
      record.ConditionCode = condition;
      // The failing transfer is closed before the queue is reset, and its codes stay in the
      // record.
      EndPendingTransfer(pending, destination, origin, entry);
      ResetPendingTransfers(destination, origin, entry);
      pending = false;
      done = true;
    }
  }
}

bool ProcessTwainEvent(MSG* message, bool& done, TW_IDENTITY* destination, TW_IDENTITY* origin,
                       DSMENTRYPROC entry, TW_INT32 userArg, const TAcquireImageEvent& onImage,
                       TTransferEnd* batch) {
  // Cleared on every call, so it reports only this message's outcome.
  done = false;
  TW_EVENT event{message, 0};
  TW_UINT16 code = TWRC_NOTDSEVENT;
  // The source sees every message first. With no entry, the event's message stays 0 and the code
  // becomes failure, so the caller dispatches the message normally.
  DsmEntry(destination, origin, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, entry, &code);
  switch (event.TWMessage) {
    case MSG_XFERREADY:
      TransferImages(done, destination, origin, entry, userArg, onImage, batch);
      break;
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
      done = true;
      break;
    default:
      break;
  }
  return code == TWRC_DSEVENT;
}

void TwainMessageLoop(TW_IDENTITY* destination, TW_IDENTITY* origin, DSMENTRYPROC entry,
                      TW_INT32 userArg, const TAcquireImageEvent& onImage, TTransferEnd* batch) {
  bool done = false;
  while (!done) {
    MSG message;
    // GetMessage returns zero on WM_QUIT, which ends the loop even in the middle of a batch.
    if (!GetMessage(&message, nullptr, 0, 0)) {
      break;
    }
    // Messages the source did not claim go through normal translation and dispatch.
    if (!ProcessTwainEvent(&message, done, destination, origin, entry, userArg, onImage, batch)) {
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
  }
}
