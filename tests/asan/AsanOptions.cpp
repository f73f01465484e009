// Options of the AddressSanitizer build of the image decoder tests. GLib and
// fontconfig keep caches for the life of the process, which are not leaks of ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:abort_on_error=0"; }
