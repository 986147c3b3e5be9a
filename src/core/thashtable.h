#ifndef UPDATER_CORE_THASHTABLE_H_
#define UPDATER_CORE_THASHTABLE_H_

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/string.h"

// The word a key contributes when its table has no hash function: an integer key's value, a
// String key's length.
inline uint32_t HashKeyWord(int32_t key) { return static_cast<uint32_t>(key); }
inline uint32_t HashKeyWord(uint32_t key) { return key; }
inline uint32_t HashKeyWord(const String& key) { return static_cast<uint32_t>(key.length()); }

// Hash table with a fixed number of buckets, each a singly linked chain with new entries at the
// head; a key is held at most once. The bucket of a key is floor(B * frac(A * (h mod B))) with B
// the bucket count, A = (sqrt(5) - 1) / 2 and h the hash function's value when one is set, else
// HashKeyWord(key). The table owns its entries; pointers returned by Find stay valid until the
// entry is removed or the table destroyed.
template <typename K, typename V>
class THashTable {
 public:
  using HashFunction = uint32_t (*)(const K& key);

  explicit THashTable(int32_t buckets = 128)
      : bucket_count_(buckets < 1 ? 1 : buckets), count_(0),
        buckets_(new Entry*[static_cast<size_t>(bucket_count_)]()) {}
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;
  ~THashTable() {
    Clear();
    delete[] buckets_;
  }

  void set_hash_function(HashFunction function) { hash_ = function; }
  int32_t count() const { return count_; }
  int32_t bucket_count() const { return bucket_count_; }

  int32_t BucketOf(const K& key) const {
    static const double kA = (std::sqrt(5.0) - 1.0) / 2.0;
    uint32_t h = hash_ != nullptr ? hash_(key) : HashKeyWord(key);
    double product = kA * static_cast<double>(h % static_cast<uint32_t>(bucket_count_));
    double fraction = product - std::floor(product);
    return static_cast<int32_t>(std::floor(bucket_count_ * fraction));
  }

  // False, and the table unchanged, when the key is already present.
  bool Insert(const K& key, V value) {
    int32_t bucket = BucketOf(key);
    if (FindIn(bucket, key) != nullptr) return false;
    buckets_[bucket] = new Entry{key, std::move(value), buckets_[bucket]};
    ++count_;
    return true;
  }

  V* Find(const K& key) {
    Entry* entry = FindIn(BucketOf(key), key);
    return entry == nullptr ? nullptr : &entry->value;
  }
  const V* Find(const K& key) const {
    const Entry* entry = FindIn(BucketOf(key), key);
    return entry == nullptr ? nullptr : &entry->value;
  }

  bool Remove(const K& key) {
    for (Entry** link = &buckets_[BucketOf(key)]; *link != nullptr; link = &(*link)->next) {
      if ((*link)->key == key) {
        Entry* entry = *link;
        *link = entry->next;
        delete entry;
        --count_;
        return true;
      }
    }
    return false;
  }

  void Clear() {
    for (int32_t b = 0; b < bucket_count_; ++b) {
      while (buckets_[b] != nullptr) {
        Entry* next = buckets_[b]->next;
        delete buckets_[b];
        buckets_[b] = next;
      }
    }
    count_ = 0;
  }

  // Visits every entry, bucket by bucket and each chain from its head.
  template <typename F>
  void ForEach(F&& visit) const {
    for (int32_t b = 0; b < bucket_count_; ++b) {
      for (const Entry* e = buckets_[b]; e != nullptr; e = e->next) visit(e->key, e->value);
    }
  }

  // The keys of one bucket's chain in chain order (head first).
  template <typename F>
  void ForEachInBucket(int32_t bucket, F&& visit) const {
    if (bucket < 0 || bucket >= bucket_count_) return;
    for (const Entry* e = buckets_[bucket]; e != nullptr; e = e->next) visit(e->key, e->value);
  }

 private:
  struct Entry {
    K key;
    V value;
    Entry* next;
  };

  Entry* FindIn(int32_t bucket, const K& key) const {
    for (Entry* e = buckets_[bucket]; e != nullptr; e = e->next) {
      if (e->key == key) return e;
    }
    return nullptr;
  }

  int32_t bucket_count_;
  int32_t count_;
  Entry** buckets_;
  HashFunction hash_ = nullptr;
};

#endif  // UPDATER_CORE_THASHTABLE_H_
