// The system TBB library is not built with ThreadSanitizer, so the hand-over of a split
// range to a stealing worker is invisible to it and every parallel_for reports races in TBB's
// own header code. Reports whose stacks run through TBB headers are dropped for this test
// executable only; the lock's own synchronisation is checked by the tests on plain threads.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:/oneapi/tbb/\n";
}
#endif
