// AddressSanitizer's defaults for the test programs that load vrlCPKCS12 with
// dlopen.
//
// The runtime's __tls_get_addr hook records where a loaded module's
// thread-local block lies. For a block that begins 16 bytes into a page it
// reads the 16 bytes before it as glibc 2.19's block header; glibc takes
// these blocks from malloc now, so it reads the allocator's chunk header and
// records a range that starts at the allocation's stack id (near 0) and is
// gigabytes long. Every leak check after that, at exit or called, crashes in
// its tracer ("Tracer caught signal 11", addr=0xae0 for vrlCPKCS12's block).
// Where malloc places the block depends on the allocations before it (path
// lengths, key sizes), so the crash came with some environments only.
// Without the hook the blocks are still scanned: the thread's dtv, on the
// heap and reached from its thread pointer, points to them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIDEVOV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VIDEVOV_ASAN 1
#endif

#ifdef VIDEVOV_ASAN
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
