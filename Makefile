# Every target installs what it needs first (scripts/install-deps, asked for the target's
# purpose), so on a fresh Debian 12 machine the README's two commands do all the set-up.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: deps configure build test test-accuracy test-devices run demo sanitize fuzz package test-package clean

# What building, running and the demo use (the build makes the demo's media with the plug-ins);
# the tests, the fuzz targets and the package want everything.
DEPS_PURPOSE = build
test test-accuracy test-devices sanitize fuzz package test-package: DEPS_PURPOSE = test
deps:
	@scripts/install-deps $(DEPS_PURPOSE)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Tests labelled short-of-target measure a recogniser still below its goal: test-accuracy runs
# them, make test never does. CTEST_EXCLUDE names more labels to leave out.
# The device rig's scenarios (label devices) run after the rest, with nothing else beside them:
# each boots a VM of two processors that spends most of a scenario waiting on the program's own
# pauses, so RIG_JOBS of them run at once (one for every four of the host's processors, at most
# four; one on a small host). CTEST_EXCLUDE=devices leaves them out, and so does a build
# configured without them (-DTARVELO_DEVICE_RIG=OFF, or a sanitizer build). Each scenario runs
# once: one that fails has failed.
CTEST_EXCLUDE ?= short-of-target
test_exclude = short-of-target|$(or $(CTEST_EXCLUDE),short-of-target)
RIG_JOBS ?= $(shell jobs=$$(( $$(nproc) / 4 )); echo $$(( jobs < 1 ? 1 : jobs > 4 ? 4 : jobs )))
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE '$(test_exclude)|devices'
	@cd $(BUILD) && if ctest -N -L devices -LE '$(test_exclude)' | grep -q '^Total Tests: [1-9]'; then \
	  echo "the device rig, $(RIG_JOBS) scenario(s) at a time:"; \
	  ctest --output-on-failure -j$(RIG_JOBS) -L devices -LE '$(test_exclude)'; fi

# The recognisers' accuracy on Debian's photos and espeak-ng's voices, the speech figures included;
# not a held-out part that waits to be judged once (label held-out).
test-accuracy: build
	cd $(BUILD) && ctest --output-on-failure -L 'accuracy|recognisers' -LE held-out

# Only the device rig: the real tarvelo in a VM on the kernel's emulated devices
# (tests/rig/device-rig; its guest root is made once, outside the clone).
test-devices: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(RIG_JOBS) -L devices

# The real program, for a real car: from the example working directory.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo
	cd example && ../$(BUILD)/app/tarvelo

# The same program on a simulated car, camera and microphone (tarvelo-sim), with the demo's
# pictures and spoken words: type the car's name, TarveloCar, at the prompt. It runs in the
# demo's own working directory, $(BUILD)/demo (a copy of example/ with the demo's owner enrolled),
# so example/ stays as it is.
demo: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo-sim demo-directory
	cd $(BUILD)/demo && $(CURDIR)/scripts/run-demo $(abspath $(BUILD))

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTARVELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" \
	  CTEST_EXCLUDE="short-of-target|recognisers|accuracy|devices"

# libFuzzer targets, built with clang in their own build directory, each run for FUZZ_SECONDS on
# a copy of its seed corpus (fuzz/corpus/TARGET); a crash stops make, with the input that caused
# it kept in build-fuzz/crashes.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= settings printable verdict
fuzz: deps
	@cmake -S . -B build-fuzz -DTARVELO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@mkdir -p build-fuzz/crashes
	@for target in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$target && \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s" && \
	  build-fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$$target- \
	    build-fuzz/corpus/$$target fuzz/corpus/$$target 2>build-fuzz/$$target.log; \
	  status=$$?; grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|SUMMARY" \
	    build-fuzz/$$target.log; \
	  [ $$status -eq 0 ] || { echo "fuzz $$target failed: build-fuzz/$$target.log"; exit 1; }; \
	done

# The Debian package, in the build folder: tarvelo_VERSION_ARCH.deb.
package: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo tarvelo-sim tarvelo-config pocketsphinx_binding \
	  man-pages package-changelog
	cd $(BUILD) && cpack -G DEB

# Installs the package in a pristine Debian 12 chroot and runs the demo there; lintian's report.
test-package: package
	scripts/test-package $(BUILD)

clean:
	rm -rf build build-sanitize build-fuzz
