# Test fixtures: real driver libraries that export GetCoreName, and real C#
# cores compiled with mcs into "<core name>.DLL" beside them.

# talvort_test_driver(<target> DIRECTORY <dir> CORE_NAME <name> [OUTPUT_NAME <lib name>])
# Builds <dir>/lib<output name>.so whose GetCoreName returns <name>. With
# CORE_NAME NONE the library exports no GetCoreName.
function(talvort_test_driver target)
  cmake_parse_arguments(D "" "DIRECTORY;CORE_NAME;OUTPUT_NAME" "" ${ARGN})
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/support/test_driver.c)
  if(D_CORE_NAME STREQUAL "NONE")
    target_compile_definitions(${target} PRIVATE TEST_DRIVER_NO_CORE_NAME)
  else()
    target_compile_definitions(${target} PRIVATE TEST_DRIVER_CORE_NAME="${D_CORE_NAME}")
  endif()
  if(NOT D_OUTPUT_NAME)
    set(D_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${D_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${D_DIRECTORY})
endfunction()

# talvort_test_core(<target> DIRECTORY <dir> CORE_NAME <name> SOURCES <.cs...>
#                   [REFERENCES <dll...>] [DEPENDS <targets...>])
# Compiles <dir>/<name>.DLL.
function(talvort_test_core target)
  cmake_parse_arguments(C "" "DIRECTORY;CORE_NAME" "SOURCES;REFERENCES;DEPENDS" ${ARGN})
  file(MAKE_DIRECTORY ${C_DIRECTORY})
  add_csharp_assembly(${target} OUTPUT ${C_DIRECTORY}/${C_CORE_NAME}.DLL
                      SOURCES ${C_SOURCES} REFERENCES ${C_REFERENCES} DEPENDS ${C_DEPENDS})
endfunction()
