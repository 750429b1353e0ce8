// The recorder's test program reads the suppressions for what the audio libraries leak
// (tests/voice/lsan-audio.supp). LSAN_OPTIONS in the environment still has the last word.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" TARVELO_SOURCE_DIR "/tests/voice/lsan-audio.supp";
}
#endif
