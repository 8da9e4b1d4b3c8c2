# add_csharp_assembly(<target> OUTPUT <file> SOURCES <.cs...>
#                     [TARGET_TYPE library|exe] [REFERENCES <dll...>]
#                     [KEYFILE <snk>] [DEPENDS <targets...>]
#                     [NOCONFIG])
# Compiles C# sources with mcs into <file>. NOCONFIG passes -noconfig: only
# mscorlib and the REFERENCES are referenced, not mcs's default set.
function(add_csharp_assembly target)
  cmake_parse_arguments(CS "NOCONFIG" "OUTPUT;TARGET_TYPE;KEYFILE" "SOURCES;REFERENCES;DEPENDS" ${ARGN})
  if(NOT CS_TARGET_TYPE)
    set(CS_TARGET_TYPE library)
  endif()
  set(args -nologo -warn:4 -target:${CS_TARGET_TYPE} -out:${CS_OUTPUT} -unsafe+)
  if(CS_NOCONFIG)
    list(APPEND args -noconfig)
  endif()
  foreach(ref IN LISTS CS_REFERENCES)
    list(APPEND args -r:${ref})
  endforeach()
  if(CS_KEYFILE)
    list(APPEND args -keyfile:${CS_KEYFILE})
  endif()
  set(sources)
  foreach(src IN LISTS CS_SOURCES)
    if(IS_ABSOLUTE ${src})
      list(APPEND sources ${src})
    else()
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${CS_OUTPUT}
                     COMMAND ${MCS} ${args} ${sources}
                     DEPENDS ${sources} ${CS_REFERENCES} ${CS_KEYFILE} ${CS_DEPENDS}
                     COMMENT "mcs ${CS_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${CS_OUTPUT})
  if(CS_DEPENDS)
    add_dependencies(${target} ${CS_DEPENDS})
  endif()
endfunction()
