# CPack: one .deb with the tool, its man page and the handle layer's
# development files. Built from a configured tree with
#
#   cpack -G DEB             (or: cmake --build build --target package)
#
# Its Depends come from dpkg-shlibdeps, i.e. from the libraries the binary
# really links (libavformat, libavcodec, the C and C++ runtimes), and from
# cmake/CPackDepends.cmake for the FFmpeg libraries that only the handle layer
# names (libavutil). Needs dpkg-dev, file and readelf (scripts/install-deps.sh).

set(MUXFERRY_PACKAGE_CONTACT "muxferry maintainers <maintainers@muxferry.invalid>"
    CACHE STRING "Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME muxferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MUXFERRY_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The summary line above comes first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
muxferry copies an input's video streams and its first audio stream into
a new container chosen from the output file name, without re-encoding.
.
The package also holds the C++20 handle layer over FFmpeg that the tool
is built on: headers, library, CMake package (muxferry::ffmpeg) and
pkg-config file (muxferry-ffmpeg).]=])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackDepends.cmake)
set(CPACK_MUXFERRY_FFMPEG_LIBRARIES ${FFMPEG_LINK_LIBRARIES})
# The packaged ELF files that dpkg-shlibdeps reads: the tool and, in a
# shared build, the layer.
set(CPACK_MUXFERRY_ELF_FILES_LIST ${PROJECT_BINARY_DIR}/package/elf-files.txt)
file(GENERATE OUTPUT ${CPACK_MUXFERRY_ELF_FILES_LIST} CONTENT
  "$<TARGET_FILE:muxferry>\n$<$<STREQUAL:$<TARGET_PROPERTY:muxferry_ffmpeg,TYPE>,SHARED_LIBRARY>:$<TARGET_FILE:muxferry_ffmpeg>\n>")
# Building against the handle layer needs FFmpeg's headers and pkg-config;
# running the tool does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libavformat-dev, libavcodec-dev, libavutil-dev, pkg-config")

include(CPack)
