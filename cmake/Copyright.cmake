# Writes the packages' copyright file, in Debian's machine-readable format,
# to ${PROJECT_BINARY_DIR}/package/copyright. muxferry's own files are under
# the MIT license (LICENSE, "Expat" in Debian's short names). The tool links
# the FFmpeg libraries found for this build, and consumers of the layer link
# them too, so the file also states the licenses that those libraries report
# (a Debian build of FFmpeg includes GPL parts, a self-built one may not) and
# where their own copyright files are.
#
# Included from cmake/Install.cmake; expects MUXFERRY_PACKAGE_CONTACT.

set(_muxferry_probe_dir ${PROJECT_BINARY_DIR}/package/ffmpeg-licenses)
try_run(_muxferry_probe_ran _muxferry_probe_built ${_muxferry_probe_dir}
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg-licenses.cpp
  LINK_LIBRARIES PkgConfig::FFMPEG
  COMPILE_OUTPUT_VARIABLE _muxferry_probe_log
  RUN_OUTPUT_VARIABLE _muxferry_probe_output)
if(NOT _muxferry_probe_built OR NOT _muxferry_probe_ran STREQUAL "0")
  message(FATAL_ERROR "Could not build and run cmake/ffmpeg-licenses.cpp against FFmpeg, "
    "which the copyright file needs (an FFmpeg outside the system's library directories "
    "must be on LD_LIBRARY_PATH: its libraries find each other there, not through the "
    "program's run path):\n${_muxferry_probe_log}${_muxferry_probe_output}")
endif()

# FFmpeg's configure names one of these licenses; the second column is the
# Debian short name, then the license's full name, version and file in
# /usr/share/common-licenses.
set(_muxferry_known_licenses
  "GPL version 2 or later|GPL-2+|GNU General Public License|2|GPL-2"
  "GPL version 3 or later|GPL-3+|GNU General Public License|3|GPL-3"
  "LGPL version 2.1 or later|LGPL-2.1+|GNU Lesser General Public License|2.1|LGPL-2.1"
  "LGPL version 3 or later|LGPL-3+|GNU Lesser General Public License|3|LGPL-3")

set(MUXFERRY_FFMPEG_LICENSE_LINES "")
set(MUXFERRY_FFMPEG_LICENSE_PARAGRAPHS "")
set(_muxferry_paragraphs_written "")
string(REGEX REPLACE "\n$" "" _muxferry_probe_output "${_muxferry_probe_output}")
string(REPLACE "\n" ";" _muxferry_probe_lines "${_muxferry_probe_output}")
foreach(_muxferry_line IN LISTS _muxferry_probe_lines)
  string(REGEX REPLACE "^.*: " "" _muxferry_reported "${_muxferry_line}")
  set(_muxferry_short "")
  foreach(_muxferry_known IN LISTS _muxferry_known_licenses)
    string(REPLACE "|" ";" _muxferry_known "${_muxferry_known}")
    list(GET _muxferry_known 0 _muxferry_known_text)
    if(_muxferry_reported STREQUAL _muxferry_known_text)
      list(GET _muxferry_known 1 _muxferry_short)
      list(GET _muxferry_known 2 _muxferry_name)
      list(GET _muxferry_known 3 _muxferry_version)
      list(GET _muxferry_known 4 _muxferry_file)
    endif()
  endforeach()
  if(_muxferry_short STREQUAL "")
    message(WARNING "FFmpeg reports the license \"${_muxferry_line}\"; "
      "check that packages linking it may be redistributed")
    string(APPEND MUXFERRY_FFMPEG_LICENSE_LINES " ${_muxferry_line}\n")
    continue()
  endif()
  string(APPEND MUXFERRY_FFMPEG_LICENSE_LINES " ${_muxferry_line} (${_muxferry_short})\n")
  if(NOT _muxferry_short IN_LIST _muxferry_paragraphs_written)
    list(APPEND _muxferry_paragraphs_written ${_muxferry_short})
    string(APPEND MUXFERRY_FFMPEG_LICENSE_PARAGRAPHS "
License: ${_muxferry_short}
 FFmpeg is free software; you can redistribute it and/or modify it under
 the terms of the ${_muxferry_name} as published by the Free Software
 Foundation; either version ${_muxferry_version} of the License, or (at your option) any
 later version.
 .
 FFmpeg is distributed in the hope that it will be useful, but WITHOUT ANY
 WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS
 FOR A PARTICULAR PURPOSE. See the ${_muxferry_name} for
 more details.
 .
 On Debian systems, the complete text of the ${_muxferry_name}
 version ${_muxferry_version} can be found in /usr/share/common-licenses/${_muxferry_file}.
")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" MUXFERRY_FFMPEG_LICENSE_LINES "${MUXFERRY_FFMPEG_LICENSE_LINES}")

# The Debian packages that ship the libraries, when dpkg knows them.
set(_muxferry_owners "")
find_program(MUXFERRY_DPKG_QUERY dpkg-query)
mark_as_advanced(MUXFERRY_DPKG_QUERY)
if(MUXFERRY_DPKG_QUERY)
  foreach(_muxferry_library IN LISTS FFMPEG_LINK_LIBRARIES)
    file(REAL_PATH "${_muxferry_library}" _muxferry_real)
    execute_process(COMMAND ${MUXFERRY_DPKG_QUERY} --search "${_muxferry_real}"
      OUTPUT_VARIABLE _muxferry_owner RESULT_VARIABLE _muxferry_status ERROR_QUIET)
    if(_muxferry_status EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" _muxferry_owner "${_muxferry_owner}")  # libavutil57:amd64: ...
      list(APPEND _muxferry_owners "/usr/share/doc/${_muxferry_owner}/copyright")
    endif()
  endforeach()
endif()
if(_muxferry_owners)
  list(JOIN _muxferry_owners "\n " MUXFERRY_FFMPEG_COPYRIGHT_FILES)
  set(MUXFERRY_FFMPEG_COPYRIGHT_FILES
      "Their copyright holders, and the licenses of the libraries that they link\n in turn, are listed in their packages' copyright files:\n ${MUXFERRY_FFMPEG_COPYRIGHT_FILES}")
else()
  set(MUXFERRY_FFMPEG_COPYRIGHT_FILES
      "Their copyright holders, and the licenses of the libraries that they link\n in turn, are listed in the sources of the FFmpeg build used.")
endif()

# The notice and the license text come from LICENSE, as DEP-5 writes them:
# each line indented by one space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _muxferry_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT _muxferry_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDER\" line followed by the license text")
endif()
set(MUXFERRY_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" MUXFERRY_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " MUXFERRY_LICENSE_TEXT " ${MUXFERRY_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
