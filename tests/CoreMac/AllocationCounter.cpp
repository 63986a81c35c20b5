// The counting allocator of AllocationCounter.h: the malloc family and every form of
// operator new, each counted while counting is on, then served by the C library.
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {
// Both atomics are initialised at compile time, so allocations made during program start already
// find them valid.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Where the probes are kept, so that the optimiser cannot leave them out.
void* volatile g_sink = nullptr;

// Runs inside malloc itself, so it must not allocate, or it would call itself without end.
void Note() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
}  // namespace

namespace AllocationCounter {

void start() {
    // Cleared before counting is switched on; in the other order an allocation in between would be
    // counted and then wiped.
    g_allocations = 0;
    g_counting = true;
}

long stop() {
    g_counting = false;
    return g_allocations.load();
}

// Restarts the shared count, so it must not be called inside a span being measured. Counting stops
// before the two blocks are released.
long probe() {
    start();
    int* object = new int(3);
    g_sink = object;
    void* raw = std::malloc(16);
    g_sink = raw;
    const long count = stop();
    delete object;
    std::free(raw);
    g_sink = nullptr;
    return count;
}

}  // namespace AllocationCounter

extern "C" {
// The C library's own entry points. Calling malloc from the replacements below would only lead
// back into them.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    Note();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    Note();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    Note();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    Note();
    void* p = __libc_memalign(a, n);
    // The error is the return value, and *out is written only on success.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(size_t n) {
    Note();
    // A request for 0 bytes still has to yield a non-null pointer, hence the 1. Going straight to
    // the C library, past the malloc above, keeps this at one count.
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    // No Note() here: the forwarded call counts it, and a second one would report two allocations.
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    Note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    Note();
    return __libc_malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t a) {
    Note();
    if (void* p = __libc_memalign(size_t(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
// free is not replaced, and it accepts blocks from both __libc_malloc and __libc_memalign, so each
// delete form, aligned or not, can end in it.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
