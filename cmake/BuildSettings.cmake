# Deployment settings compiled into the program. The defaults are development values; a
# deployment sets its own with -D on the configure command line (see README).
set(UPDATER_SERVER_HOST "localhost" CACHE STRING "Host name of the built-in update server")
set(UPDATER_SERVER_PORT "80" CACHE STRING "TCP port of the built-in update server")
set(UPDATER_ERROR_PAGE "http://localhost/errorHandler.aspx?" CACHE STRING
  "Error-handler page address; the error report appends its parameters")
# The development key; its private half is tests/fixtures/development-private-key.txt. An empty
# value (build trees configured before the key existed) falls back to it: no usable updater is
# built without a key.
set(UPDATER_DEVELOPMENT_PUBLIC_KEY
  "AAAAB3NzaC1yc2EAAAABEQAAAIBlN57SLecIro7bJiJPauqgDvibEwmKOYRPtv7i0JHxT0N/iy022EvuH36uTJCKtrR1CE7jfGhVi2/L9cdXJD43NVzDc3/gMMtmjzX0Xkbu83934oKwdQNIfkH7yp/qqSSCH+EBhyR8Mk+G2uFbRYEIQlxIlLr+l/KuB1oDa4jz1w==")
set(UPDATER_PUBLIC_KEY "${UPDATER_DEVELOPMENT_PUBLIC_KEY}"
  CACHE STRING "Public key text that checks protected version files")
if(UPDATER_PUBLIC_KEY STREQUAL "")
  set(UPDATER_PUBLIC_KEY "${UPDATER_DEVELOPMENT_PUBLIC_KEY}"
    CACHE STRING "Public key text that checks protected version files" FORCE)
endif()
set(UPDATER_MAGIC_NUMBER "0x5EC0FFEE" CACHE STRING "Number behind the 'magic' proof text of callers")
# The error-handler page checks reports with the same nine characters.
set(UPDATER_REPORT_SALT "ovdevsalt" CACHE STRING "Salt of the error report's check value (nine ASCII characters)")
# Build trees configured before the salt had its fixed length carry the old development value.
if(UPDATER_REPORT_SALT STREQUAL "orvelane-development-salt")
  set(UPDATER_REPORT_SALT "ovdevsalt" CACHE STRING "Salt of the error report's check value (nine ASCII characters)" FORCE)
endif()

foreach(v UPDATER_SERVER_HOST UPDATER_ERROR_PAGE UPDATER_PUBLIC_KEY UPDATER_REPORT_SALT)
  if("${${v}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${v} must not contain double quotes or backslashes")
  endif()
endforeach()
if(NOT UPDATER_SERVER_PORT MATCHES "^[0-9]+$" OR UPDATER_SERVER_PORT GREATER 65535 OR UPDATER_SERVER_PORT EQUAL 0)
  message(FATAL_ERROR "UPDATER_SERVER_PORT must be a TCP port number, not '${UPDATER_SERVER_PORT}'")
endif()
string(LENGTH "${UPDATER_REPORT_SALT}" salt_length)
if(NOT salt_length EQUAL 9 OR NOT UPDATER_REPORT_SALT MATCHES "^[!-~]+$")
  message(FATAL_ERROR "UPDATER_REPORT_SALT must be nine printable ASCII characters, not '${UPDATER_REPORT_SALT}'")
endif()
if(NOT UPDATER_MAGIC_NUMBER MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
  message(FATAL_ERROR "UPDATER_MAGIC_NUMBER must be a decimal or 0x-hexadecimal number")
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${CMAKE_BINARY_DIR}/generated/build_settings.h" @ONLY)
