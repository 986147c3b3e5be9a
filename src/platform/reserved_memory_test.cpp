#include "platform/reserved_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

using platform::ReservedBuffer;

TEST(ReservedBufferTest, GrowsInPlaceAndMovesOnlyWhenAskedTo) {
  ReservedBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  // Far more room than will be used, as a response limit usually is.
  const size_t room = sizeof(void*) == 8 ? size_t{1} << 30 : size_t{64} << 20;
  ASSERT_TRUE(buffer.Reserve(room));
  char* base = buffer.data();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(buffer.capacity(), room);
  EXPECT_EQ(buffer.committed(), 0u);
  // Chunk by chunk, across the 2 MiB where huge pages may begin: the bytes stay where they are.
  const size_t chunk = 131070;
  for (size_t size = chunk; size < (size_t{5} << 20); size += chunk) {
    ASSERT_TRUE(buffer.Commit(size));
    ASSERT_EQ(buffer.data(), base);
    EXPECT_EQ(base[size - 1], 0);  // zero until written
    std::memset(base + size - chunk, static_cast<int>('a' + size / chunk % 26), chunk);
  }
  const size_t committed = buffer.committed();
  EXPECT_TRUE(buffer.Commit(1));  // never shrinks
  EXPECT_EQ(buffer.committed(), committed);
  EXPECT_FALSE(buffer.Commit(room + 1));
  EXPECT_EQ(buffer.committed(), committed);

  // A move to a larger piece keeps the bytes; a piece smaller than what is held is refused.
  ReservedBuffer small;
  ASSERT_TRUE(small.Reserve(3));
  ASSERT_TRUE(small.Commit(3));
  std::memcpy(small.data(), "abc", 3);
  EXPECT_FALSE(small.MoveTo(2));
  ASSERT_TRUE(small.MoveTo(chunk));
  EXPECT_EQ(small.capacity(), chunk);
  EXPECT_EQ(std::string(small.data(), 3), "abc");
  ASSERT_TRUE(small.Commit(chunk));
  EXPECT_EQ(small.data()[chunk - 1], 0);

  // Ownership moves with the object.
  ReservedBuffer taken(std::move(buffer));
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(taken.data(), base);
  EXPECT_EQ(taken.data()[committed - 1], static_cast<char>('a' + committed / chunk % 26));
  taken = std::move(small);
  EXPECT_EQ(std::string(taken.data(), 3), "abc");
  taken.Release();
  EXPECT_EQ(taken.data(), nullptr);
  EXPECT_EQ(taken.committed(), 0u);
}

}  // namespace
