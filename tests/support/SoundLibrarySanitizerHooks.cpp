// Sanitizer hooks for a test binary that opens real sound devices (linked in as an object, so
// that the sanitizer runtime finds them; unused in plain builds). ALSA keeps a few
// allocations of its configuration and plugins (the pulse plugin among them) until the
// process ends, and PulseAudio's client library guards its state with its own atomics and
// lock-free queues, which an uninstrumented system build cannot show to ThreadSanitizer.
// Full stacks on allocation let the leak suppressions see the library frames.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libasound\nleak:libpulse\nleak:libportaudio\n";
}
// The suppressed leaks are no news: no table of them at the end (netphone-cli's standard
// error is read by scripts and tests).
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\nrace:libasound_module_pcm_pulse\n"
           "race:libasound.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
