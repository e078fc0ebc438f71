# Entry points; CMake does the building.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build demo test clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DMUXFERRY_BUILD_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Generates a short H.264/AAC clip and remuxes it to FLV.
demo: build
	@mkdir -p $(BUILD)/demo
	@ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
	  -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac \
	  $(BUILD)/demo/sample.mp4
	cd $(BUILD)/demo && ../muxferry sample.mp4 out.flv
	@ffprobe -v error -show_entries stream=codec_name,codec_type:format=duration -of compact \
	  $(BUILD)/demo/out.flv

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
