# cmake -DFILE=... -DSHA256=... -P check_sha256.cmake: fails, and removes the
# file, unless its SHA-256 is the one expected, so that a package that is not
# the one this build was written for is never unpacked or built.
file(SHA256 "${FILE}" actual)
if(NOT actual STREQUAL SHA256)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${FILE} has the SHA-256 ${actual}, not ${SHA256}")
endif()
