#pragma once

// Some hand-overs between threads happen inside Qt: a queued call reaches its thread through
// Qt's event queue, and a QThread has ended once wait() returns. Qt orders them with its own
// locks, built without the race detector, so a ThreadSanitizer build cannot see that order and
// reports the data passed along as raced. Where our code relies on such a hand-over it marks
// both ends here. In other builds these do nothing.

#if defined(__SANITIZE_THREAD__)
#define KESTRA_RACE_DETECTOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRA_RACE_DETECTOR 1
#endif
#endif

#ifdef KESTRA_RACE_DETECTOR
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// Everything this thread did so far is seen by the thread that later calls HandedOver(key).
inline void HandOver(const void* key) { __tsan_release(const_cast<void*>(key)); }
inline void HandedOver(const void* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
inline void HandOver(const void*) {}
inline void HandedOver(const void*) {}
#endif
