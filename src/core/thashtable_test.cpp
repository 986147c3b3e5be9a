/*
 * Tests tie the table's bucket formula to precomputed values and check head-first chain order,
 * refusal of duplicates, removal, and a custom hash function that replaces the key word.
 */
#include "core/thashtable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(THashTableTest, BucketIsTheFractionalProductOfTheKeyWord) {
  // floor(128 * frac(A * (h mod 128))), A = (sqrt(5) - 1) / 2, worked out independently.
  struct Case {
    int32_t key;
    int32_t bucket;
  } cases[] = {{0, 0}, {1, 79}, {2, 30}, {3, 109}, {7, 41}, {8, 120}, {10, 23},
               {128, 0}, {129, 79}, {-1, 62}};
  THashTable<int32_t, int> table;
  // Keys 1 and 129 share bucket 79 because only h mod 128 enters the product; -1 becomes
  // 0xFFFFFFFF, whose remainder 127 gives bucket 62.
  for (const Case& c : cases) EXPECT_EQ(table.BucketOf(c.key), c.bucket) << c.key;

  // A String key contributes its length, so texts of equal length share a bucket.
  THashTable<String, int> texts;
  EXPECT_EQ(texts.BucketOf(String("abc")), 109);
  // Equal lengths give the bucket of integer key 3, which is 109, whatever the characters are.
  EXPECT_EQ(texts.BucketOf(String("xyz")), 109);
  EXPECT_EQ(texts.BucketOf(String("")), 0);
  EXPECT_EQ(texts.BucketOf(String("abcdefghij")), 23);
}

TEST(THashTableTest, ChainsTakeNewEntriesAtTheHeadAndRefuseDuplicates) {
  THashTable<String, int> table;
  EXPECT_TRUE(table.Insert("aa", 1));
  EXPECT_TRUE(table.Insert("bb", 2));
  EXPECT_TRUE(table.Insert("cc", 3));
  EXPECT_FALSE(table.Insert("bb", 20));
  EXPECT_EQ(table.count(), 3);
  EXPECT_EQ(*table.Find("bb"), 2);
  EXPECT_EQ(table.Find("dd"), nullptr);
  EXPECT_EQ(table.Find("b"), nullptr);

  std::vector<int> chain;
  // All three two-letter keys share one bucket by length, so the chain shows the insertion order
  // reversed.
  table.ForEachInBucket(table.BucketOf("aa"), [&](const String&, int v) { chain.push_back(v); });
  EXPECT_EQ(chain, (std::vector<int>{3, 2, 1}));

  EXPECT_TRUE(table.Remove("bb"));
  EXPECT_FALSE(table.Remove("bb"));
  EXPECT_EQ(table.count(), 2);
  chain.clear();
  // Removing the middle entry links 3 directly to 1.
  table.ForEachInBucket(table.BucketOf("aa"), [&](const String&, int v) { chain.push_back(v); });
  EXPECT_EQ(chain, (std::vector<int>{3, 1}));
}

TEST(THashTableTest, AHashFunctionReplacesTheKeyWord) {
  THashTable<String, int> table;
  // A lambda without captures converts to the plain function pointer that the table stores.
  table.set_hash_function([](const String& key) { return static_cast<uint32_t>(key.text()[0]); });
  EXPECT_EQ(table.BucketOf("a"), table.BucketOf("abcd"));        // both 'a' = 97
  EXPECT_NE(table.BucketOf("abc"), table.BucketOf("xyz"));
  EXPECT_TRUE(table.Insert("abc", 1));
  EXPECT_TRUE(table.Insert("xyz", 2));
  EXPECT_EQ(*table.Find("xyz"), 2);
}

}  // namespace
