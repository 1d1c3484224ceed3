# The demo build (`cmake --preset demo`): every build-time value points at loopback, where
# `tools/demo-env` starts the fake website, the mirror and the crash server.
#
# - The extra CA is the demo's own authority, made once with openssl and kept in the build folder
#   (demo-ca/ca.crt, demo-ca/ca.key with mode 0600); the fake website and the mirror issue their
#   certificates from it, so the launcher trusts them without any system change.
# - The website address is https://127.0.0.1:PORT, PORT from the environment variable
#   ZOKA_DEMO_SITE_PORT at configure time (default 48443).
# - The built-in update mirror is the demo mirror, https://127.0.0.1:PORT with PORT from
#   ZOKA_DEMO_MIRROR_PORT (default 48444): settings reset to their defaults still update from
#   the demo world, as a shipped launcher's defaults update from the service's mirrors.
# - The Google endpoint is the fake website's stand-in consent page.
#
# The test preset keeps such a CA too (ZOKA_LOCAL_CA), for the visual check, which runs the
# launcher against `tools/demo-env`.
option(ZOKA_DEMO "Build for the local demo (loopback website, demo CA)" OFF)
option(ZOKA_LOCAL_CA "Trust a CA made once and kept in the build folder (test and demo builds)" OFF)
if(NOT ZOKA_DEMO AND NOT ZOKA_LOCAL_CA)
  return()
endif()
if(NOT ZOKA_DEVELOPMENT_BUILD)
  message(FATAL_ERROR "ZOKA_DEMO and ZOKA_LOCAL_CA builds trust a local CA; they are for development builds only")
endif()

set(ZOKA_DEMO_CA_DIR ${CMAKE_BINARY_DIR}/demo-ca)
if(NOT EXISTS ${ZOKA_DEMO_CA_DIR}/ca.crt OR NOT EXISTS ${ZOKA_DEMO_CA_DIR}/ca.key)
  find_program(ZOKA_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${ZOKA_DEMO_CA_DIR})
  execute_process(
    COMMAND ${ZOKA_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
            -subj "/CN=Lac Van demo CA" -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
            -keyout ${ZOKA_DEMO_CA_DIR}/ca.key.new -out ${ZOKA_DEMO_CA_DIR}/ca.crt.new
    RESULT_VARIABLE zoka_demo_ca_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT zoka_demo_ca_result EQUAL 0)
    message(FATAL_ERROR "openssl could not make the demo CA")
  endif()
  file(CHMOD ${ZOKA_DEMO_CA_DIR}/ca.key.new PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME ${ZOKA_DEMO_CA_DIR}/ca.key.new ${ZOKA_DEMO_CA_DIR}/ca.key)
  file(RENAME ${ZOKA_DEMO_CA_DIR}/ca.crt.new ${ZOKA_DEMO_CA_DIR}/ca.crt)
endif()
# A normal variable: it holds over the cache entry that Dependencies.cmake declares.
set(ZOKA_EXTRA_CA_FILE ${ZOKA_DEMO_CA_DIR}/ca.crt)
if(NOT ZOKA_DEMO)
  return()
endif()

set(ZOKA_DEMO_SITE_PORT 48443)
if(DEFINED ENV{ZOKA_DEMO_SITE_PORT} AND NOT "$ENV{ZOKA_DEMO_SITE_PORT}" STREQUAL "")
  set(ZOKA_DEMO_SITE_PORT "$ENV{ZOKA_DEMO_SITE_PORT}")
endif()
if(NOT ZOKA_DEMO_SITE_PORT MATCHES "^[1-9][0-9]*$" OR ZOKA_DEMO_SITE_PORT GREATER 65535)
  message(FATAL_ERROR "ZOKA_DEMO_SITE_PORT must be a port number, not '${ZOKA_DEMO_SITE_PORT}'")
endif()
set(ZOKA_LAUNCHER_SITE_URL "https://127.0.0.1:${ZOKA_DEMO_SITE_PORT}" CACHE STRING "" FORCE)
set(ZOKA_GOOGLE_AUTH_ENDPOINT "https://127.0.0.1:${ZOKA_DEMO_SITE_PORT}/o/oauth2/v2/auth" CACHE STRING "" FORCE)
# tools/demo-env reads the port from here, so the fake website listens where the launcher looks.
file(WRITE ${CMAKE_BINARY_DIR}/demo-site-port "${ZOKA_DEMO_SITE_PORT}\n")

set(ZOKA_DEMO_MIRROR_PORT 48444)
if(DEFINED ENV{ZOKA_DEMO_MIRROR_PORT} AND NOT "$ENV{ZOKA_DEMO_MIRROR_PORT}" STREQUAL "")
  set(ZOKA_DEMO_MIRROR_PORT "$ENV{ZOKA_DEMO_MIRROR_PORT}")
endif()
if(NOT ZOKA_DEMO_MIRROR_PORT MATCHES "^[1-9][0-9]*$" OR ZOKA_DEMO_MIRROR_PORT GREATER 65535)
  message(FATAL_ERROR "ZOKA_DEMO_MIRROR_PORT must be a port number, not '${ZOKA_DEMO_MIRROR_PORT}'")
endif()
if(ZOKA_DEMO_MIRROR_PORT EQUAL ZOKA_DEMO_SITE_PORT)
  message(FATAL_ERROR "ZOKA_DEMO_MIRROR_PORT and ZOKA_DEMO_SITE_PORT must differ")
endif()
set(ZOKA_LAUNCHER_MIRRORS "https://127.0.0.1:${ZOKA_DEMO_MIRROR_PORT}" CACHE STRING "" FORCE)
# And the mirror's port, so that tools/demo-env serves the release where the built-in address points.
file(WRITE ${CMAKE_BINARY_DIR}/demo-mirror-port "${ZOKA_DEMO_MIRROR_PORT}\n")
