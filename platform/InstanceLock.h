#pragma once
// A machine-wide named lock against a second instance of a program; the kernel
// releases it when the process ends.
#include <string>

class TNamedLock {
 public:
  explicit TNamedLock(std::string name);
  ~TNamedLock();
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;
  // True when this process now holds the lock; false when another one does.
  bool Acquire();

 private:
  std::string name_;
  int fd_ = -1;
};
