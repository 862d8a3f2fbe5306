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

.PHONY: all deps checkdeps browserdeps gimpdeps videodeps neighbourdeps farmdeps build install uninstall windows asan tsan test fuzz demo bench bench-e2e bench-gimp gimp install-gimp uninstall-gimp frei0r install-frei0r uninstall-frei0r ofx install-ofx uninstall-ofx gegl install-gegl uninstall-gegl clean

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

# Other GIMP plug-ins, frei0r plug-ins and GEGL's tools, as a user has them: the tests run
# beside them.
neighbourdeps:
	@scripts/install-deps.sh neighbours

# Slurm and munge, which the array job test starts on its own.
farmdeps:
	@scripts/install-deps.sh farm

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The program, the module, the manual page and the bash completion under PREFIX (below
# DESTDIR when set), with a record of what was written; uninstall takes exactly that away.
PREFIX ?= /usr/local
install: build
	@scripts/install-program.sh $(BUILD) $(PREFIX)

uninstall:
	@scripts/install-program.sh --uninstall $(PREFIX)

# The Windows tree, with the frei0r filter's DLL and its zip for Windows users
# ($(WINBUILD)/shadowfx-frei0r-windows.zip); its OpenFX binary and module also go into the
# Linux tree's bundle, when there is one, so that one bundle serves both systems.
OFX_BUNDLE_CONTENTS = $(BUILD)/ofx/shadowfx.ofx.bundle/Contents
windows: deps
	@scripts/install-deps.sh windows
	@JOBS=$(JOBS) scripts/test-windows.sh build $(WINBUILD) $(BUILD) $(CMAKE_FLAGS)
	@if [ -d $(OFX_BUNDLE_CONTENTS) ] && [ -d $(WINBUILD)/ofx/shadowfx.ofx.bundle/Contents/Win64 ]; then \
	  rm -rf $(OFX_BUNDLE_CONTENTS)/Win64 && cp -R $(WINBUILD)/ofx/shadowfx.ofx.bundle/Contents/Win64 $(OFX_BUNDLE_CONTENTS)/; fi

# The whole tree again with AddressSanitizer and UndefinedBehaviorSanitizer.
asan: checkdeps
	@cmake -S . -B $(ASANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_SANITIZE=ON -DSHADOWFX_BENCH=OFF \
	  -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(ASANBUILD) -j$(JOBS)

# ThreadSanitizer over what renders frames at once: the module, hostsim, the frames test,
# frames in bands, the program's -j path, frei0r instances on threads of their own and the
# quick reader's rows unfiltered on several threads, and OpenFX tiles on many threads;
# only their targets are built.
tsan: checkdeps videodeps
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_TSAN=ON -DSHADOWFX_BENCH=OFF >/dev/null
	@cmake --build $(TSANBUILD) -j$(JOBS) --target parallel_frames_test frame_bands_test cli_test frei0r_instances_test cli_png_test ofx_render_test

test: checkdeps browserdeps gimpdeps videodeps neighbourdeps farmdeps build windows asan tsan
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WINBUILD) --output-on-failure -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASANBUILD) --output-on-failure -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSANBUILD) --output-on-failure -j$(JOBS) \
	  -R '^(ParallelFrames\.|FrameBands|BandLayout|BandMargin|CliTest\.(ManyFramesAtATime|ALargeFrame)|Frei0rFilter\.|PngQuickReader\.|OfxRender\.(RandomTilesOnManyThreadsAtOnce|AbortEndsTheRenderWithNothingHeld))'

# Each fuzz target for FUZZ_SECONDS seconds, built by clang in a tree of its own.
fuzz: checkdeps
	@CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADOWFX_FUZZ=ON \
	  -DSHADOWFX_TESTS=OFF -DSHADOWFX_BENCH=OFF >/dev/null
	@cmake --build $(FUZZBUILD) -j$(JOBS) --target fuzz_render fuzz_png fuzz_png_quick make_png_seeds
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

uninstall-gimp:
	@scripts/install-gimp.sh --uninstall

# The frei0r filter, and its installation for ffmpeg, MLT, GStreamer and Kdenlive into the
# user's folders; SYSTEM=1 adds the system-wide part for Shotcut and MLT's scaled previews
# (see the README for what goes where).
frei0r: deps videodeps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target shadowfx_frei0r

install-frei0r: frei0r
	@scripts/install-frei0r.sh $(BUILD) $(if $(filter 1 yes,$(SYSTEM)),--system)

uninstall-frei0r:
	@scripts/install-frei0r.sh --uninstall

# The OpenFX bundle (shadowfx.ofx.bundle in the build tree), its installation where OpenFX
# hosts look (as root /usr/OFX/Plugins, else ~/.local/share/OFX/Plugins with OFX_PLUGIN_PATH),
# and its removal, of exactly what the installation wrote.
ofx: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target shadowfx_ofx

install-ofx: ofx
	@scripts/install-ofx.sh install $(BUILD) $(OFX_ARGS)

uninstall-ofx:
	@scripts/install-ofx.sh uninstall $(BUILD) $(OFX_ARGS)

# The GEGL operation, and its installation into the user's GEGL folder for GIMP 2.10 and 3
# and the gegl command ($XDG_DATA_HOME/gegl-0.4/plug-ins/shadowfx/), and its removal.
gegl: deps gimpdeps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target shadowfx_gegl LMX_Drop_Shadow

install-gegl: gegl
	@scripts/install-gegl.sh $(BUILD)

uninstall-gegl:
	@scripts/install-gegl.sh --uninstall

# Whole processes on 1080p and 4K layers: shadowfx render against vips and ImageMagick, all
# cores and one, and a 64-frame batch; an 8000x8000 layer through the GEGL operation in the
# gegl command and in GIMP; BENCH_ARGS=--json for JSON.
# The GIMP plug-in in GIMP: a call's fixed cost and where it goes, and an 8000x8000 layer
# against GIMP's legacy drop shadow (BENCH_ARGS: the number of calls, 20 by default).
bench-gimp: build gimpdeps
	@bench/gimp/run.sh $(BUILD) $(BENCH_ARGS)

bench-e2e: build
	@scripts/install-deps.sh e2e gimp
	@python3 bench/e2e/run.py --build $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(WINBUILD) $(ASANBUILD) $(FUZZBUILD) $(TSANBUILD) out
