# Entry points for a fresh Debian machine. Every target first installs what it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test bench demo clean

all: build

deps:
	@scripts/install-deps build test

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps build test bench
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DPANO_BUILD_BENCH=ON"
	@bench/cut_bench.sh $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff
	@echo
	@echo "Frame times of a 1920 x 1080 view with its tiles loaded (targets: nearest 16 ms, bilinear 40 ms):"
	@$(BUILD_DIR)/bin/frame_bench --benchmark_format=console 2>/dev/null | grep -E 'median|^Run|^-' 

demo: build
	@scripts/install-deps demo
	@mkdir -p $(BUILD_DIR)/demo
	@$(BUILD_DIR)/bin/make_sample_tiff $(BUILD_DIR)/demo/earth.tif --earth
	@$(BUILD_DIR)/bin/carvell --projection spherical $(BUILD_DIR)/demo/earth.tif
	@echo "Pyramid written: $(abspath $(BUILD_DIR)/demo)/pano.txt and $(abspath $(BUILD_DIR)/demo)/layer00 ..."
	@ls $(BUILD_DIR)/demo

clean:
	rm -rf $(BUILD_DIR)
