# Builds the gauge module and the panel host, and runs the tests. Every
# target first installs what the build needs (once; see tools/install-deps.sh).
BUILD := build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: all test package release docs-pictures deps configure clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)
	@echo "Built $(BUILD)/Mirvo_Pellastro_NAV_GPS.gau$$(test -f $(BUILD)/msvc/Mirvo_Pellastro_NAV_GPS.gau && echo ', $(BUILD)/msvc/Mirvo_Pellastro_NAV_GPS.gau (clang-cl)') and $(BUILD)/panelhost; pictures of every state in $(BUILD)/preview/"

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# build/Mirvo_Pellastro_NAV_GPS-1.0.0.zip: what a user installs.
package: all
	cmake --build $(BUILD) --target package

# dist/: panelhost-VERSION-windows-x86.zip, the gauge's package zip and
# SHA256SUMS, the same bytes from the same commit.
release: all
	cmake --build $(BUILD) --target release

# docs/*.png: the pictures the README and docs/ show, drawn anew from what
# the code draws now (tools/docs_pictures.py; the test docs.pictures holds
# docs/ to them).
docs-pictures: all
	cmake --build $(BUILD) --target docs_pictures

deps:
	@bash tools/install-deps.sh

configure: deps
	@test -f $(BUILD)/Makefile || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

clean:
	rm -rf $(BUILD)
