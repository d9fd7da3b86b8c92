#pragma once

// How the process's heap treats freed blocks. Applied once, first thing in main(), before any
// thread starts (the benchmarks that stand in for the app apply it alike):
//
//   int main(int argc, char *argv[]) { HeapPolicy::apply(); ... }
//
// No fast bins: a small block freed goes back to its heap's bins at once (after the thread's own
// cache). With them, the free of any block of 64 KiB or more first merges every small block
// waiting in that heap's fast bins, under the heap's lock; after a worker freed a decoded reply
// of tens of thousands of values, the GUI thread's next such free (or the allocation that waited
// for the lock) took that whole merge, 80-110 ms. Freed memory is given back once a burst of
// large work ends (heapWorkEnded() in Core/OffThread.h), not by fixed thresholds.
struct HeapPolicy
{
    // False where the allocator takes no such setting (a sanitized build has its own).
    static bool apply();
};
