# Entry points for a fresh Debian machine. Every target first installs what it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: all deps build test test-sanitize package fuzz bench bench-large demo clean

all: build

deps:
	@scripts/install-deps build test package

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# without the x86 vector paths: the portable code other processors run is tested here,
# the vector paths in make test.
test-sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DPANO_PORTABLE_ONLY=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The Debian package of both programs, build/carvell-vistrane_VERSION_ARCH.deb, and
# lintian's report on it (which fails the target on an error).
package: build
	@cd $(BUILD_DIR) && cpack
	@lintian $(BUILD_DIR)/carvell-vistrane_*.deb

# Each libFuzzer target for FUZZ_SECONDS, from the generated starting corpus.
fuzz:
	@scripts/install-deps build test fuzz
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPANO_BUILD_FUZZ=ON \
	  -DPANO_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $(SANITIZE_FLAGS)" >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target make_corpus fuzz_description fuzz_tile_decoder fuzz_tiff_source fuzz_jpeg_source \
	  fuzz_png_source fuzz_tile_completion fuzz_retry_after fuzz_pyramid_descriptor fuzz_annotations
	@fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench:
	@scripts/install-deps build test bench
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DPANO_BUILD_BENCH=ON"
	@bench/cut_bench.sh $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff
	@echo
	@echo "Each kind of source (TIFF uncompressed, LZW, Deflate in strips and tiles, JPEG-compressed; baseline JPEG; PNG) in each layout against vips dzsave and the floor (the source's serial decoding where it has one decoder, or its decoding and every tile's encoding spread over the cores), on all cores and on 2:"
	@bench/source_bench.sh $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff $(BUILD_DIR)/bin/source_floor
	@taskset -c 0,1 bench/source_bench.sh $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff $(BUILD_DIR)/bin/source_floor
	@echo
	@echo "Frame times of 1920 x 1080 and 3840 x 2160 views with their tiles loaded (targets at 3840 x 2160: nearest 16 ms, bilinear 40 ms; cpu_ms is the work of a frame on all threads; gridFrame paints the same picture cut into Deep Zoom 254 + 1 and IIIF 512 tiles, at most 1.25 x the own layout's frame):"
	@$(BUILD_DIR)/bin/frame_bench --benchmark_format=console --benchmark_filter='^(frame|sphereView|gridFrame)/' 2>/dev/null | grep -E 'median|^Run|^-' 
	@echo
	@echo "Many notes: a pan of the window's first view (640 x 380) of the sphere with 5,400 areas over it against the same pan without (target: at most 1.5 x; traced: positions traced through the view a frame):"
	@$(BUILD_DIR)/bin/frame_bench --benchmark_format=console --benchmark_filter='^manyNotesPan/' 2>/dev/null | \
	  awk '/median/ { split($$1, n, "/"); t[n[2] "/" n[3]] = $$2; print } \
	       END { printf "many-notes pan ratio: %.2f x at the initial scale, %.2f x at scale 1\n", t["5400/1"] / t["0/1"], t["5400/0"] / t["0/0"] }'
	@echo "The same in the window, offscreen, its annotations.json holding the 5,400 areas: arrow-key pans and drag steps until each frame is painted, the median of 7 runs (target: at most 1.5 x):"
	@QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/window_bench 2>/dev/null
	@echo
	@echo "A 16384 x 8192 picture's rows halved into every level down to one pixel (bytes of the picture a second):"
	@$(BUILD_DIR)/bin/level_bench --benchmark_format=console 2>/dev/null | grep -E 'median|^Run|^-'
	@echo
	@echo "vistrane --render against a remapping of the same view from the source picture:"
	@bench/render_bench.sh $(BUILD_DIR)/bin/vistrane $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff
	@echo
	@echo "A IIIF service of one level in 8192-pixel tiles, one --render frame against its tile budget (target: the budget and a few MiB):"
	@bench/single_level_iiif.sh $(BUILD_DIR)/bin/vistrane 16384 64
	@bench/single_level_iiif.sh $(BUILD_DIR)/bin/vistrane 24576 64
	@echo
	@echo "Browsing the 16384 x 8192 pyramid over HTTP with a tile budget of 64 MiB:"
	@bench/browse_bench.sh $(BUILD_DIR) 64
	@echo
	@echo "Remote tiles: vistrane --render from nginx on loopback against from disk; a view over HTTPS with HTTP/2 against HTTP/1.1, every tile 50 ms late:"
	@bench/remote_bench.sh $(BUILD_DIR)
	@echo
	@echo "The web page in headless Chromium with software WebGL (an upper bound), 1920 x 1080, spherical 8192 x 4096:"
	@mkdir -p $(BUILD_DIR)/bench-data
	@test -f $(BUILD_DIR)/bench-data/page/pano.txt || { \
	    $(BUILD_DIR)/bin/make_sample_tiff $(BUILD_DIR)/bench-data/page.tif --noise 8192 4096 --pattern 1 >/dev/null && \
	    $(BUILD_DIR)/bin/carvell --quiet --web -p spherical -o $(BUILD_DIR)/bench-data/page $(BUILD_DIR)/bench-data/page.tif && \
	    rm $(BUILD_DIR)/bench-data/page.tif; }
	@cp $(BUILD_DIR)/web/page/index.html $(BUILD_DIR)/web/page/vistrane.js $(BUILD_DIR)/bench-data/page/ # the page as it is now, on the kept tiles
	@node web/tools/drive_page.cjs bench $(BUILD_DIR)/bench-data/page

# The same comparison on an 80000 x 40000 picture (3.2 gigapixels, a 9.6 GB
# uncompressed TIFF), made once in build/bench-data and kept for later runs.
LARGE_BENCH_DIR = $(BUILD_DIR)/bench-data
bench-large:
	@echo "bench-large: needs about 10 GB of free disk in $(abspath $(LARGE_BENCH_DIR)) for the 80000 x 40000"
	@echo "  picture (9.6 GB, kept for later runs; 'make clean' removes it) and its two pyramids, one at a time"
	@scripts/install-deps build test bench
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DPANO_BUILD_BENCH=ON"
	@mkdir -p $(LARGE_BENCH_DIR)
	@need=$$((10 * 1024 * 1024)); \
	 [ -f $(LARGE_BENCH_DIR)/noise-80000x40000.tif ] && need=$$((1024 * 1024)); \
	 free=$$(df -Pk $(LARGE_BENCH_DIR) | awk 'NR == 2 { print $$4 }'); \
	 if [ "$$free" -lt "$$need" ]; then \
	   echo "bench-large: only $$((free / 1024 / 1024)) GiB free in $(abspath $(LARGE_BENCH_DIR))" >&2; exit 1; fi
	@BENCH_SIZES=80000x40000 BENCH_LAYOUTS= BENCH_RUNS=$${BENCH_RUNS:-3} BENCH_DIR=$(LARGE_BENCH_DIR) \
	  bench/cut_bench.sh $(BUILD_DIR)/bin/carvell $(BUILD_DIR)/bin/make_sample_tiff

demo: build
	@scripts/install-deps demo
	@mkdir -p $(BUILD_DIR)/demo
	@$(BUILD_DIR)/bin/make_sample_tiff $(BUILD_DIR)/demo/earth.tif --earth
	@$(BUILD_DIR)/bin/carvell --web --projection spherical $(BUILD_DIR)/demo/earth.tif
	@mkdir -p $(BUILD_DIR)/demo/planar
	@$(BUILD_DIR)/bin/carvell --quiet -p planar -o $(BUILD_DIR)/demo/planar $(BUILD_DIR)/demo/earth.tif
	@cp tools/demo/earth-annotations.json $(BUILD_DIR)/demo/annotations.json
	@cp tools/demo/planar-annotations.json $(BUILD_DIR)/demo/planar/annotations.json
	@echo "Pyramid written: $(abspath $(BUILD_DIR)/demo)/pano.txt and $(abspath $(BUILD_DIR)/demo)/layer00 ..."
	@echo "with notes and links (annotations.json), one leading to the same picture flat, in planar/"
	@ls $(BUILD_DIR)/demo
	@echo "With its web page (index.html, vistrane.js): to see it in a browser, serve the folder with"
	@echo "    python3 -m http.server -d $(abspath $(BUILD_DIR)/demo)"
	@echo "and open http://localhost:8000/"
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	    echo "Opening it in the viewer window (drag to pan, + and - or the wheel to zoom)"; \
	    $(BUILD_DIR)/bin/vistrane $(BUILD_DIR)/demo/pano.txt; \
	else \
	    echo "No display: painting views of it as PNG files instead"; \
	    mkdir -p $(BUILD_DIR)/demo/cylindrical $(BUILD_DIR)/demo/views; \
	    width=$$(sed -n 's/^Width = \([0-9]*\).*/\1/p' $(BUILD_DIR)/demo/pano.txt); \
	    height=$$(sed -n 's/^Height = \([0-9]*\).*/\1/p' $(BUILD_DIR)/demo/pano.txt); \
	    $(BUILD_DIR)/bin/carvell --quiet -p cylindrical --horizon $$((height / 2)) -o $(BUILD_DIR)/demo/cylindrical \
	        $(BUILD_DIR)/demo/earth.tif && \
	    $(BUILD_DIR)/bin/vistrane --render $(BUILD_DIR)/demo/views/spherical.png --refine --annotations \
	        $(BUILD_DIR)/demo/pano.txt && \
	    $(BUILD_DIR)/bin/vistrane --render $(BUILD_DIR)/demo/views/cylindrical.png --refine \
	        $(BUILD_DIR)/demo/cylindrical/pano.txt && \
	    $(BUILD_DIR)/bin/vistrane --render $(BUILD_DIR)/demo/views/planar.png --refine --annotations \
	        --scale $$(awk "BEGIN { print $$width / 640 }") $(BUILD_DIR)/demo/planar/pano.txt && \
	    ls -1 $(abspath $(BUILD_DIR)/demo/views)/*.png; \
	fi

clean:
	rm -rf $(BUILD_DIR)
