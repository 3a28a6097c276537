// The reconnect schedule as a table: the waits after each failure in a row, at both ends of the
// jitter, and the rule that only 30 s of delivered video forgive the failures.
#include <gtest/gtest.h>

#include "serve/backoff.h"

using vxavi::serve::Backoff;
using vxavi::serve::backoff_delay_ms;
using vxavi::serve::BackoffPolicy;

TEST(Backoff, WaitsDoubleFromOneSecondToThirtyWithJitterOnlyUpwards) {
  const BackoffPolicy p;
  struct Row {
    uint32_t failures;
    double unit;
    int64_t wait_ms;
  };
  const Row rows[] = {
      {1, 0.0, 1000},   {1, 0.999999, 1249}, {2, 0.0, 2000},   {2, 0.5, 2250},   {3, 0.0, 4000},
      {4, 0.0, 8000},   {5, 0.0, 16000},     {5, 0.999999, 19999}, {6, 0.0, 30000}, {6, 0.999999, 30000},
      {7, 0.0, 30000},  {40, 0.5, 30000},    {UINT32_MAX, 0.3, 30000},
      {0, 0.0, 1000},   // no failure yet: never sooner than the first wait
      {1, -5.0, 1000},  {1, 7.0, 1250},      // a random number outside [0, 1) is held to it
  };
  for (const Row &r : rows)
    EXPECT_EQ(backoff_delay_ms(p, r.failures, r.unit), r.wait_ms) << r.failures << " failures, unit " << r.unit;
}

TEST(Backoff, OnlyThirtySecondsOfVideoOnOneConnectionResetTheFailures) {
  Backoff b;
  int64_t t = 0;
  // A camera that accepts and drops at once: the waits keep growing.
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    b.connected(t);
    b.video(t + 10);
    waits.push_back(b.failed(t + 20, 0.0));
    t += waits.back() + 20;
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // 29.9 s of video is not enough ...
  b.connected(t);
  for (int64_t s = 0; s <= 29900; s += 100) b.video(t + s);
  EXPECT_EQ(b.failed(t + 29950, 0.0), 30000);
  // ... 30 s is.
  t += 60000;
  b.connected(t);
  for (int64_t s = 0; s <= 30000; s += 100) b.video(t + s);
  EXPECT_EQ(b.failures(), 0u);
  EXPECT_EQ(b.failed(t + 30010, 0.0), 1000);
  // A connection without video forgives nothing.
  b.connected(t + 40000);
  EXPECT_EQ(b.failed(t + 80000, 0.0), 2000);
}
