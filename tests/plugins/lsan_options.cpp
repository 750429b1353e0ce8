// Test binaries that start the embedded interpreter read the suppressions for what it holds at
// exit (tests/lsan-python.supp). LSAN_OPTIONS in the environment still has the last word.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" TARVELO_SOURCE_DIR "/tests/lsan-python.supp";
}
#endif
