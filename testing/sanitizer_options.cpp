// The options a sanitizer starts each test binary with: the suite's suppressions. Built into the
// tests only under VESTALOOM_SANITIZE; TSAN_OPTIONS or LSAN_OPTIONS set by hand have the last word.
#ifdef VESTALOOM_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options() { return "suppressions=" VESTALOOM_TSAN_SUPPRESSIONS; }
#endif
#ifdef VESTALOOM_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_options() { return "suppressions=" VESTALOOM_LSAN_SUPPRESSIONS; }
#endif
