#include "dsm/SaneDevice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A text option's value buffer is as large as the backend declares; nothing
// sensible is larger than this.
constexpr SANE_Int kMaxTextOptionSize = 64 * 1024;
constexpr SANE_Int kReadChunk = 64 * 1024;

double NumberOf(const SANE_Option_Descriptor& option, SANE_Word word) {
  return option.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word WordOf(const SANE_Option_Descriptor& option, double value) {
  const double scaled =
      option.type == SANE_TYPE_FIXED ? value * (1 << SANE_FIXED_SCALE_SHIFT) : value;
  const double limit = static_cast<double>(std::numeric_limits<SANE_Word>::max());
  return static_cast<SANE_Word>(std::lround(std::clamp(scaled, -limit, limit)));
}

}  // namespace

std::unique_ptr<SaneDevice> SaneDevice::Open(const std::string& name, SANE_Status& status) {
  SANE_Handle handle = nullptr;
  status = sane_open(name.c_str(), &handle);
  if (status != SANE_STATUS_GOOD || !handle) {
    if (status == SANE_STATUS_GOOD) status = SANE_STATUS_INVAL;
    return nullptr;
  }
  return std::unique_ptr<SaneDevice>(new SaneDevice(handle));
}

SaneDevice::~SaneDevice() {
  Cancel();
  sane_close(Handle_);
}

int SaneDevice::FindOption(std::string_view name) const {
  SANE_Int count = 0;
  if (sane_control_option(Handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
    return -1;
  for (SANE_Int option = 1; option < count; ++option) {
    const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(Handle_, option);
    if (descriptor && descriptor->name && name == descriptor->name) {
      const bool usable =
          SANE_OPTION_IS_ACTIVE(descriptor->cap) && SANE_OPTION_IS_SETTABLE(descriptor->cap);
      return usable ? option : -1;
    }
  }
  return -1;
}

std::vector<std::string> SaneDevice::Choices(int option) const {
  std::vector<std::string> choices;
  const SANE_Option_Descriptor* descriptor =
      option > 0 ? sane_get_option_descriptor(Handle_, option) : nullptr;
  if (descriptor && descriptor->type == SANE_TYPE_STRING &&
      descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
      descriptor->constraint.string_list) {
    for (const SANE_String_Const* choice = descriptor->constraint.string_list; *choice; ++choice)
      choices.emplace_back(*choice);
  }
  return choices;
}

std::optional<std::string> SaneDevice::GetText(int option) const {
  const SANE_Option_Descriptor* descriptor =
      option > 0 ? sane_get_option_descriptor(Handle_, option) : nullptr;
  if (!descriptor || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
      descriptor->size > kMaxTextOptionSize)
    return std::nullopt;
  std::vector<char> buffer(static_cast<size_t>(descriptor->size) + 1, '\0');
  if (sane_control_option(Handle_, option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return std::nullopt;
  buffer.back() = '\0';
  return std::string(buffer.data());
}

bool SaneDevice::SetText(int option, const std::string& value) {
  const SANE_Option_Descriptor* descriptor =
      option > 0 ? sane_get_option_descriptor(Handle_, option) : nullptr;
  if (!descriptor || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
      descriptor->size > kMaxTextOptionSize ||
      value.size() >= static_cast<size_t>(descriptor->size))
    return false;
  std::vector<char> buffer(static_cast<size_t>(descriptor->size), '\0');
  std::copy(value.begin(), value.end(), buffer.begin());
  SANE_Int info = 0;
  return sane_control_option(Handle_, option, SANE_ACTION_SET_VALUE, buffer.data(), &info) ==
         SANE_STATUS_GOOD;
}

const SANE_Option_Descriptor* SaneDevice::NumberOption(int option) const {
  const SANE_Option_Descriptor* descriptor =
      option > 0 ? sane_get_option_descriptor(Handle_, option) : nullptr;
  if (!descriptor || (descriptor->type != SANE_TYPE_INT && descriptor->type != SANE_TYPE_FIXED) ||
      descriptor->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
    return nullptr;
  return descriptor;
}

std::optional<double> SaneDevice::GetNumber(int option) const {
  const SANE_Option_Descriptor* descriptor = NumberOption(option);
  SANE_Word word = 0;
  if (!descriptor || sane_control_option(Handle_, option, SANE_ACTION_GET_VALUE, &word, nullptr) !=
                         SANE_STATUS_GOOD)
    return std::nullopt;
  return NumberOf(*descriptor, word);
}

bool SaneDevice::SetNumber(int option, double value) {
  const SANE_Option_Descriptor* descriptor = NumberOption(option);
  if (!descriptor) return false;
  SANE_Word word = WordOf(*descriptor, value);
  SANE_Int info = 0;
  return sane_control_option(Handle_, option, SANE_ACTION_SET_VALUE, &word, &info) ==
         SANE_STATUS_GOOD;
}

double SaneDevice::NearestNumber(int option, double value) const {
  const SANE_Option_Descriptor* descriptor = NumberOption(option);
  if (!descriptor) return value;
  double nearest = value;
  if (descriptor->constraint_type == SANE_CONSTRAINT_RANGE && descriptor->constraint.range) {
    const SANE_Range& range = *descriptor->constraint.range;
    const double low = NumberOf(*descriptor, range.min);
    const double high = NumberOf(*descriptor, range.max);
    const double step = NumberOf(*descriptor, range.quant);
    nearest = std::clamp(value, low, std::max(low, high));
    if (step > 0) {
      nearest = low + std::round((nearest - low) / step) * step;
      if (nearest > high) nearest -= step;
    }
  } else if (descriptor->constraint_type == SANE_CONSTRAINT_WORD_LIST &&
             descriptor->constraint.word_list) {
    const SANE_Word* words = descriptor->constraint.word_list;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (SANE_Word i = 1; i <= words[0]; ++i) {
      const double candidate = NumberOf(*descriptor, words[i]);
      if (std::fabs(candidate - value) < bestDistance) {
        bestDistance = std::fabs(candidate - value);
        nearest = candidate;
      }
    }
  }
  return descriptor->type == SANE_TYPE_INT ? std::round(nearest) : nearest;
}

bool SaneDevice::Allows(int option, double value) const {
  return std::fabs(NearestNumber(option, value) - value) < 1e-4;
}

SANE_Status SaneDevice::Start() {
  Scanning_ = true;
  return sane_start(Handle_);
}

SANE_Status SaneDevice::Parameters(SANE_Parameters& parameters) const {
  return sane_get_parameters(Handle_, &parameters);
}

SANE_Status SaneDevice::ReadFrame(std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  bytes.clear();
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    SANE_Int length = 0;
    const SANE_Status status = sane_read(Handle_, chunk.data(), kReadChunk, &length);
    if (status == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
    if (status != SANE_STATUS_GOOD) return status;
    if (length <= 0) continue;
    const auto received = static_cast<size_t>(std::min(length, kReadChunk));
    if (bytes.size() + received > maxBytes) return SANE_STATUS_NO_MEM;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(received));
  }
}

void SaneDevice::Cancel() {
  if (Scanning_) sane_cancel(Handle_);
  Scanning_ = false;
}
