# The two entry points of the README: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/velbo-ccache
# Paths relative to the checkout, so other clones and worktrees share the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

.PHONY: setup configure build test demo bench clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS); status=$$?; bash $(CURDIR)/scripts/skips.sh .; exit $$status

# Only the program and its resource bundles: the tests, benchmarks and sanitizer builds wait for `make test`.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velbo velbo-resources
	@bash scripts/demo.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target velbo-benchmarks
	@for b in bench/*.sh; do bash $$b $(BUILD); done

clean:
	@rm -rf $(BUILD)
