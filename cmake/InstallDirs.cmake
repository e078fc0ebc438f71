# The GNU install directories, with one change: on Debian and its
# derivatives libraries go to the multiarch directory (lib/x86_64-linux-gnu)
# for every install prefix, not only for /usr. A .deb always installs into
# /usr, whatever prefix its tree was configured for, and under /usr/local
# the loader, pkg-config and find_package search that directory too.
# -DCMAKE_INSTALL_LIBDIR=... still chooses another one.
#
# A build directory configured before keeps the directory it has.

if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
      CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
