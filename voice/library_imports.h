#pragma once

#include <string_view>

namespace tarvelo::voice {

// Points the references that one loaded shared library (named by its file name, such as
// "libjack.so.0") makes to `symbol`, a function or variable of another object, at `replacement`.
// Only the slots the dynamic linker filled for that library change: every other object,
// the program itself included, still reaches the original. Returns how many slots were changed;
// 0 when the library is not loaded or does not import the symbol. Safe to call from any thread
// and more than once.
int redirectImport(std::string_view library, std::string_view symbol, void* replacement);

}  // namespace tarvelo::voice
