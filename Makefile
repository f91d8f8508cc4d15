# Thin wrapper around CMake. `make run` builds what the desktop app needs and starts it; `make test` builds everything
# and runs every test.
JOBS ?= $(shell nproc)
UI ?= ON
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
BENCH_DIR ?= build-bench
CMAKE_FLAGS ?=

# The programs `make run` needs: the app, the command-line tool and the privileged helper (and what they link).
RUN_TARGETS := $(if $(filter ON,$(UI)),Harbrix) harbrix harbrix-privileged-helper

.PHONY: all setup configure build app run test asan bench gallery install clean format format-check

all: build

setup:
	@bash scripts/setup.sh

# $(call configure,DIR,ARGS): runs CMake only when DIR has no cache yet or was configured with other arguments. A
# configured tree runs CMake again by itself when a CMakeLists.txt changes, so an up-to-date build skips this step.
# A new tree uses Ninja, which checks an up-to-date tree in a fraction of a second where Make's recursive build of
# the same tree takes many (setup installs it; Make's generator is the fallback). A tree made with another generator
# keeps it: CMake cannot switch the generator of an existing cache.
define configure
	@args='$(strip $(2))'; \
	if [ ! -f $(1)/CMakeCache.txt ] || [ "$$(cat $(1)/harbrix-configure-args 2>/dev/null)" != "$$args" ]; then \
		if [ -f $(1)/CMakeCache.txt ]; then \
			cmake -S . -B $(1) $(2) > $(1).configure.log 2>&1; \
		elif command -v ninja > /dev/null; then \
			cmake -S . -B $(1) -G Ninja $(2) > $(1).configure.log 2>&1; \
		else \
			cmake -S . -B $(1) $(2) > $(1).configure.log 2>&1; \
		fi || { cat $(1).configure.log; exit 1; }; \
		echo "$$args" > $(1)/harbrix-configure-args; \
	fi
endef

configure: setup
	$(call configure,$(BUILD_DIR),-DHARBRIX_BUILD_UI=$(UI) $(CMAKE_FLAGS))

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)

# Starts the desktop app; without a display (neither DISPLAY nor WAYLAND_DISPLAY) it says so and shows the status.
run: app
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		./$(BUILD_DIR)/Sources/HarbrixApp/Harbrix; \
	else \
		echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), showing \`harbrix status\` instead"; \
		./$(BUILD_DIR)/Sources/harbrix status; \
	fi

test: build
	@dbus-run-session -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

asan: setup
	$(call configure,$(ASAN_DIR),-DCMAKE_BUILD_TYPE=Debug -DHARBRIX_SANITIZE=ON -DHARBRIX_BUILD_UI=OFF $(CMAKE_FLAGS))
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		dbus-run-session -- ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

bench: setup
	$(call configure,$(BENCH_DIR),-DCMAKE_BUILD_TYPE=Release -DHARBRIX_BUILD_TESTS=OFF -DHARBRIX_BUILD_BENCHMARKS=ON -DHARBRIX_BUILD_UI=ON $(CMAKE_FLAGS))
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target benchmarks
	@set -e; for b in $(BENCH_DIR)/Benchmarks/*Benchmarks; do echo "== $$(basename $$b)"; "$$b" --benchmark_color=false; done

gallery: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target harbrix-gallery
	@./$(BUILD_DIR)/Sources/HarbrixApp/harbrix-gallery $(BUILD_DIR)/gallery > /dev/null
	@echo "gallery: $$(wc -l < $(BUILD_DIR)/gallery/manifest.txt) pictures in $(BUILD_DIR)/gallery"

install: app
	@cmake --install $(BUILD_DIR)

# Every C++ source and header git tracks, against .clang-format with the clang-format 14 that setup installs: `format`
# formats them in place, `format-check` lists those that differ and fails (CI).
format: setup
	@scripts/check-format --fix

format-check: setup
	@scripts/check-format

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR) *.configure.log
