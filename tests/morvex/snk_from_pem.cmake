# The .snk recipe of embedded/morvex/CMakeLists.txt for a release key in PEM
# form: the same RSA key written as PKCS#1 and as PKCS#8 gives the same key
# blob, a 1024-bit PRIVATEKEYBLOB with the header mcs and Mono.Security read;
# a PEM text that holds no RSA key is refused and leaves no file behind.
#
#   cmake -DOPENSSL=... -DWORK=<dir> -P snk_from_pem.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
endfunction()

function(to_snk pem snk)
  execute_process(COMMAND ${OPENSSL} rsa -in ${pem} -outform "MS PRIVATEKEYBLOB" -out ${snk}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(${OPENSSL} genrsa -traditional -out ${WORK}/pkcs1.pem 1024)
run(${OPENSSL} pkey -in ${WORK}/pkcs1.pem -out ${WORK}/pkcs8.pem)
file(STRINGS ${WORK}/pkcs1.pem first LIMIT_COUNT 1)
if(NOT first STREQUAL "-----BEGIN RSA PRIVATE KEY-----")
  message(FATAL_ERROR "openssl did not write PKCS#1: ${first}")
endif()
foreach(form pkcs1 pkcs8)
  to_snk(${WORK}/${form}.pem ${WORK}/${form}.snk)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${form}.pem: ${err}")
  endif()
endforeach()

file(SIZE ${WORK}/pkcs1.snk size)
if(NOT size EQUAL 596)
  message(FATAL_ERROR "pkcs1.snk has ${size} bytes, not 596")
endif()
# PRIVATEKEYBLOB, version 2, reserved 0, then the key's algorithm; the RSAPUBKEY
# "RSA2" with 1024 bits. The algorithm is CALG_RSA_KEYX (0xa400), where a key
# written for signing alone would say CALG_RSA_SIGN (0x2400): the strong name's
# public key blob says 0x2400 either way (the morvex test checks it).
file(READ ${WORK}/pkcs1.snk header LIMIT 16 HEX)
if(NOT header STREQUAL "0702000000a400005253413200040000")
  message(FATAL_ERROR "pkcs1.snk starts with ${header}")
endif()
file(SHA256 ${WORK}/pkcs1.snk from_pkcs1)
file(SHA256 ${WORK}/pkcs8.snk from_pkcs8)
if(NOT from_pkcs1 STREQUAL from_pkcs8)
  message(FATAL_ERROR "PKCS#1 and PKCS#8 forms of one key give different .snk files")
endif()

run(${OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${WORK}/ec.pem)
run(${OPENSSL} pkcs8 -topk8 -nocrypt -in ${WORK}/ec.pem -out ${WORK}/ec8.pem)
foreach(bad ec.pem ec8.pem)
  to_snk(${WORK}/${bad} ${WORK}/${bad}.snk)
  if(rc EQUAL 0 OR EXISTS ${WORK}/${bad}.snk)
    message(FATAL_ERROR "${bad}: expected a refusal, got ${rc}: ${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
