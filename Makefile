# Thin wrapper around CMake. `make run` builds and starts the desktop app; `make test` builds and runs every test.
JOBS ?= $(shell nproc)
UI ?= ON
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
BENCH_DIR ?= build-bench
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test asan bench gallery install clean format

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -DHARBRIX_BUILD_UI=$(UI) $(CMAKE_FLAGS) > $(BUILD_DIR).configure.log || (cat $(BUILD_DIR).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the desktop app; without a display (neither DISPLAY nor WAYLAND_DISPLAY) it says so and shows the status.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		./$(BUILD_DIR)/Sources/HarbrixApp/Harbrix; \
	else \
		echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), showing \`harbrix status\` instead"; \
		./$(BUILD_DIR)/Sources/harbrix status; \
	fi

test: build
	@dbus-run-session -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

asan: setup
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DHARBRIX_SANITIZE=ON -DHARBRIX_BUILD_UI=OFF $(CMAKE_FLAGS) > $(ASAN_DIR).configure.log || (cat $(ASAN_DIR).configure.log; exit 1)
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		dbus-run-session -- ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

bench: setup
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DHARBRIX_BUILD_TESTS=OFF -DHARBRIX_BUILD_BENCHMARKS=ON -DHARBRIX_BUILD_UI=ON > $(BENCH_DIR).configure.log || (cat $(BENCH_DIR).configure.log; exit 1)
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target benchmarks
	@set -e; for b in $(BENCH_DIR)/Benchmarks/*Benchmarks; do echo "== $$(basename $$b)"; "$$b" --benchmark_color=false; done

gallery: build
	@./$(BUILD_DIR)/Sources/HarbrixApp/harbrix-gallery $(BUILD_DIR)/gallery > /dev/null
	@echo "gallery: $$(wc -l < $(BUILD_DIR)/gallery/manifest.txt) pictures in $(BUILD_DIR)/gallery"

install: build
	@cmake --install $(BUILD_DIR)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR) *.configure.log
