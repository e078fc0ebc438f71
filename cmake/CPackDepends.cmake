# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it builds a package.
#
# dpkg-shlibdeps names the packages of the libraries that the packaged
# binaries themselves need. Linked with --as-needed, as Debian's compiler
# does by default, the tool needs only libavformat and libavcodec, which bring
# libavutil with them. The package also ships the handle layer, which is
# built against every FFmpeg library of its pkg-config modules, so the
# packages of those that no packaged binary needs are named here, with the
# minimal version their shlibs file asks for. Libraries that no Debian package owns (a self-built FFmpeg)
# are left out.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # cpack reads this file with its own old defaults

if(CPACK_GENERATOR STREQUAL "DEB")
  set(_muxferry_needed "")
  file(STRINGS "${CPACK_MUXFERRY_ELF_FILES_LIST}" _muxferry_elf_files)
  foreach(_muxferry_elf IN LISTS _muxferry_elf_files)
    execute_process(COMMAND readelf -d --wide "${_muxferry_elf}"
      OUTPUT_VARIABLE _muxferry_dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" _muxferry_elf_needed "${_muxferry_dynamic}")
    list(APPEND _muxferry_needed ${_muxferry_elf_needed})
  endforeach()

  set(_muxferry_depends "")
  foreach(_muxferry_library IN LISTS CPACK_MUXFERRY_FFMPEG_LIBRARIES)
    file(REAL_PATH "${_muxferry_library}" _muxferry_real)
    execute_process(COMMAND readelf -d --wide "${_muxferry_real}"
      OUTPUT_VARIABLE _muxferry_own COMMAND_ERROR_IS_FATAL ANY)
    if(NOT _muxferry_own MATCHES "Library soname: \\[(([^].]+)\\.so\\.([^].]+))\\]")
      continue()
    endif()
    set(_muxferry_soname "${CMAKE_MATCH_1}")
    set(_muxferry_shlibs_key "${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")
    if("Shared library: [${_muxferry_soname}]" IN_LIST _muxferry_needed)
      continue()  # dpkg-shlibdeps names it
    endif()
    execute_process(COMMAND dpkg-query --search "${_muxferry_real}"
      OUTPUT_VARIABLE _muxferry_owner RESULT_VARIABLE _muxferry_status ERROR_QUIET)
    if(NOT _muxferry_status EQUAL 0)
      continue()
    endif()
    string(REGEX REPLACE ": .*" "" _muxferry_owner "${_muxferry_owner}")  # libavutil57:amd64
    string(REGEX REPLACE ":.*" "" _muxferry_package "${_muxferry_owner}")
    # A shlibs line reads "libavutil 57 libavutil57 (>= 7:5.1.9)".
    set(_muxferry_dependency "${_muxferry_package}")
    execute_process(COMMAND dpkg-query --control-show "${_muxferry_owner}" shlibs
      OUTPUT_VARIABLE _muxferry_shlibs RESULT_VARIABLE _muxferry_status ERROR_QUIET)
    if(_muxferry_status EQUAL 0)
      string(REPLACE "\n" ";" _muxferry_shlibs "${_muxferry_shlibs}")
      foreach(_muxferry_line IN LISTS _muxferry_shlibs)
        if(_muxferry_line MATCHES "^${_muxferry_shlibs_key} (.+)$")
          set(_muxferry_dependency "${CMAKE_MATCH_1}")
          break()
        endif()
      endforeach()
    endif()
    list(APPEND _muxferry_depends "${_muxferry_dependency}")
  endforeach()

  list(JOIN _muxferry_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

cmake_policy(POP)
