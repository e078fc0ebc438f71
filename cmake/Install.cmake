# What `cmake --install` lays out, for the tool and for C++ consumers of the
# handle layer:
#
#   bin/muxferry
#   share/man/man1/muxferry.1.gz
#   include/muxferry/ffmpeg/*.h               (#include <ffmpeg/ffmpeg.h> with
#                                              include/muxferry on the path)
#   lib/libmuxferry_ffmpeg.{a,so}
#   lib/cmake/muxferry/                       (find_package(muxferry) ->
#                                              muxferry::ffmpeg)
#   lib/pkgconfig/muxferry-ffmpeg.pc
#
# Both package files compute their prefix from where they are found, so an
# installed tree can be moved (a temporary prefix, a package extracted with
# dpkg -x) and still be built against. Components: "runtime" holds the tool
# and its man page, "development" the rest.
#
# Included from the top-level CMakeLists.txt after the targets are defined.

include(CMakePackageConfigHelpers)

set(MUXFERRY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/muxferry"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(MUXFERRY_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where muxferry-ffmpeg.pc goes, relative to the prefix")
mark_as_advanced(MUXFERRY_INSTALL_CMAKEDIR MUXFERRY_INSTALL_PKGCONFIGDIR)

# The FFmpeg modules an installed consumer needs; the same as the
# pkg_check_modules call in the top-level CMakeLists.txt.
set(MUXFERRY_FFMPEG_MODULES "libavformat>=59" "libavcodec>=59" "libavutil>=57")

# The handle layer's public headers: every header of pkg/ffmpeg.
set(MUXFERRY_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/codec.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/errors.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/ffmpeg.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/log.h
  ${PROJECT_SOURCE_DIR}/pkg/ffmpeg/packet.h)

# muxferry::ffmpeg in the build tree and once installed. Before 1.0 a minor
# release may break the ABI, hence the soname of a shared build. PIC lets
# consumers link the static library into shared objects of their own.
set_target_properties(muxferry_ffmpeg PROPERTIES
  EXPORT_NAME ffmpeg
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  POSITION_INDEPENDENT_CODE ON)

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

# ---- The handle layer ----

install(TARGETS muxferry_ffmpeg EXPORT muxferryTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          NAMELINK_COMPONENT development)
install(FILES ${MUXFERRY_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/muxferry/ffmpeg COMPONENT development)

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/muxferry-ffmpeg.pc.in
  ${PROJECT_BINARY_DIR}/package/muxferry-ffmpeg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/muxferry-ffmpeg.pc
  DESTINATION ${MUXFERRY_INSTALL_PKGCONFIGDIR} COMPONENT development)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
