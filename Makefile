# Thin entry points over CMake.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench format clean install package flash

all: build

setup:
	tools/setup.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The instrument on the emulated board, with its default far end and button.
run: build
	@if [ -x $(BUILD)/emulator/linkping-emu ]; then \
		$(BUILD)/emulator/linkping-emu $(BUILD)/firmware/linkping.elf; \
	else \
		echo "firmware image: $(BUILD)/firmware/linkping.elf"; \
	fi

# The image into a board's flash: through the LaunchPad's XDS110 with OpenOCD,
# or with GDB=HOST:PORT through any GDB server (gdb's load and compare-sections).
# GDB reaches the script through the environment, never through the shell.
flash: export FLASH_SERVER = $(GDB)
flash: build
	tools/flash.sh $(BUILD)/firmware/linkping.elf

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@if [ -x tools/bench.sh ]; then tools/bench.sh $(BUILD); else echo "no benchmark yet"; fi
	@tools/corner_timing.sh $(BUILD)

# Installs the programs, the image, the manual pages and bash completion under PREFIX.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr, in $(BUILD)/package/.
package: build
	cd $(BUILD) && cpack -G DEB

format:
	find firmware emulator host tests -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
