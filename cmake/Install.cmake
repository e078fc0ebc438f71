# What `cmake --install` lays out, for the tool and for C++ consumers of the
# handle layer (LIBDIR is lib/<multiarch> on Debian, cmake/InstallDirs.cmake):
#
#   bin/muxferry
#   share/man/man1/muxferry.1.gz
#   share/doc/muxferry/{copyright,changelog.gz}
#   include/muxferry/ffmpeg/*.h               (#include <ffmpeg/ffmpeg.h> with
#                                              include/muxferry on the path)
#   include/muxferry/{remux,timeline}/*.h     (#include <remux/run.h>)
#   include/muxferry/bitstream/*.h            (the byte readers)
#   LIBDIR/libmuxferry_ffmpeg.{a,so}
#   LIBDIR/libmuxferry_{remux,timeline,bitstream}.a
#   LIBDIR/cmake/muxferry/                    (find_package(muxferry) ->
#                                              muxferry::ffmpeg, muxferry::remux)
#   LIBDIR/pkgconfig/muxferry-{ffmpeg,remux}.pc
#   share/doc/libmuxferry-ffmpeg-dev/{copyright,changelog.gz,library.md}
#
# Both package files compute their prefix from where they are found, so an
# installed tree can be moved (a temporary prefix, a package extracted with
# dpkg -x) and still be built against. Components: "runtime" holds the tool
# and its man page, "development" the rest; each becomes one .deb
# (cmake/Package.cmake), whose documentation directory is named after it.
#
# Included from the top-level CMakeLists.txt after the targets are defined.

include(CMakePackageConfigHelpers)

set(MUXFERRY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/muxferry"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(MUXFERRY_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where muxferry-ffmpeg.pc goes, relative to the prefix")
mark_as_advanced(MUXFERRY_INSTALL_CMAKEDIR MUXFERRY_INSTALL_PKGCONFIGDIR)

# The handle layer's public headers: every header of pkg/ffmpeg (its
# internal/ directory holds what the layer's own files share).
set(MUXFERRY_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/bsf.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/codec.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/errors.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/ffmpeg.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/format_context.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/latm.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/log.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/output_context.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/output_format.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/packet.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/parameter_sets.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/parser.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/stream.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/types.h)

# muxferry::ffmpeg in the build tree and once installed. Before 1.0 a minor
# release may break the ABI, hence the soname of a shared build. PIC lets
# consumers link the static library into shared objects of their own.
set_target_properties(muxferry_ffmpeg PROPERTIES
  EXPORT_NAME ffmpeg
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  POSITION_INDEPENDENT_CODE ON)

set(MUXFERRY_RUNTIME_PACKAGE muxferry)
set(MUXFERRY_DEVELOPMENT_PACKAGE libmuxferry-ffmpeg-dev)
set(MUXFERRY_PACKAGE_CONTACT "muxferry developers <muxferry@users.noreply.invalid>"
    CACHE STRING "Maintainer of the .deb packages and contact in their copyright file")

# ---- The tool and its man page ----

install(TARGETS muxferry
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Man pages are installed compressed, as Debian's policy asks; -n keeps the
# name and time stamp out so that the same page gives the same bytes.
set(MUXFERRY_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/man/muxferry.1.gz)
add_custom_command(
  OUTPUT ${MUXFERRY_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/muxferry.1 ${PROJECT_BINARY_DIR}/man/muxferry.1
  COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/man/muxferry.1
  DEPENDS ${PROJECT_SOURCE_DIR}/man/muxferry.1
  COMMENT "Compressing the muxferry(1) man page"
  VERBATIM)
add_custom_target(muxferry_man ALL DEPENDS ${MUXFERRY_MAN_PAGE_GZ})
install(FILES ${MUXFERRY_MAN_PAGE_GZ}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# ---- Copyright and changelog, in each package's documentation directory ----

include(${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake)

# cmake/changelog is in Debian's format; its newest entry is the release
# being built, so it must name the project version.
set(MUXFERRY_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MUXFERRY_CHANGELOG})
file(READ ${MUXFERRY_CHANGELOG} _muxferry_newest)
string(REGEX REPLACE "\n.*" "" _muxferry_newest "${_muxferry_newest}")
if(NOT _muxferry_newest MATCHES "^muxferry \\(([^)]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/changelog begins with \"${_muxferry_newest}\", "
    "not with an entry for the project version: add one that starts "
    "\"muxferry (${PROJECT_VERSION}) unstable; urgency=medium\"")
endif()
set(MUXFERRY_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${MUXFERRY_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${MUXFERRY_CHANGELOG} ${PROJECT_BINARY_DIR}/package/changelog
  COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/package/changelog
  DEPENDS ${MUXFERRY_CHANGELOG}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(muxferry_changelog ALL DEPENDS ${MUXFERRY_CHANGELOG_GZ})

foreach(_muxferry_component IN ITEMS runtime development)
  if(_muxferry_component STREQUAL "runtime")
    set(_muxferry_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MUXFERRY_RUNTIME_PACKAGE})
  else()
    set(_muxferry_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MUXFERRY_DEVELOPMENT_PACKAGE})
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${MUXFERRY_CHANGELOG_GZ}
    DESTINATION ${_muxferry_docdir} COMPONENT ${_muxferry_component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MUXFERRY_DEVELOPMENT_PACKAGE}
  COMPONENT development)

# ---- The handle layer ----

# A shared build's library is what the tool runs with, so it goes with the
# tool; its development symlink goes with the rest.
install(TARGETS muxferry_ffmpeg EXPORT muxferryTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development)
install(FILES ${MUXFERRY_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/muxferry/ffmpeg COMPONENT development)

# ---- The remux library, and the timeline it places packets on ----

# Static only: their interface is the tool's own and changes with it.
set_target_properties(muxferry_remux PROPERTIES EXPORT_NAME remux POSITION_INDEPENDENT_CODE ON)
set_target_properties(muxferry_timeline PROPERTIES EXPORT_NAME timeline
                                                   POSITION_INDEPENDENT_CODE ON)
# ---- The byte readers, which the layer and the timeline are built on ----
#
# Their own target and headers: the layer's installed headers carry no byte
# readers. A static layer needs the archive at link time.
set_target_properties(muxferry_bitstream PROPERTIES EXPORT_NAME bitstream)
install(TARGETS muxferry_remux muxferry_timeline muxferry_bitstream EXPORT muxferryTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
foreach(_muxferry_unit IN ITEMS remux timeline bitstream)
  file(GLOB _muxferry_headers ${PROJECT_SOURCE_DIR}/pkg/${_muxferry_unit}/*.h)
  install(FILES ${_muxferry_headers}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/muxferry/${_muxferry_unit} COMPONENT development)
endforeach()

install(EXPORT muxferryTargets
  NAMESPACE muxferry::
  DESTINATION ${MUXFERRY_INSTALL_CMAKEDIR}
  COMPONENT development)

# The config file finds FFmpeg with pkg-config, as this build did.
list(JOIN MUXFERRY_FFMPEG_MODULES " " MUXFERRY_FFMPEG_MODULES_ARGS)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/muxferryConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/muxferryConfig.cmake
  INSTALL_DESTINATION ${MUXFERRY_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may break the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/muxferryConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/muxferryConfig.cmake
  ${PROJECT_BINARY_DIR}/package/muxferryConfigVersion.cmake
  DESTINATION ${MUXFERRY_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own directory.
if(IS_ABSOLUTE "${MUXFERRY_INSTALL_PKGCONFIGDIR}")
  message(FATAL_ERROR "MUXFERRY_INSTALL_PKGCONFIGDIR must be relative to the install prefix")
endif()
file(RELATIVE_PATH MUXFERRY_PC_TO_PREFIX
  /prefix/${MUXFERRY_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" MUXFERRY_PC_TO_PREFIX "${MUXFERRY_PC_TO_PREFIX}")
list(JOIN MUXFERRY_FFMPEG_MODULES ", " MUXFERRY_PC_REQUIRES)
string(REPLACE ">=" " >= " MUXFERRY_PC_REQUIRES "${MUXFERRY_PC_REQUIRES}")
foreach(_muxferry_pc IN ITEMS muxferry-ffmpeg muxferry-remux)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${_muxferry_pc}.pc.in
    ${PROJECT_BINARY_DIR}/package/${_muxferry_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${_muxferry_pc}.pc
    DESTINATION ${MUXFERRY_INSTALL_PKGCONFIGDIR} COMPONENT development)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
