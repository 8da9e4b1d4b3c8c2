# Mono 6.8, found through pkg-config's monosgen-2 (libmonosgen-2.0-dev; its
# headers come from libmono-2.0-dev):
#   Mono::headers        the embedding interface's headers, as system headers
#   Mono::monosgen       the position-independent static archive, which the
#                        library links whole
#   MONO_SHARED_RUNTIME  the shared runtime whose exports the library mirrors
#   MCS, MONO            the compiler and the runtime of the managed parts
#   MONO_PROFILE_DIR     the class libraries that the payload carries
find_package(PkgConfig REQUIRED)
pkg_check_modules(MONOSGEN REQUIRED monosgen-2)

# Debian's .pc gives its directories relative to its own place
# (${pcfiledir}/../..); resolved, they read as the paths they are. Its -l
# names the shared runtime, which only lends its export list: the library
# takes the static archive beside it.
set(_mono_include_dirs)
foreach(dir IN LISTS MONOSGEN_INCLUDE_DIRS)
  file(REAL_PATH ${dir} dir)
  list(APPEND _mono_include_dirs ${dir})
endforeach()
set(_mono_library_dirs)
foreach(dir IN LISTS MONOSGEN_LIBRARY_DIRS)
  file(REAL_PATH ${dir} dir)
  list(APPEND _mono_library_dirs ${dir})
endforeach()
find_path(MONO_INCLUDE_DIR mono/jit/jit.h PATHS ${_mono_include_dirs} NO_DEFAULT_PATH)
if(NOT MONO_INCLUDE_DIR)
  message(FATAL_ERROR "monosgen-2 names ${_mono_include_dirs}, which has no mono/jit/jit.h: "
                      "scripts/install-deps.sh installs libmono-2.0-dev")
endif()
find_file(MONO_STATIC_ARCHIVE libmonosgen-2.0.a PATHS ${_mono_library_dirs} NO_DEFAULT_PATH REQUIRED)
if(APPLE)
  set(_mono_shared libmonosgen-2.0.1.dylib)
else()
  set(_mono_shared libmonosgen-2.0.so.1)
endif()
find_file(MONO_SHARED_RUNTIME ${_mono_shared} PATHS ${_mono_library_dirs} NO_DEFAULT_PATH REQUIRED)

add_library(Mono::headers INTERFACE IMPORTED)
set_target_properties(Mono::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MONO_INCLUDE_DIR}" SYSTEM ON)

add_library(Mono::monosgen STATIC IMPORTED)
set_target_properties(Mono::monosgen PROPERTIES
  IMPORTED_LOCATION ${MONO_STATIC_ARCHIVE} SYSTEM ON
  INTERFACE_LINK_LIBRARIES "Mono::headers;Threads::Threads;m")

find_program(MCS mcs REQUIRED)
find_program(MONO mono REQUIRED)
set(MONO_PROFILE_DIR /usr/lib/mono/4.5 CACHE PATH "Mono's 4.5 profile directory")
