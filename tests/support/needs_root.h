// Tests that change a file's owner (chown) or run a program as another user
// (setpriv) need root, as CI runs them; as an ordinary user they skip, saying
// why, instead of failing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define DEZEZ_SKIP_UNLESS_ROOT(why)                                          \
  do {                                                                      \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: " << (why);          \
  } while (0)
