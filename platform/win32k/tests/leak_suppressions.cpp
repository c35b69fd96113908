// fontconfig keeps its configuration and font caches for the life of the
// process and never frees them at exit; pango holds them through its font
// map, so they cannot be released early either. The leak checker is told
// so here rather than in every run's options.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
