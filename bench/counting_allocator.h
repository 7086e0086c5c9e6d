// Replaces the global operator new and delete of the program that includes it
// (include it in one file of a benchmark only): current and peak heap bytes
// handed out, for memory figures, and how many allocations were made.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnwick::bench {

inline std::atomic<long long> g_heap_current{0};
inline std::atomic<long long> g_heap_peak{0};
inline std::atomic<long long> g_heap_allocations{0};

// Not inlined into the operators: the compiler would pair new with free.
[[gnu::noinline]] inline void* counted_alloc(std::size_t n, std::size_t align = 0) {
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n == 0 ? 1 : n);
  if (!p) return nullptr;
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<long long>(malloc_usable_size(p));
  const long long now = g_heap_current.fetch_add(size) + size;
  long long peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

[[gnu::noinline]] inline void counted_free(void* p) {
  if (!p) return;
  g_heap_current.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

// Heap bytes at the start of a measured section; peak_since() is what the
// section added at its worst.
inline long long heap_mark() {
  const long long now = g_heap_current.load();
  g_heap_peak.store(now);
  return now;
}
inline long long peak_since(long long mark) {
  return g_heap_peak.load() - mark;
}

}  // namespace tarnwick::bench

void* operator new(std::size_t n) {
  if (void* p = tarnwick::bench::counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return tarnwick::bench::counted_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return tarnwick::bench::counted_alloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = tarnwick::bench::counted_alloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete[](void* p) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  tarnwick::bench::counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  tarnwick::bench::counted_free(p);
}
