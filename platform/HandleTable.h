#pragma once
// The live objects behind opaque handles (global memory blocks, windows).
// Handles are counter values, never reused and never dereferenced: a stale or
// made-up handle is simply not found. Callers hold `Mutex` around every use.
#include <cstdint>
#include <mutex>
#include <unordered_map>

template <class Record>
class THandleTable {
 public:
  // Handles run first, first + 16, ...; tables with different `first` modulo
  // 16 never hand out the same value.
  explicit THandleTable(uintptr_t first) : next_(first) {}

  std::mutex Mutex;

  uintptr_t Add(Record record) {
    uintptr_t handle = next_;
    next_ += 16;
    records_.emplace(handle, std::move(record));
    return handle;
  }
  Record* Find(uintptr_t handle) {
    auto found = records_.find(handle);
    return found == records_.end() ? nullptr : &found->second;
  }
  void Remove(uintptr_t handle) { records_.erase(handle); }
  size_t Count() const { return records_.size(); }
  // Calls visit(handle, record) for every live object.
  template <class Visit>
  void ForEach(Visit visit) {
    for (auto& [handle, record] : records_) visit(handle, record);
  }

 private:
  std::unordered_map<uintptr_t, Record> records_;
  uintptr_t next_;
};
