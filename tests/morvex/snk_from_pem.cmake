# make_snk.py --pem: the same RSA key written as PKCS#1 and as PKCS#8 gives
# the same .snk, of the size of a 1024-bit PRIVATEKEYBLOB; a PEM text that
# holds no RSA key is refused and leaves no file behind.
#
#   cmake -DPYTHON=... -DOPENSSL=... -DMAKE_SNK=... -DWORK=<dir> -P snk_from_pem.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
endfunction()

run(${OPENSSL} genrsa -traditional -out ${WORK}/pkcs1.pem 1024)
run(${OPENSSL} pkey -in ${WORK}/pkcs1.pem -out ${WORK}/pkcs8.pem)
file(STRINGS ${WORK}/pkcs1.pem first LIMIT_COUNT 1)
if(NOT first STREQUAL "-----BEGIN RSA PRIVATE KEY-----")
  message(FATAL_ERROR "openssl did not write PKCS#1: ${first}")
endif()
run(${PYTHON} ${MAKE_SNK} --pem ${WORK}/pkcs1.pem ${WORK}/pkcs1.snk)
run(${PYTHON} ${MAKE_SNK} --pem ${WORK}/pkcs8.pem ${WORK}/pkcs8.snk)

file(SIZE ${WORK}/pkcs1.snk size)
if(NOT size EQUAL 596)
  message(FATAL_ERROR "pkcs1.snk has ${size} bytes, not 596")
endif()
file(SHA256 ${WORK}/pkcs1.snk from_pkcs1)
file(SHA256 ${WORK}/pkcs8.snk from_pkcs8)
if(NOT from_pkcs1 STREQUAL from_pkcs8)
  message(FATAL_ERROR "PKCS#1 and PKCS#8 forms of one key give different .snk files")
endif()

run(${OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${WORK}/ec.pem)
run(${OPENSSL} pkcs8 -topk8 -nocrypt -in ${WORK}/ec.pem -out ${WORK}/ec8.pem)
foreach(bad ec.pem ec8.pem)
  execute_process(COMMAND ${PYTHON} ${MAKE_SNK} --pem ${WORK}/${bad} ${WORK}/${bad}.snk
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 OR EXISTS ${WORK}/${bad}.snk OR NOT err MATCHES "make_snk.py: ")
    message(FATAL_ERROR "${bad}: expected a refusal, got ${rc}: ${err}")
  endif()
endforeach()
