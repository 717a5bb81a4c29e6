# The few commands a person types. Everything builds into build/, programs into build/bin/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The benchmark programs are built only for make bench (and by CI).
BENCH ?= OFF

.PHONY: deps build test check-install serve bench fuzz clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCOFFERLY_BENCH=$(BENCH) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Installs into a scratch prefix and builds a small project against it.
check-install: build
	bash scripts/check-install.sh $(BUILD_DIR)

serve: build
	$(BUILD_DIR)/bin/cofferly-serving

bench:
	$(MAKE) build BENCH=ON
	bash bench/run.sh $(BUILD_DIR)

# The fuzz targets, built with clang, each run FUZZ_SECONDS from its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCOFFERLY_FUZZ=ON -DCOFFERLY_TESTS=OFF -DCOFFERLY_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
