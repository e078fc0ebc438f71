# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it builds the packages.
#
# The tool's package gets its Depends from dpkg-shlibdeps alone. The
# development package holds no binary that dpkg-shlibdeps could read, so
# its Depends are made here from the FFmpeg libraries of the layer's
# pkg-config modules: for each, the runtime package with the minimal
# version its shlibs file asks for (what programs built with the layer run
# with), and the development package that ships the library's link symlink
# (the headers and .pc files the layer's consumers build with). Libraries
# that no Debian package owns (a self-built FFmpeg) are left out.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # cpack reads this file with its own old defaults

if(CPACK_GENERATOR STREQUAL "DEB")
  # Each component's description starts with its own summary line.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

  set(_muxferry_depends "")
  foreach(_muxferry_library IN LISTS CPACK_MUXFERRY_FFMPEG_LIBRARIES)
    file(REAL_PATH "${_muxferry_library}" _muxferry_real)
    execute_process(COMMAND readelf -d --wide "${_muxferry_real}"
      OUTPUT_VARIABLE _muxferry_own COMMAND_ERROR_IS_FATAL ANY)
    if(NOT _muxferry_own MATCHES "Library soname: \\[(([^].]+)\\.so\\.([^].]+))\\]")
      continue()
    endif()
    execute_process(COMMAND dpkg-query --search "${_muxferry_real}"
      OUTPUT_VARIABLE _muxferry_owner RESULT_VARIABLE _muxferry_status ERROR_QUIET)
    if(NOT _muxferry_status EQUAL 0)
      continue()
    endif()
    string(REGEX REPLACE "[:,].*" "" _muxferry_package "${_muxferry_owner}")  # libavutil57
    list(APPEND _muxferry_depends "${_muxferry_package}")
    # The link symlink (libavutil.so) belongs to the development package.
    execute_process(COMMAND dpkg-query --search "${_muxferry_library}"
      OUTPUT_VARIABLE _muxferry_owner RESULT_VARIABLE _muxferry_status ERROR_QUIET)
    if(_muxferry_status EQUAL 0 AND NOT _muxferry_library STREQUAL _muxferry_real)
      string(REGEX REPLACE "[:,].*" "" _muxferry_package "${_muxferry_owner}")
      list(APPEND _muxferry_depends "${_muxferry_package}")
    endif()
  endforeach()
  # Any FFmpeg from the oldest series the layer builds with will do, not
  # only the one this package was built with: each FFmpeg package is asked
  # for at least that series, in the epoch of the version installed here
  # ("libavutil57 (>= 7:5.1)").
  set(_muxferry_versioned "")
  foreach(_muxferry_package IN LISTS _muxferry_depends)
    execute_process(COMMAND dpkg-query --show --showformat=\${Version} "${_muxferry_package}"
      OUTPUT_VARIABLE _muxferry_version ERROR_QUIET)
    set(_muxferry_epoch "")
    if(_muxferry_version MATCHES "^([0-9]+):")
      set(_muxferry_epoch "${CMAKE_MATCH_1}:")
    endif()
    list(APPEND _muxferry_versioned
         "${_muxferry_package} (>= ${_muxferry_epoch}${CPACK_MUXFERRY_FFMPEG_LOWEST_SERIES})")
  endforeach()
  set(_muxferry_depends ${_muxferry_versioned})
  # Both the CMake packages and the .pc files find FFmpeg with pkg-config.
  list(APPEND _muxferry_depends "pkgconf | pkg-config")
  if(CPACK_MUXFERRY_LAYER_SHARED)
    list(APPEND _muxferry_depends "${CPACK_MUXFERRY_RUNTIME_PACKAGE} (= ${CPACK_PACKAGE_VERSION})")
  endif()

  list(JOIN _muxferry_depends ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS)
endif()

cmake_policy(POP)
