/*
 * Checks TArray's growth rule, the overwrite of the last slot when the step is not positive,
 * clamped reads and deep copies. CapacitySteps records each capacity reached while appending one
 * element at a time.
 */
#include "core/tarray.h"

#include <gtest/gtest.h>

#include "core/string.h"

namespace {

// Capacities seen while appending one element at a time.
std::vector<int32_t> CapacitySteps(TArray<int>& array, int appends) {
  std::vector<int32_t> steps = {array.capacity()};
  for (int i = 0; i < appends; ++i) {
    array.Append(i);
    if (array.capacity() != steps.back()) steps.push_back(array.capacity());
  }
  return steps;
}

TEST(TArrayTest, GrowsByTheLargerOfStepAndTenPercent) {
  TArray<int> array;  // capacity 1, step 1
  std::vector<int32_t> steps = CapacitySteps(array, 30);
  // +1 until capacity * 1.1 (rounded down) overtakes capacity + 1 at 20 → 22, then 24, 26, ...
  std::vector<int32_t> expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                   12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30};
  EXPECT_EQ(steps, expected);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(array[i], i);
  EXPECT_EQ(array.count(), 30);

  TArray<int> stepped(10, 5);
  // From 10 with step 5, capacity + 5 = 15 beats 10 * 1.1 = 11, so the step wins.
  EXPECT_EQ(CapacitySteps(stepped, 11), (std::vector<int32_t>{10, 15}));
  TArray<int> large(100, 1);
  // From 100 with step 1, 100 * 11 / 10 = 110 beats 101, so the ratio wins.
  EXPECT_EQ(CapacitySteps(large, 101), (std::vector<int32_t>{100, 110}));
}

TEST(TArrayTest, WithoutStepTheLastElementIsOverwritten) {
  for (int32_t step : {0, -3}) {
    TArray<String> array(2, step);
    array.Append("a");
    array.Append("b");
    array.Append("c");
    array.Append("d");
    // With capacity 2 and no step, "a" and "b" fill the block, then "c" and then "d" each replace
    // slot 1, so the count stays 2.
    EXPECT_EQ(array.count(), 2);
    EXPECT_EQ(array.capacity(), 2);
    EXPECT_EQ(array[0], String("a"));
    EXPECT_EQ(array[1], String("d"));
  }
}

TEST(TArrayTest, ReadsClampThePosition) {
  TArray<int> array(4, 1);
  array.Append(7);
  array.Append(8);
  array.Append(9);
  // With three elements, positions below 0 read slot 0 and positions from 3 up read slot 2.
  EXPECT_EQ(array[-5], 7);
  EXPECT_EQ(array[0], 7);
  EXPECT_EQ(array[2], 9);
  EXPECT_EQ(array[3], 9);
  EXPECT_EQ(array[1000], 9);

  TArray<String> empty;
  EXPECT_EQ(empty[0].length(), 0);  // the block's first slot, never past it
  EXPECT_EQ(empty[5].length(), 0);
}

TEST(TArrayTest, CopyIsDeep) {
  TArray<String> a;
  a.Append("one");
  TArray<String> b(a);
  b.Append("two");
  b[0] = "uno";
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(a[0], String("one"));
  EXPECT_EQ(b.count(), 2);
}

}  // namespace
