/*
 * Wraps one SANE handle so that each SANE call on it runs on a SaneCall worker, bounded by the
 * stall limit, or by the teardown limit when closing. Option access goes through Bounded, whose
 * worker holds the handle and a shared result slot by value, so a worker that never returns
 * touches nothing this object owns; a timeout there abandons the whole SANE session. Start and
 * ReadFrame use SaneCall directly so that reads can report progress, and on a stall they call
 * EndStalledCall, which cancels and then waits one short shared grace. Scanning_ records whether a
 * cancel is owed, and Stuck_ with SaneSession::GivenUp decides whether any further SANE call is
 * made.
 */
#include "dsm/SaneDevice.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "dsm/SaneCall.h"
#include "dsm/SaneSession.h"

namespace {

// A text option's value buffer is as large as the backend declares; nothing
// sensible is larger than this.
constexpr SANE_Int kMaxTextOptionSize = 64 * 1024;
// Size of each sane_read buffer: the reader reuses one chunk of this size and appends only the
// bytes the backend reported.
constexpr SANE_Int kReadChunk = 64 * 1024;
// How long a stalled call and its cancel may take to return once the stall
// limit is over, before the device is given up.
constexpr std::chrono::milliseconds kStallGrace{1000};

// Fixed-point words are unfixed, so 65536 becomes 1.0 with SANE's 16-bit shift; integer words are
// only cast.
double NumberOf(const SANE_Option_Descriptor& option, SANE_Word word) {
  return option.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// The inverse of NumberOf: 1.5 becomes 98304 for a fixed option. The scaled value is clamped to
// the word's range before rounding, so a huge double cannot overflow the conversion.
SANE_Word WordOf(const SANE_Option_Descriptor& option, double value) {
  const double scaled =
      option.type == SANE_TYPE_FIXED ? value * (1 << SANE_FIXED_SCALE_SHIFT) : value;
  const double limit = static_cast<double>(std::numeric_limits<SANE_Word>::max());
  return static_cast<SANE_Word>(std::lround(std::clamp(scaled, -limit, limit)));
}

}  // namespace

std::unique_ptr<SaneDevice> SaneDevice::Open(const std::string& name, SANE_Status& status,
                                             std::chrono::milliseconds stallLimit) {
  // Each early return leaves this error status unless sane_open itself answered.
  status = SANE_STATUS_IO_ERROR;
  // Once SANE has been given up, no further call into it is made, not even an open.
  if (SaneSession::GivenUp()) return nullptr;
  // A device may load its firmware or warm up while it is opened: it gets
  // the stall limit. The handle is shared with the worker, which outlives
  // this call when it does not come back.
  auto handle = std::make_shared<SANE_Handle>(nullptr);
  // The name and the handle are captured by value, so a worker that outlives this call still has
  // both.
  if (!SaneCall::Within(
          stallLimit, [name, handle] { return sane_open(name.c_str(), handle.get()); }, status)) {
    // sane_open did not return in time, and its worker may still be inside the backend, so SANE is
    // abandoned for the process instead of only this open failing.
    SaneSession::Abandon();
    status = SANE_STATUS_IO_ERROR;
    return nullptr;
  }
  // A backend that reports success but leaves the handle null is refused as SANE_STATUS_INVAL, so
  // a null device never comes back with a good status.
  if (status != SANE_STATUS_GOOD || !*handle) {
    if (status == SANE_STATUS_GOOD) status = SANE_STATUS_INVAL;
    return nullptr;
  }
  return std::unique_ptr<SaneDevice>(new SaneDevice(*handle, stallLimit));
}

// Any scan still marked as running is cancelled first; if that cancel times out, the device
// becomes stuck and the Usable check below skips sane_close.
SaneDevice::~SaneDevice() {
  Cancel();
  if (!Usable()) return;
  SANE_Status ignored = SANE_STATUS_GOOD;
  // A close that does not return within the teardown limit (at most 10 s, and never more than the
  // stall limit) gives SANE up and leaves the handle to the detached worker.
  if (!SaneCall::Within(
          TeardownLimit(StallLimit_),
          [handle = Handle_] {
            sane_close(handle);
            return SANE_STATUS_GOOD;
          },
          ignored))
    GiveUp();
}

// A device is usable while none of its own calls timed out and no other call gave SANE up for the
// process.
bool SaneDevice::Usable() const { return !Stuck_ && !SaneSession::GivenUp(); }

// Clearing Scanning_ keeps a later Cancel, including the destructor's, from calling sane_cancel on
// a handle whose worker may still be inside the backend.
void SaneDevice::GiveUp() {
  Stuck_ = true;
  Scanning_ = false;
  SaneSession::Abandon();
}

template <typename Result>
std::optional<Result> SaneDevice::Bounded(std::function<Result(SANE_Handle)> work) const {
  if (!Usable()) return std::nullopt;
  // The result slot is shared with the worker, so a given-up worker can still write into it after
  // this frame is gone.
  auto result = std::make_shared<std::optional<Result>>();
  SANE_Status ignored = SANE_STATUS_GOOD;
  if (!SaneCall::Within(
          StallLimit_,
          [handle = Handle_, result, work = std::move(work)] {
            *result = work(handle);
            return SANE_STATUS_GOOD;
          },
          ignored)) {
    // Every later call sees the device as unusable: SANE is given up.
    SaneSession::Abandon();
    return std::nullopt;
  }
  // This is reached only after the worker returned and was joined, so nothing else writes the slot
  // while it is moved out.
  return std::move(*result);
}

// Option 0 holds the option count, so the search starts at 1 and the count includes option 0. The
// first option with a matching name decides: if it is inactive or not settable, the answer is -1
// without searching further.
int SaneDevice::FindOption(std::string_view name) const {
  // The name is copied into the work, because the string_view may not outlive a worker that is
  // given up.
  return Bounded<int>([wanted = std::string(name)](SANE_Handle handle) {
           SANE_Int count = 0;
           if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
               SANE_STATUS_GOOD)
             return -1;
           for (SANE_Int option = 1; option < count; ++option) {
             const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, option);
             if (descriptor && descriptor->name && wanted == descriptor->name) {
               const bool usable = SANE_OPTION_IS_ACTIVE(descriptor->cap) &&
                                   SANE_OPTION_IS_SETTABLE(descriptor->cap);
               return usable ? option : -1;
             }
           }
           return -1;
         })
      .value_or(-1);
}

std::vector<std::string> SaneDevice::Choices(int option) const {
  // Numbers below 1 are refused without a SANE call, since option 0 is the count.
  if (option <= 0) return {};
  return Bounded<std::vector<std::string>>([option](SANE_Handle handle) {
           std::vector<std::string> choices;
           const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, option);
           if (descriptor && descriptor->type == SANE_TYPE_STRING &&
               descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
               descriptor->constraint.string_list) {
             // The list ends with a null entry; each choice is copied so the result never points
             // into backend memory.
             for (const SANE_String_Const* choice = descriptor->constraint.string_list; *choice;
                  ++choice)
               choices.emplace_back(*choice);
           }
           return choices;
         })
      .value_or(std::vector<std::string>{});
}

std::optional<std::string> SaneDevice::GetText(int option) const {
  if (option <= 0) return std::nullopt;
  return Bounded<std::optional<std::string>>([option](
                                                 SANE_Handle handle) -> std::optional<std::string> {
           const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, option);
           // A non-positive size, or one above 64 KiB, is refused before anything is allocated.
           if (!descriptor || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
               descriptor->size > kMaxTextOptionSize)
             return std::nullopt;
           // One byte more than the declared size, forced to zero after the read, keeps the string
           // bounded even when the backend fills every byte without a terminator.
           std::vector<char> buffer(static_cast<size_t>(descriptor->size) + 1, '\0');
           if (sane_control_option(handle, option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
               SANE_STATUS_GOOD)
             return std::nullopt;
           buffer.back() = '\0';
           return std::string(buffer.data());
         })
      .value_or(std::nullopt);
}

bool SaneDevice::SetText(int option, const std::string& value) {
  if (option <= 0) return false;
  return Bounded<bool>([option, value](SANE_Handle handle) {
           const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, option);
           // The value must leave room for its terminator: with a declared size of 16, at most 15
           // characters are accepted, and the zero-filled rest of the buffer ends the string.
           if (!descriptor || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
               descriptor->size > kMaxTextOptionSize ||
               value.size() >= static_cast<size_t>(descriptor->size))
             return false;
           std::vector<char> buffer(static_cast<size_t>(descriptor->size), '\0');
           std::copy(value.begin(), value.end(), buffer.begin());
           SANE_Int info = 0;
           return sane_control_option(handle, option, SANE_ACTION_SET_VALUE, buffer.data(),
                                      &info) == SANE_STATUS_GOOD;
         })
      .value_or(false);
}

const SANE_Option_Descriptor* SaneDevice::NumberOption(int option) const {
  if (option <= 0) return nullptr;
  const SANE_Option_Descriptor* descriptor =
      Bounded<const SANE_Option_Descriptor*>([option](SANE_Handle handle) {
        return sane_get_option_descriptor(handle, option);
      }).value_or(nullptr);
  // Only single-word INT or FIXED options qualify, because GetNumber and SetNumber pass exactly
  // one word; a timed-out descriptor fetch also gives null.
  if (!descriptor || (descriptor->type != SANE_TYPE_INT && descriptor->type != SANE_TYPE_FIXED) ||
      descriptor->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
    return nullptr;
  return descriptor;
}

std::optional<double> SaneDevice::GetNumber(int option) const {
  const SANE_Option_Descriptor* descriptor = NumberOption(option);
  if (!descriptor) return std::nullopt;
  // A second bounded call after the descriptor fetch; if either call times out, the result is
  // empty.
  const std::optional<SANE_Word> word =
      Bounded<std::optional<SANE_Word>>([option](SANE_Handle handle) -> std::optional<SANE_Word> {
        SANE_Word read = 0;
        if (sane_control_option(handle, option, SANE_ACTION_GET_VALUE, &read, nullptr) !=
            SANE_STATUS_GOOD)
          return std::nullopt;
        return read;
      }).value_or(std::nullopt);
  if (!word) return std::nullopt;
  return NumberOf(*descriptor, *word);
}

bool SaneDevice::SetNumber(int option, double value) {
  const SANE_Option_Descriptor* descriptor = NumberOption(option);
  if (!descriptor) return false;
  // The word is computed before the call and held in the worker; mutable because
  // sane_control_option takes a non-const pointer to it.
  return Bounded<bool>([option, word = WordOf(*descriptor, value)](SANE_Handle handle) mutable {
           SANE_Int info = 0;
           return sane_control_option(handle, option, SANE_ACTION_SET_VALUE, &word, &info) ==
                  SANE_STATUS_GOOD;
         })
      .value_or(false);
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
    // std::max(low, high) keeps clamp's precondition when a backend sends a max below its min.
    nearest = std::clamp(value, low, std::max(low, high));
    if (step > 0) {
      // Snaps to the grid from low. For range 50..600 step 25 and value 333: (333-50)/25 = 11.32
      // rounds to 11, giving 325. For range 0..10 step 4 and value 10: 2.5 rounds to 3, giving 12,
      // which is above high, so it steps back to 8.
      nearest = low + std::round((nearest - low) / step) * step;
      if (nearest > high) nearest -= step;
    }
  } else if (descriptor->constraint_type == SANE_CONSTRAINT_WORD_LIST &&
             descriptor->constraint.word_list) {
    const SANE_Word* words = descriptor->constraint.word_list;
    double bestDistance = std::numeric_limits<double>::infinity();
    // words[0] is the number of entries that follow. Only a strictly smaller distance replaces the
    // best, so on a tie the earlier entry wins.
    for (SANE_Word i = 1; i <= words[0]; ++i) {
      const double candidate = NumberOf(*descriptor, words[i]);
      if (std::fabs(candidate - value) < bestDistance) {
        bestDistance = std::fabs(candidate - value);
        nearest = candidate;
      }
    }
  }
  // Integer options come back whole even when there is no constraint and the value is returned as
  // given.
  return descriptor->type == SANE_TYPE_INT ? std::round(nearest) : nearest;
}

bool SaneDevice::Allows(int option, double value) const {
  // The 1e-4 tolerance absorbs fixed-point conversion error: 333 on the 50..600 step 25 range
  // (nearest 325) is not allowed, while any value on an unconstrained fixed option is.
  return std::fabs(NearestNumber(option, value) - value) < 1e-4;
}

SANE_Status SaneDevice::Start() {
  if (!Usable()) return SANE_STATUS_IO_ERROR;
  // Scanning_ is set before the call, so a start that fails or stalls is still followed by a
  // cancel.
  Scanning_ = true;
  Stalled_ = false;
  // A lamp may take its time to warm up; a start that takes longer than the
  // stall limit is cancelled.
  SaneCall start([handle = Handle_](const auto&) { return sane_start(handle); });
  SANE_Status status = SANE_STATUS_GOOD;
  // A start that returned in time passes the backend's status on, good or not, and Stalled_ stays
  // false.
  if (start.Wait(StallLimit_, status)) return status;
  EndStalledCall(start);
  return SANE_STATUS_IO_ERROR;
}

SANE_Status SaneDevice::Parameters(SANE_Parameters& parameters) const {
  using Answer = std::pair<SANE_Status, SANE_Parameters>;
  // The status and the parameters travel together as the single result of Bounded; on a timeout
  // the caller's parameters are left untouched.
  const std::optional<Answer> answer = Bounded<Answer>([](SANE_Handle handle) {
    Answer asked{SANE_STATUS_GOOD, {}};
    asked.first = sane_get_parameters(handle, &asked.second);
    return asked;
  });
  if (!answer) return SANE_STATUS_IO_ERROR;
  parameters = answer->second;
  return answer->first;
}

SANE_Status SaneDevice::ReadFrame(std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  bytes.clear();
  if (!Usable()) return SANE_STATUS_IO_ERROR;
  Stalled_ = false;
  // Bytes gather in a buffer shared with the worker and move to the caller only on success, so a
  // failed or stalled read leaves bytes empty.
  auto received = std::make_shared<std::vector<uint8_t>>();
  SaneCall read([handle = Handle_, received, maxBytes](const SaneCall::Progress& progress) {
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
      SANE_Int length = 0;
      const SANE_Status status = sane_read(handle, chunk.data(), kReadChunk, &length);
      // End of frame is the normal success; any other failure passes the backend's status out.
      if (status == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
      if (status != SANE_STATUS_GOOD) return status;
      // A good read that brings no bytes loops again without counting as progress.
      if (length <= 0) continue;
      // Each chunk with data restarts Wait's stall limit, so a slow but steady device is never cut
      // off; only one that stays silent for the whole limit is.
      progress();
      const auto count = static_cast<size_t>(std::min(length, kReadChunk));
      // With maxBytes 100000 and 65536 bytes already received, a second full chunk would make
      // 131072, so the read stops with SANE_STATUS_NO_MEM before copying it.
      if (received->size() + count > maxBytes) return SANE_STATUS_NO_MEM;
      received->insert(received->end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
  });
  SANE_Status status = SANE_STATUS_GOOD;
  if (read.Wait(StallLimit_, status)) {
    if (status == SANE_STATUS_GOOD) bytes = std::move(*received);
    return status;
  }
  // No data for the stall limit: SANE lets a read be cancelled from another
  // thread, after which it returns.
  EndStalledCall(read);
  return SANE_STATUS_IO_ERROR;
}

void SaneDevice::Cancel() { CancelWithin(StallLimit_); }

void SaneDevice::CancelWithin(std::chrono::milliseconds limit) {
  // Only a device marked as scanning is cancelled, and Scanning_ is cleared in every case, so a
  // second Cancel makes no SANE call.
  if (Scanning_ && Usable()) {
    SANE_Status ignored = SANE_STATUS_GOOD;
    if (!SaneCall::Within(
            limit,
            [handle = Handle_] {
              sane_cancel(handle);
              return SANE_STATUS_GOOD;
            },
            ignored))
      GiveUp();
  }
  Scanning_ = false;
}

// The stall limit is what the user waits: the cancel and the stalled call's
// return after it share one short grace, not another stall limit each.
void SaneDevice::EndStalledCall(SaneCall& call) {
  // Set first, so Stalled() reports the stall even if the device ends up stuck.
  Stalled_ = true;
  // With the 1000 ms grace and a cancel that took 300 ms, the stalled call gets the remaining 700
  // ms to return; a stall limit under a second shrinks the grace to that limit.
  const std::chrono::milliseconds grace = std::min(StallLimit_, kStallGrace);
  const SaneCall::Clock::time_point deadline = SaneCall::Clock::now() + grace;
  CancelWithin(grace);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - SaneCall::Clock::now(), SaneCall::Clock::duration::zero()));
  SANE_Status ignored = SANE_STATUS_GOOD;
  // Skipped when the cancel itself timed out, which already gave SANE up; the SaneCall's
  // destructor then detaches its thread.
  if (Usable() && !call.Wait(left, ignored)) GiveUp();
}
