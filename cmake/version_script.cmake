# Writes the linker version script of the library: our own RT_ entry points,
# the embedded data symbols, and the runtime's embedding interface exactly as
# Debian's shared runtime exports it. Everything else stays local.
#   -DNM=<nm> -DRUNTIME=<libmonosgen-2.0.so.1> -DOUT=<file> [-DEVERYTHING=ON]
if(EVERYTHING)
  file(WRITE "${OUT}" "{\n  global: *;\n};\n")
  return()
endif()
execute_process(COMMAND "${NM}" -D --defined-only "${RUNTIME}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic symbols of ${RUNTIME}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(body "{\n  global:\n    RT_*;\n    assembly_data_*;\n    system_config;\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([A-Za-z_][A-Za-z0-9_]*)")
    string(APPEND body "    ${CMAKE_MATCH_1};\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "only ${count} symbols read from ${RUNTIME}")
endif()
string(APPEND body "  local: *;\n};\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
