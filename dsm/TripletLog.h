#pragma once
// The triplet log: one line per DSM_Entry call, naming the call as TWAIN does
// ("DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_XFERMECH 0 -> TWRC_SUCCESS"), so
// that a test can read what an application sent in which order. Values
// without a name are written in hexadecimal ("MSG_0x0999").
#include <string>

#include "imaging/EnTwain.h"

namespace dsm {

std::string DataGroupName(TW_UINT32 dg);
std::string DataTypeName(TW_UINT16 dat);
std::string MessageName(TW_UINT16 msg);
std::string CapabilityName(TW_UINT16 capability);
std::string ReturnCodeName(TW_UINT16 returnCode);
std::string ConditionCodeName(TW_UINT16 conditionCode);
// The item as a number: signed for signed types, "200" or "200.5" for FIX32,
// hexadecimal for item types that are not numbers.
std::string ItemText(const TW_ONEVALUE& value);

// Appends the line and a line feed to the file; does nothing for an empty
// path or a file that cannot be opened.
void AppendLogLine(const std::string& path, const std::string& line);

}  // namespace dsm
