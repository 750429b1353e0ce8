// For binaries that open real captures: libgphoto2's leaks come from a driver it unloads again,
// and only the slow unwinder follows their stacks back into libgphoto2_port, where the
// suppression (tests/vision/lsan-vision.supp) can name them. ASAN_OPTIONS in the environment
// still has the last word.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
