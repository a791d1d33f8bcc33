// Leak-check exceptions for the sanitizer build of the tarn executable. The
// message-bus library that SDL's video start-up loads keeps one buffer it
// never frees; nothing of the kit's own is excepted.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_LEAK_CHECKED 1
#endif

#if defined(TARN_LEAK_CHECKED)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif
