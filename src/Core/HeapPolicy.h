#pragma once

// How the process's heap gives freed memory back. Applied once, first thing in main(), before
// any thread starts (the benchmarks that stand in for the app apply it alike):
//
//   int main(int argc, char *argv[]) { HeapPolicy::apply(); ... }
//
// Left to itself glibc raises its thresholds after each large block it frees: after one reply of
// megabytes, a worker's heap keeps tens of MB of free memory resident for the life of the process
// (its top is given back only beyond twice the largest block freed, and malloc_trim never gives
// back the top of a worker's heap). Fixed thresholds bound that: blocks below kLargeBlockBytes
// come from the heaps, where they are reused, and a heap gives back what is free at its top beyond
// kKeptTopBytes.
struct HeapPolicy
{
    // The highest threshold glibc itself would raise to on a 64-bit system.
    static constexpr int kLargeBlockBytes = 32 * 1024 * 1024;
    // As much as the largest reply: the next reply's buffers mostly find resident pages there
    // (a heap trimmed closer makes every reply fault its pages in again, on the thread that
    // frees as well as the one that fills them).
    static constexpr int kKeptTopBytes = 16 * 1024 * 1024;

    // False where the allocator takes no such settings (a sanitized build has its own).
    static bool apply();
};
