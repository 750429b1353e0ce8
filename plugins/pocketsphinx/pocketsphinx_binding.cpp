// pocketsphinx_binding: the speech plug-in's way into the PocketSphinx C library, and the one
// place in the program that speaks its API. It offers what example/speech uses and no more: a
// decoder made from a few settings, three kinds of search (a language model from a file, a JSGF
// grammar from text, a free loop of the model's phones), one utterance at a time decoded from
// 16-bit samples, and the best path's words with their frames and acoustic scores; and a language
// model's word probabilities, which tests/speech/make_english_words.py reads.
//
// Written for PocketSphinx 0.8+5prealpha (Debian 12 and 13). Each call is the one Debian's own
// SWIG module made for the same thing, with the same defaults, so that the plug-in's figures stay
// as they were with it. PocketSphinx 5 renames the configuration and search calls
// (ps_config_init, ps_config_set_str, ps_add_jsgf_string, ps_activate_search) and scores segments
// on another scale; this file is where that would change.
//
// The interpreter's lock is released while the library works, so the plug-in's other threads and
// the program's own go on meanwhile; each decoder takes one call at a time. A failure raises
// pocketsphinx_binding.Error with what the library said about it, never ends the process.
#include <pocketsphinx.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The library reports a failure in its log and a return code. Its errors are kept here, for the
// thread that made the call, while every message still goes to the log as before.
thread_local std::string libraryErrors;

void keepErrorsAndLog(void*, err_lvl_t level, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (level >= ERR_ERROR) {
    std::va_list copy;
    va_copy(copy, arguments);
    char text[1200];
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // "ERROR: \"dict.c\", line 275: Failed to open ...\n": the reason alone.
    std::string message = text;
    std::size_t line = message.find("\", line ");
    if (line != std::string::npos) {
      std::size_t reason = message.find(": ", line);
      if (reason != std::string::npos) message.erase(0, reason + 2);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    // The language model reader says the same thing once per format it tries.
    if (!message.empty() && libraryErrors.find(message) == std::string::npos)
      libraryErrors += (libraryErrors.empty() ? "" : "; ") + message;
  }
  if (std::FILE* log = err_get_logfp()) std::vfprintf(log, format, arguments);
  va_end(arguments);
}

[[noreturn]] void fail(const std::string& what) {
  std::string reason = libraryErrors.empty() ? "the library gave no reason" : libraryErrors;
  libraryErrors.clear();
  throw LibraryError(what + ": " + reason);
}

// The interpreter's lock released, and the library's errors from before cleared.
struct LibraryCall {
  LibraryCall() { libraryErrors.clear(); }
  py::gil_scoped_release release;
};

// Missing mixture weights end the process inside the library (it exits where it reads them);
// the other files of a model it reports as missing by itself.
void checkAcousticModel(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error) || !fs::exists(fs::path(folder) / "mdef", error)) return;
  for (const char* weights : {"sendump", "mixture_weights"})
    if (::access((fs::path(folder) / weights).c_str(), R_OK) == 0) return;
  throw LibraryError("cannot load the acoustic model " + folder +
                     ": it has no readable mixture weights (sendump or mixture_weights)");
}

// An object's bytes, held (and the object kept from resizing them) until released, which needs
// the interpreter's lock.
class ContiguousBytes {
 public:
  explicit ContiguousBytes(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~ContiguousBytes() { PyBuffer_Release(&view_); }
  ContiguousBytes(const ContiguousBytes&) = delete;
  ContiguousBytes& operator=(const ContiguousBytes&) = delete;

  const void* data() const { return view_.buf; }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// The library reads a search's beams from the decoder's settings when it makes the search: these
// are set there for the one search made meanwhile, and the decoder's put back after.
class SearchBeams {
 public:
  SearchBeams(cmd_ln_t* config,
              std::initializer_list<std::pair<const char*, std::optional<double>>> beams)
      : config_(config) {
    for (const auto& [name, value] : beams) {
      if (!value) continue;
      saved_.emplace_back(name, cmd_ln_float_r(config_, name));
      cmd_ln_set_float_r(config_, name, *value);
    }
  }
  ~SearchBeams() {
    for (const auto& [name, value] : saved_) cmd_ln_set_float_r(config_, name, value);
  }
  SearchBeams(const SearchBeams&) = delete;
  SearchBeams& operator=(const SearchBeams&) = delete;

 private:
  cmd_ln_t* config_;
  std::vector<std::pair<const char*, double>> saved_;
};

class Decoder {
 public:
  Decoder(const std::string& hmm, const std::string& dict, std::optional<std::string> logfn,
          std::optional<bool> allphoneCi, std::optional<bool> fwdflat, std::optional<bool> bestpath,
          std::optional<double> beam, std::optional<double> pbeam, std::optional<double> wbeam) {
    checkAcousticModel(hmm);
    LibraryCall call;
    // The library's defaults, then only the settings given.
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), 0, nullptr, FALSE);
    if (config == nullptr) fail("cannot make the decoder's settings");
    cmd_ln_set_str_r(config, "-hmm", hmm.c_str());
    cmd_ln_set_str_r(config, "-dict", dict.c_str());
    if (logfn) cmd_ln_set_str_r(config, "-logfn", logfn->c_str());
    if (allphoneCi) cmd_ln_set_boolean_r(config, "-allphone_ci", *allphoneCi);
    if (fwdflat) cmd_ln_set_boolean_r(config, "-fwdflat", *fwdflat);
    if (bestpath) cmd_ln_set_boolean_r(config, "-bestpath", *bestpath);
    if (beam) cmd_ln_set_float_r(config, "-beam", *beam);
    if (pbeam) cmd_ln_set_float_r(config, "-pbeam", *pbeam);
    if (wbeam) cmd_ln_set_float_r(config, "-wbeam", *wbeam);
    decoder_ = ps_init(config);
    cmd_ln_free_r(config);  // the decoder holds its own reference
    if (decoder_ == nullptr)
      fail("cannot make a decoder from the acoustic model " + hmm + " and the dictionary " + dict);
  }
  ~Decoder() { ps_free(decoder_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void addLanguageModel(const std::string& name, const std::string& path) {
    LibraryCall call;
    std::lock_guard lock(busy_);
    if (ps_set_lm_file(decoder_, name.c_str(), path.c_str()) < 0)
      fail("cannot add the language model " + path + " as search '" + name + "'");
  }

  // Beams given here are this search's alone (tests/speech/grammar_ceiling.py keeps every path);
  // by default it has the decoder's.
  void addGrammar(const std::string& name, const std::string& jsgf, std::optional<double> beam,
                  std::optional<double> pbeam, std::optional<double> wbeam) {
    LibraryCall call;
    std::lock_guard lock(busy_);
    SearchBeams beams(ps_get_config(decoder_),
                      {{"-beam", beam}, {"-pbeam", pbeam}, {"-wbeam", wbeam}});
    if (ps_set_jsgf_string(decoder_, name.c_str(), jsgf.c_str()) < 0)
      fail("cannot add the grammar '" + name + "'");
  }

  // Every phone of the acoustic model after any other, with no phone language model.
  void addPhoneLoop(const std::string& name) {
    LibraryCall call;
    std::lock_guard lock(busy_);
    if (ps_set_allphone_file(decoder_, name.c_str(), nullptr) < 0)
      fail("cannot add the phone loop '" + name + "'");
  }

  void useSearch(const std::string& name) {
    LibraryCall call;
    std::lock_guard lock(busy_);
    if (ps_set_search(decoder_, name.c_str()) < 0)
      throw LibraryError("no search '" + name + "' has been added");
  }

  void startUtterance() {
    LibraryCall call;
    std::lock_guard lock(busy_);
    if (ps_start_utt(decoder_) < 0) fail("cannot start an utterance");
    inUtterance_ = true;
  }

  // samples: 16-bit mono at the model's rate, in the machine's byte order: bytes, or any object
  // with a contiguous buffer. Returns the number of frames searched.
  int processRaw(py::object samples, bool noSearch, bool fullUtterance) {
    ContiguousBytes data(samples);
    if (data.size() % sizeof(int16) != 0)
      throw py::value_error("process_raw takes 16-bit samples; an odd number of bytes was given");
    LibraryCall call;
    std::lock_guard lock(busy_);
    // The library would log this one and go on as if it had been given nothing.
    if (!inUtterance_) throw LibraryError("process_raw outside an utterance: call start_utt first");
    int frames = ps_process_raw(decoder_, static_cast<const int16*>(data.data()),
                                data.size() / sizeof(int16), noSearch, fullUtterance);
    if (frames < 0) fail("cannot decode the samples");
    return frames;
  }

  void endUtterance() {
    LibraryCall call;
    std::lock_guard lock(busy_);
    inUtterance_ = false;
    if (ps_end_utt(decoder_) < 0) fail("cannot end the utterance");
  }

  // The best path's words, or None when no path reaches the end of the search.
  std::optional<std::string> hypothesis() {
    LibraryCall call;
    std::lock_guard lock(busy_);
    requireSearch();
    // Only the words: Debian's module also asked for the posterior (ps_get_prob), which is 0 and
    // computes nothing with -bestpath off, as the plug-in has it.
    int32 score = 0;
    const char* words = ps_get_hyp(decoder_, &score);
    if (words == nullptr) return std::nullopt;
    return std::string(words);
  }

  // The best path as (word, first frame, last frame, acoustic score), fillers included.
  std::vector<std::tuple<std::string, int, int, int>> segments() {
    LibraryCall call;
    std::lock_guard lock(busy_);
    requireSearch();
    std::vector<std::tuple<std::string, int, int, int>> found;
    for (ps_seg_t* segment = ps_seg_iter(decoder_); segment != nullptr;
         segment = ps_seg_next(segment)) {
      int32 acoustic = 0, language = 0, backoff = 0;
      int first = 0, last = 0;
      const char* word = ps_seg_word(segment);
      ps_seg_prob(segment, &acoustic, &language, &backoff);
      ps_seg_frames(segment, &first, &last);
      found.emplace_back(word, first, last, acoustic);
    }
    return found;
  }

 private:
  // The library dereferences the current search without looking.
  void requireSearch() {
    if (ps_get_search(decoder_) == nullptr)
      throw LibraryError("no search chosen: add one and call use_search first");
  }

  ps_decoder_t* decoder_ = nullptr;
  std::mutex busy_;
  bool inUtterance_ = false;
};

// A language model read as Debian's module read it (logarithms to the base 1.0001, no shift, no
// table), for its words' probabilities.
class LanguageModel {
 public:
  explicit LanguageModel(const std::string& path) {
    LibraryCall call;
    logmath_t* logMath = logmath_init(1.0001, 0, 0);
    model_ = ngram_model_read(nullptr, path.c_str(), NGRAM_AUTO, logMath);
    logmath_free(logMath);  // the model holds its own reference
    if (model_ == nullptr) fail("cannot read the language model " + path);
  }
  ~LanguageModel() { ngram_model_free(model_); }
  LanguageModel(const LanguageModel&) = delete;
  LanguageModel& operator=(const LanguageModel&) = delete;

  // The word's unigram log probability to the base 1.0001 (the unknown word's for a word the
  // model lacks).
  int logProbability(const std::string& word) const {
    const char* words[] = {word.c_str()};
    return ngram_prob(model_, words, 1);
  }

 private:
  ngram_model_t* model_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(pocketsphinx_binding, module) {
  module.doc() = "The PocketSphinx calls of tarvelo's speech plug-in.";
  err_set_callback(keepErrorsAndLog, nullptr);
  py::register_exception<LibraryError>(module, "Error", PyExc_RuntimeError);

  py::class_<Decoder>(module, "Decoder")
      .def(py::init<const std::string&, const std::string&, std::optional<std::string>,
                    std::optional<bool>, std::optional<bool>, std::optional<bool>,
                    std::optional<double>, std::optional<double>, std::optional<double>>(),
           py::kw_only(), py::arg("hmm"), py::arg("dict"), py::arg("logfn") = py::none(),
           py::arg("allphone_ci") = py::none(), py::arg("fwdflat") = py::none(),
           py::arg("bestpath") = py::none(), py::arg("beam") = py::none(),
           py::arg("pbeam") = py::none(), py::arg("wbeam") = py::none(),
           "A decoder for the acoustic model folder hmm and the dictionary dict; the other "
           "settings are the library's of the same name, left at its defaults when not given.")
      .def("add_language_model", &Decoder::addLanguageModel, py::arg("name"), py::arg("path"))
      .def("add_grammar", &Decoder::addGrammar, py::arg("name"), py::arg("jsgf"), py::kw_only(),
           py::arg("beam") = py::none(), py::arg("pbeam") = py::none(),
           py::arg("wbeam") = py::none())
      .def("add_phone_loop", &Decoder::addPhoneLoop, py::arg("name"))
      .def("use_search", &Decoder::useSearch, py::arg("name"))
      .def("start_utt", &Decoder::startUtterance)
      .def("process_raw", &Decoder::processRaw, py::arg("samples"), py::arg("no_search"),
           py::arg("full_utt"))
      .def("end_utt", &Decoder::endUtterance)
      .def("hyp", &Decoder::hypothesis)
      .def("segments", &Decoder::segments);

  py::class_<LanguageModel>(module, "LanguageModel")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("log_probability", &LanguageModel::logProbability, py::arg("word"));
}
