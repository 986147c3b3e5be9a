#ifndef UPDATER_CORE_TARRAY_H_
#define UPDATER_CORE_TARRAY_H_

#include <cstddef>
#include <cstdint>
#include <utility>

// Growable array with count, capacity, growth step and element block. Appending beyond the
// capacity grows it to the larger of capacity + step and capacity * 1.1 rounded down; with a step
// of 0 or less the array does not grow and the new element overwrites the last one. Reads by
// position clamp the position into 0 .. count - 1. Elements must be default-constructible: the
// block holds `capacity` of them.
template <typename T>
class TArray {
 public:
  // A capacity below 1 is raised to 1, so that a clamped read always has a slot to land on.
  explicit TArray(int32_t capacity = 1, int32_t step = 1)
      : count_(0), capacity_(capacity < 1 ? 1 : capacity), step_(step),
        block_(new T[static_cast<size_t>(capacity_)]) {}
  TArray(const TArray& other)
      : count_(other.count_), capacity_(other.capacity_), step_(other.step_),
        block_(new T[static_cast<size_t>(other.capacity_)]) {
    for (int32_t i = 0; i < count_; ++i) block_[i] = other.block_[i];
  }
  TArray& operator=(const TArray& other) {
    if (this != &other) {
      TArray copy(other);
      Swap(copy);
    }
    return *this;
  }
  ~TArray() { delete[] block_; }

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t step() const { return step_; }
  void set_step(int32_t step) { step_ = step; }

  void Append(T value) {
    if (count_ == capacity_) {
      if (step_ <= 0) {
        block_[count_ - 1] = std::move(value);
        return;
      }
      Grow();
    }
    block_[count_++] = std::move(value);
  }

  // Clamped access; on an empty array this is the first slot of the block.
  T& operator[](int32_t position) { return block_[Clamp(position)]; }
  const T& operator[](int32_t position) const { return block_[Clamp(position)]; }

  void Clear() {
    for (int32_t i = 0; i < count_; ++i) block_[i] = T();
    count_ = 0;
  }

 private:
  int32_t Clamp(int32_t position) const {
    if (position >= count_) position = count_ - 1;
    return position < 0 ? 0 : position;
  }

  void Grow() {
    int64_t by_step = static_cast<int64_t>(capacity_) + step_;
    int64_t by_ratio = static_cast<int64_t>(capacity_) * 11 / 10;
    int64_t capacity = by_step > by_ratio ? by_step : by_ratio;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    T* block = new T[static_cast<size_t>(capacity)];
    for (int32_t i = 0; i < count_; ++i) block[i] = std::move(block_[i]);
    delete[] block_;
    block_ = block;
    capacity_ = static_cast<int32_t>(capacity);
  }

  void Swap(TArray& other) {
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(step_, other.step_);
    std::swap(block_, other.block_);
  }

  int32_t count_;
  int32_t capacity_;
  int32_t step_;
  T* block_;
};

#endif  // UPDATER_CORE_TARRAY_H_
