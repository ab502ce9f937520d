// A scoped change to the platform layer's table of system calls (g_dosSys).
#pragma once

#include "foundation/dos_syscalls.h"

namespace testutil {

// Saves the table when made and puts it back when it goes out of scope, so a
// test that replaces entries (a full disk, a failed open) leaves the real
// calls behind however it ends, a failed ASSERT included. As a fixture
// member it covers the whole test and its TearDown().
class ScopedSyscalls {
 public:
  ScopedSyscalls() : saved_(g_dosSys) {}
  ~ScopedSyscalls() { g_dosSys = saved_; }
  ScopedSyscalls(const ScopedSyscalls&) = delete;
  ScopedSyscalls& operator=(const ScopedSyscalls&) = delete;

 private:
  DosSyscalls saved_;
};

}  // namespace testutil
