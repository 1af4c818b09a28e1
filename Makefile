# BLIXO: `make play` to play, `make test` to run every test.
# Each target first installs the Debian packages the build needs, if missing.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake make g++ pkg-config libsdl2-dev libpng-dev zlib1g-dev \
            libgtest-dev hershey-fonts-data console-setup-linux \
            xvfb xauth xdotool x11-utils libx11-dev \
            clang libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all play test deps clean

all: $(BUILD)/blixo

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

$(BUILD)/Makefile: deps CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/blixo: deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j$(JOBS)

play: $(BUILD)/blixo
	./$(BUILD)/blixo $(ARGS)

test: $(BUILD)/blixo
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz

FORCE:
