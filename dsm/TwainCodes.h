#pragma once
// TWAIN 1.x values that only the source manager and its sources use, beside
// the shared ones of imaging/EnTwain.h.
#include "imaging/EnTwain.h"

namespace dsm {

constexpr TW_UINT16 MSG_NULL = 0;
constexpr TW_UINT16 MSG_GETCURRENT = 2;

constexpr TW_UINT16 TWRC_ENDOFLIST = 7;

constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;

constexpr TW_UINT16 TWTY_INT8 = 0;
constexpr TW_UINT16 TWTY_INT32 = 2;
constexpr TW_UINT16 TWTY_UINT8 = 3;
constexpr TW_UINT16 TWTY_UINT32 = 5;

constexpr TW_UINT16 TWLP_REFLECTIVE = 0;
constexpr TW_UINT16 TWFO_LASTPAGEFIRST = 1;
constexpr TW_UINT16 TWCP_NONE = 0;

// Pending count of a source that cannot tell how many pages remain.
constexpr TW_UINT16 kPendingUnknown = 0xFFFF;

}  // namespace dsm
