# CPack: two .deb packages, split as Debian splits a tool from a library's
# development files:
#
#   muxferry                 the tool, stripped, and its man page
#   libmuxferry-ffmpeg-dev   the handle layer: headers, static library, CMake
#                            package (muxferry::ffmpeg), pkg-config file
#                            (muxferry-ffmpeg) and the library guide
#
# each with the copyright file and the changelog in /usr/share/doc/PACKAGE.
# Built from a configured tree with
#
#   cpack -G DEB             (or: cmake --build build --target package)
#
# muxferry's Depends come from dpkg-shlibdeps, i.e. from the libraries the
# binary really links (FFmpeg's, the C and C++ runtimes);
# libmuxferry-ffmpeg-dev's from cmake/CPackProject.cmake: the runtime and
# development packages of the FFmpeg libraries of the layer's pkg-config
# modules. Needs dpkg-dev, file, readelf and strip (scripts/install-deps.sh).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME muxferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MUXFERRY_PACKAGE_CONTACT}")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Each description's first line is the package's summary
# (cmake/CPackProject.cmake keeps CPack from putting the project's in front).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${MUXFERRY_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[
stream-copy media remuxer
muxferry copies an input's video streams and its first audio stream into
a new container chosen from the output file name, without re-encoding.
Side data, metadata, dispositions, chapters and cover art are kept where
the output container can store them.]=])
# The tool ships without debug symbols. (CPack's -dbgsym package is no
# alternative: it lists absolute paths in its md5sums and has no copyright.)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${MUXFERRY_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[
C++20 handle layer over FFmpeg - development files
The layer that the muxferry remuxer is built on: move-only owning handles
and cheap views over FFmpeg's format and codec libraries, with error
values instead of exceptions.
.
It also holds the remux library built on it (stream choice, the checks
of what a container stores, the output timeline and the packet stages),
so that a program can run the remuxer's whole job itself.
.
This package holds their headers, the static libraries, the CMake package
(find_package(muxferry), targets muxferry::ffmpeg and muxferry::remux),
the pkg-config files (muxferry-ffmpeg, muxferry-remux) and the guide to
using them.]=])

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
set(CPACK_MUXFERRY_FFMPEG_LIBRARIES ${FFMPEG_LINK_LIBRARIES})
set(CPACK_MUXFERRY_FFMPEG_LOWEST_SERIES ${MUXFERRY_FFMPEG_LOWEST_SERIES})
set(CPACK_MUXFERRY_RUNTIME_PACKAGE ${MUXFERRY_RUNTIME_PACKAGE})
# A shared build puts the layer's library into the tool's package, since the
# tool runs with it (cmake/Install.cmake); the development package then
# depends on the tool's.
get_target_property(_muxferry_layer_type muxferry_ffmpeg TYPE)
if(_muxferry_layer_type STREQUAL "SHARED_LIBRARY")
  set(CPACK_MUXFERRY_LAYER_SHARED ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR})
else()
  set(CPACK_MUXFERRY_LAYER_SHARED OFF)
endif()

include(CPack)
