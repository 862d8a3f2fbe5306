# A thin layer over CMake: each target installs what is missing, builds, then runs.
BUILD ?= build
WINBUILD ?= build-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build windows test demo bench clean

all: build

deps:
	@scripts/install-deps.sh base

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSHADOWFX_WINDOWS_BUILD_DIR=$(abspath $(WINBUILD)) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

windows: deps
	@scripts/install-deps.sh windows
	@JOBS=$(JOBS) scripts/test-windows.sh build $(WINBUILD) $(BUILD) $(CMAKE_FLAGS)

test: build windows
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WINBUILD) --output-on-failure -j$(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

# One thread, every stage and the whole render against a memcpy; BENCH_ARGS=--json for JSON.
bench: build
	@$(BUILD)/bench/shadowfx_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(WINBUILD) out
