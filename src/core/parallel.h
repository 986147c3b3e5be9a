#ifndef UPDATER_CORE_PARALLEL_H_
#define UPDATER_CORE_PARALLEL_H_

// Runs independent pieces of work on every core. The pieces are handed out in index order to
// whichever worker is free, so long and short pieces balance themselves; the caller's thread is
// one of the workers. Each piece writes only its own results, so no locking is needed beyond the
// hand-out.

#include <cstddef>
#include <functional>
#include <memory>

// Calls work(i) once for every i below `count`, on up to `workers` threads (0: one per core),
// and returns when all calls have returned.
void ParallelFor(size_t count, unsigned workers, const std::function<void(size_t)>& work);

// Threads the machine runs at once; at least 1.
unsigned CoreCount();

// Work done ahead in the background: work(i) for every i below `count`, started in index order
// on `workers` threads (0: one per core) as soon as the object exists, while the owner goes on
// with other work and takes the results in order. The destructor hands out no further index
// and waits for the calls under way, so an owner that stops early does not wait for the rest.
class BackgroundWork {
 public:
  BackgroundWork(size_t count, unsigned workers, std::function<void(size_t)> work);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Returns when work(index) has returned; what it wrote is then visible to the caller.
  void WaitFor(size_t index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // UPDATER_CORE_PARALLEL_H_
