# Every target installs what it needs first (scripts/install-deps), so on a fresh Debian 12
# machine the README's two commands do all the set-up.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: deps configure build test run demo sanitize package test-package clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The real program, for a real car: from the example working directory.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo
	cd example && ../$(BUILD)/app/tarvelo

# The same program on a simulated car, camera and microphone (tarvelo-sim), with the demo's
# pictures and spoken words: type the car's name, TarveloCar, at the prompt.
demo: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo-sim demo-media
	cd example && ../scripts/run-demo $(abspath $(BUILD))

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTARVELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The Debian package, in the build folder: tarvelo_VERSION_ARCH.deb.
package: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tarvelo tarvelo-sim tarvelo-config man-pages package-changelog
	cd $(BUILD) && cpack -G DEB

# Installs the package in a pristine Debian 12 chroot and runs the demo there; lintian's report.
test-package: package
	scripts/test-package $(BUILD)

clean:
	rm -rf build build-sanitize
