// The vision tests' binaries read their LeakSanitizer suppressions (tests/vision/lsan-vision.supp)
// for what the embedded interpreter and the GUI toolkit hold at exit. LSAN_OPTIONS in the
// environment still has the last word.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" TARVELO_SOURCE_DIR "/tests/vision/lsan-vision.supp";
}
#endif
