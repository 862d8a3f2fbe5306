# A thin layer over CMake: each target installs what is missing, builds, then runs.
BUILD ?= build
WINBUILD ?= build-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
ASANBUILD ?= build-asan
FUZZBUILD ?= build-fuzz
TSANBUILD ?= build-tsan
FUZZ_SECONDS ?= 60
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all deps checkdeps browserdeps gimpdeps videodeps farmdeps build install windows asan tsan test fuzz demo bench bench-e2e bench-gimp gimp install-gimp frei0r install-frei0r clean

all: build

deps:
	@scripts/install-deps.sh base

# Sanitizer runtimes, clang's fuzzer and valgrind.
checkdeps: deps
	@scripts/install-deps.sh check

# Chromium from Debian (and Node.js with npm when npm is missing), and the pinned browser
# driver from the lock file, for the preview's tests; the driver runs on Node.js 18 and 20.
BROWSER_MODULES = tests/browser/node_modules/.package-lock.json
browserdeps: $(BROWSER_MODULES)
	@scripts/install-deps.sh browser
$(BROWSER_MODULES): tests/browser/package-lock.json tests/browser/package.json
	@scripts/install-deps.sh browser
	@command -v npm >/dev/null || { echo "browserdeps: npm not found after the install step" >&2; exit 1; }
	@cd tests/browser && npm ci --ignore-scripts >/dev/null

# GIMP, its development files, and what its tests need (a virtual display for the dialog).
gimpdeps:
	@scripts/install-deps.sh gimp

# frei0r's header for the filter, and ffmpeg and melt for its tests and benchmark.
videodeps:
	@scripts/install-deps.sh video

# Slurm and munge, which the array job test starts on its own.
farmdeps:
	@scripts/install-deps.sh farm

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The program, the module, the manual page and the bash completion under PREFIX.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

windows: deps
	@scripts/install-deps.sh windows
	@JOBS=$(JOBS) scripts/test-windows.sh build $(WINBUILD) $(BUILD) $(CMAKE_FLAGS)

# The whole tree again with AddressSanitizer and UndefinedBehaviorSanitizer.
asan: checkdeps
	@cmake -S . -B $(ASANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_SANITIZE=ON -DSHADOWFX_BENCH=OFF \
	  -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(ASANBUILD) -j$(JOBS)

# ThreadSanitizer over what renders frames at once: the module, hostsim, the frames test,
# frames in bands, the program's -j path, frei0r instances on threads of their own and the
# quick reader's rows unfiltered on several threads; only their targets are built.
tsan: checkdeps videodeps
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_TSAN=ON -DSHADOWFX_BENCH=OFF >/dev/null
	@cmake --build $(TSANBUILD) -j$(JOBS) --target parallel_frames_test frame_bands_test cli_test frei0r_instances_test cli_png_test

test: checkdeps browserdeps gimpdeps videodeps farmdeps build windows asan tsan
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WINBUILD) --output-on-failure -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASANBUILD) --output-on-failure -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSANBUILD) --output-on-failure -j$(JOBS) \
	  -R '^(ParallelFrames\.|FrameBands|BandLayout|BandMargin|CliTest\.(ManyFramesAtATime|ALargeFrame)|Frei0rFilter\.|PngQuickReader\.)'

# Each fuzz target for FUZZ_SECONDS seconds, built by clang in a tree of its own.
fuzz: checkdeps
	@CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_FUZZ=ON \
	  -DSHADOWFX_TESTS=OFF -DSHADOWFX_BENCH=OFF >/dev/null
	@cmake --build $(FUZZBUILD) -j$(JOBS) --target fuzz_render fuzz_png fuzz_png_quick
	@fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

demo: build
	@scripts/demo.sh $(BUILD)

# One thread, every stage and the whole render against a memcpy; BENCH_ARGS=--json for JSON.
bench: build
	@$(BUILD)/bench/shadowfx_bench $(BENCH_ARGS)

# The GIMP plug-in, and its installation into the user's GIMP 2.10 plug-ins folder.
gimp: deps gimpdeps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target shadowfx-gimp

install-gimp: gimp
	@scripts/install-gimp.sh $(BUILD)

# The frei0r filter, and its installation for ffmpeg, MLT, Kdenlive and Shotcut (see the
# README for what goes where).
frei0r: deps videodeps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target shadowfx_frei0r

install-frei0r: frei0r
	@scripts/install-frei0r.sh $(BUILD)

# Whole processes on 1080p and 4K layers: shadowfx render against vips and ImageMagick, all
# cores and one, and a 64-frame batch; BENCH_ARGS=--json for JSON.
# The GIMP plug-in in GIMP: a call's fixed cost and where it goes, and an 8000x8000 layer
# against GIMP's legacy drop shadow (BENCH_ARGS: the number of calls, 20 by default).
bench-gimp: build gimpdeps
	@bench/gimp/run.sh $(BUILD) $(BENCH_ARGS)

bench-e2e: build
	@scripts/install-deps.sh e2e
	@python3 bench/e2e/run.py --build $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(WINBUILD) $(ASANBUILD) $(FUZZBUILD) $(TSANBUILD) out
