#pragma once

#include <gtest/gtest.h>

// ASSERT_EQ for coroutine bodies, which cannot `return`: the check is an EXPECT_EQ, and a failed
// one ends the coroutine.
#define PELK_CO_ASSERT_EQ(a, b) \
  do { \
    EXPECT_EQ(a, b); \
    if (!((a) == (b))) co_return; \
  } while (0)
