# BLIXO: `make play` to play, `make test` to run every test.
# Each target first installs the Debian packages the build needs, if missing.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake make g++ pkg-config libsdl2-dev libpng-dev zlib1g-dev \
            libgtest-dev hershey-fonts-data console-setup-linux \
            xvfb xauth xdotool x11-utils libx11-dev x11-apps openbox python3 \
            clang libclang-rt-14-dev
# The browser build and its test. npm comes with some builds of node: it is
# installed only where there is no npm command.
PACKAGES += emscripten chromium nodejs npm
# Network play: Boost.Beast (headers only) for WebSocket; the tests' own
# machines speak through Python's websockets.
PACKAGES += libboost-dev python3-websockets
# make install, make deb and the test that validates their files.
PACKAGES += desktop-file-utils appstream man-db dpkg-dev file gzip
WEB_BUILD ?= build-web
PORT ?= 8000
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PREFIX ?= /usr/local

.PHONY: all play test deps clean web serve install deb

all: $(BUILD)/blixo

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  case $$p in npm) command -v npm >/dev/null 2>&1 && continue;; esac; \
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

# ARGS reaches the program as typed: make expands no $ in it (make play
# ARGS='$19' gives the delay $19, not 9); the shell takes its quotes.
play: $(BUILD)/blixo
	./$(BUILD)/blixo $(subst $$,\$$,$(value ARGS))

test: $(BUILD)/blixo
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The program, its menu entry, icons, manual page and AppStream data under
# $(PREFIX) (within $(DESTDIR), if given).
install: $(BUILD)/blixo
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# $(BUILD)/blixo_VERSION_ARCH.deb, with the libraries it needs as dependencies.
deb: $(BUILD)/blixo
	cd $(BUILD) && cpack -G DEB

# --- The browser build: $(WEB_BUILD)/site/ holds the page and nothing else ---
# The font tables come from the native build. Debian's emscripten takes its
# node modules from /usr/share/nodejs, whichever node runs it.
EMENV := NODE_PATH=/usr/share/nodejs

web: deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) --target blixo_platform -j$(JOBS)
	$(EMENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DBLIXO_HOST_GENERATED=$(abspath $(BUILD))/generated/fonts
	$(EMENV) cmake --build $(WEB_BUILD) -j$(JOBS)
	@echo "Built $(WEB_BUILD)/site/ (make serve serves it)"

serve: web
	node src/backends/web/serve.js $(WEB_BUILD)/site $(PORT)
# --- end of the browser build

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(WEB_BUILD)

FORCE:
