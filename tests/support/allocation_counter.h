#pragma once
// Counts every allocation of a test program by replacing its global operator new.
// Include it in exactly one file of a test program (it defines the operators).
// The sanitizer build keeps its own allocator: there RIVAR_COUNT_ALLOCATIONS is 0
// and the tests that count skip themselves.
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define RIVAR_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIVAR_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef RIVAR_COUNT_ALLOCATIONS
#define RIVAR_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> allocations{0};

// Allocations made while f runs.
template <class F>
long AllocationsDuring(F&& f) {
  const long before = allocations.load();
  f();
  return allocations.load() - before;
}
}  // namespace

#if RIVAR_COUNT_ALLOCATIONS
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
