#ifndef UPDATER_CORE_PARALLEL_H_
#define UPDATER_CORE_PARALLEL_H_

// Runs independent pieces of work on every core. The pieces are handed out in index order to
// whichever worker is free, so long and short pieces balance themselves; the caller's thread is
// one of the workers. Each piece writes only its own results, so no locking is needed beyond the
// hand-out.

#include <cstddef>
#include <functional>

// Calls work(i) once for every i below `count`, on up to `workers` threads (0: one per core),
// and returns when all calls have returned.
void ParallelFor(size_t count, unsigned workers, const std::function<void(size_t)>& work);

// Threads the machine runs at once; at least 1.
unsigned CoreCount();

#endif  // UPDATER_CORE_PARALLEL_H_
