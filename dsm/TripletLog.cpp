/*
 * Turns TWAIN triplet values into printed names and appends finished lines to the log file. Each
 * name function searches its constant table in order. A value missing from the table is written as
 * that table's prefix plus a zero-padded hexadecimal number. ItemText goes through ScanSettings'
 * ItemNumber, so numeric items print as the same numbers the settings receive. AppendLogLine keeps
 * no state between calls.
 */
#include "dsm/TripletLog.h"

#include <cstdio>
#include <iterator>

#include "dsm/ScanSettings.h"
#include "dsm/TwainCodes.h"

namespace dsm {

namespace {

struct Name {
  uint32_t Value;
  const char* Text;
};

constexpr Name kDataGroups[] = {{DG_CONTROL, "DG_CONTROL"}, {DG_IMAGE, "DG_IMAGE"}};

constexpr Name kDataTypes[] = {{DAT_CAPABILITY, "DAT_CAPABILITY"},
                               {DAT_EVENT, "DAT_EVENT"},
                               {DAT_IDENTITY, "DAT_IDENTITY"},
                               {DAT_PARENT, "DAT_PARENT"},
                               {DAT_PENDINGXFERS, "DAT_PENDINGXFERS"},
                               {DAT_STATUS, "DAT_STATUS"},
                               {DAT_USERINTERFACE, "DAT_USERINTERFACE"},
                               {DAT_IMAGEINFO, "DAT_IMAGEINFO"},
                               {DAT_IMAGENATIVEXFER, "DAT_IMAGENATIVEXFER"}};

constexpr Name kMessages[] = {{MSG_NULL, "MSG_NULL"},
                              {MSG_GET, "MSG_GET"},
                              {MSG_GETCURRENT, "MSG_GETCURRENT"},
                              {MSG_GETDEFAULT, "MSG_GETDEFAULT"},
                              {MSG_GETFIRST, "MSG_GETFIRST"},
                              {MSG_GETNEXT, "MSG_GETNEXT"},
                              {MSG_SET, "MSG_SET"},
                              {MSG_RESET, "MSG_RESET"},
                              {MSG_XFERREADY, "MSG_XFERREADY"},
                              {MSG_CLOSEDSREQ, "MSG_CLOSEDSREQ"},
                              {MSG_CLOSEDSOK, "MSG_CLOSEDSOK"},
                              {MSG_OPENDSM, "MSG_OPENDSM"},
                              {MSG_CLOSEDSM, "MSG_CLOSEDSM"},
                              {MSG_OPENDS, "MSG_OPENDS"},
                              {MSG_CLOSEDS, "MSG_CLOSEDS"},
                              {MSG_USERSELECT, "MSG_USERSELECT"},
                              {MSG_DISABLEDS, "MSG_DISABLEDS"},
                              {MSG_ENABLEDS, "MSG_ENABLEDS"},
                              {MSG_PROCESSEVENT, "MSG_PROCESSEVENT"},
                              {MSG_ENDXFER, "MSG_ENDXFER"}};

// The same thirteen capabilities that ScanSettings::Get answers, so each one it supports logs by
// name.
constexpr Name kCapabilities[] = {{CAP_XFERCOUNT, "CAP_XFERCOUNT"},
                                  {ICAP_PIXELTYPE, "ICAP_PIXELTYPE"},
                                  {ICAP_UNITS, "ICAP_UNITS"},
                                  {ICAP_XFERMECH, "ICAP_XFERMECH"},
                                  {CAP_FEEDERENABLED, "CAP_FEEDERENABLED"},
                                  {CAP_AUTOFEED, "CAP_AUTOFEED"},
                                  {CAP_INDICATORS, "CAP_INDICATORS"},
                                  {CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED"},
                                  {CAP_FEEDERORDER, "CAP_FEEDERORDER"},
                                  {ICAP_XRESOLUTION, "ICAP_XRESOLUTION"},
                                  {ICAP_YRESOLUTION, "ICAP_YRESOLUTION"},
                                  {ICAP_LIGHTPATH, "ICAP_LIGHTPATH"},
                                  {ICAP_BITDEPTH, "ICAP_BITDEPTH"}};

constexpr Name kReturnCodes[] = {
    {TWRC_SUCCESS, "TWRC_SUCCESS"},         {TWRC_FAILURE, "TWRC_FAILURE"},
    {TWRC_CHECKSTATUS, "TWRC_CHECKSTATUS"}, {TWRC_CANCEL, "TWRC_CANCEL"},
    {TWRC_DSEVENT, "TWRC_DSEVENT"},         {TWRC_NOTDSEVENT, "TWRC_NOTDSEVENT"},
    {TWRC_XFERDONE, "TWRC_XFERDONE"},       {TWRC_ENDOFLIST, "TWRC_ENDOFLIST"}};

constexpr Name kConditionCodes[] = {{TWCC_SUCCESS, "TWCC_SUCCESS"},
                                    {TWCC_BUMMER, "TWCC_BUMMER"},
                                    {TWCC_LOWMEMORY, "TWCC_LOWMEMORY"},
                                    {TWCC_NODS, "TWCC_NODS"},
                                    {TWCC_MAXCONNECTIONS, "TWCC_MAXCONNECTIONS"},
                                    {TWCC_OPERATIONERROR, "TWCC_OPERATIONERROR"},
                                    {TWCC_BADCAP, "TWCC_BADCAP"},
                                    {TWCC_BADPROTOCOL, "TWCC_BADPROTOCOL"},
                                    {TWCC_BADVALUE, "TWCC_BADVALUE"},
                                    {TWCC_SEQERROR, "TWCC_SEQERROR"},
                                    {TWCC_BADDEST, "TWCC_BADDEST"},
                                    {TWCC_CAPUNSUPPORTED, "TWCC_CAPUNSUPPORTED"},
                                    {TWCC_CAPBADOPERATION, "TWCC_CAPBADOPERATION"}};

// digits is the minimum digit count, padded with zeros: Hex(0x999, 4) gives "0x0999" and Hex(9, 1)
// gives "0x9". The 16-byte buffer holds the longest result, "0x" plus eight digits.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The array reference keeps N, so the loop covers the whole table; the first matching entry wins.
template <size_t N>
std::string Lookup(const Name (&names)[N], uint32_t value, const char* prefix, int digits) {
  for (const Name& name : names)
    if (name.Value == value) return name.Text;
  return prefix + Hex(value, digits);
}

}  // namespace

std::string DataGroupName(TW_UINT32 dg) { return Lookup(kDataGroups, dg, "DG_", 4); }
std::string DataTypeName(TW_UINT16 dat) { return Lookup(kDataTypes, dat, "DAT_", 4); }
std::string MessageName(TW_UINT16 msg) { return Lookup(kMessages, msg, "MSG_", 4); }
// Every unknown capability gets the CAP_ prefix, whatever its range: 0x1234 logs as "CAP_0x1234".
std::string CapabilityName(TW_UINT16 capability) {
  return Lookup(kCapabilities, capability, "CAP_", 4);
}
// With one digit as the minimum, an unknown return code 9 logs as "TWRC_0x9", and larger values
// widen as needed.
std::string ReturnCodeName(TW_UINT16 returnCode) {
  return Lookup(kReturnCodes, returnCode, "TWRC_", 1);
}
std::string ConditionCodeName(TW_UINT16 conditionCode) {
  return Lookup(kConditionCodes, conditionCode, "TWCC_", 1);
}

// %.6g prints at most six significant digits with no trailing zeros: 200 as "200", 200.5 as
// "200.5", 1234567 as "1.23457e+06". Non-numeric items show all eight hex digits of the raw item.
std::string ItemText(const TW_ONEVALUE& value) {
  double number = 0;
  if (!ItemNumber(value, number)) return Hex(value.Item, 8);
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", number);
  return text;
}

// An empty path turns logging off with no error.
void AppendLogLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  // Opened per line, so that the lines of several processes stay whole and
  // nothing is lost when a process ends without unloading the module.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  // Opened in binary append mode, so the line feed is written as one byte with no carriage return
  // added. Each line lands at the end of the file, even when other processes write to it.
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

}  // namespace dsm
