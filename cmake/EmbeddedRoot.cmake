# The trust root compiled into the launcher, as the generated header "zoka/embedded_root.hpp"
# (target zoka_embedded_root).
#
# A real build names the service's signed root file:
#   cmake --preset release -DZOKA_LAUNCHER_ROOT_JSON=/path/to/root.1.json
# Without one, the build runs the publisher once to make a development key set and root inside
# the build folder (dev-trust/keys, dev-trust/mirror/root.1.json) and embeds that root. Tests, the
# demo and the benchmarks publish with those keys (ZOKA_DEV_KEYS_DIR); they never leave the build
# folder.
set(ZOKA_LAUNCHER_ROOT_JSON "" CACHE FILEPATH
    "Signed trust root (root JSON file) to compile into the launcher; empty makes a development root")

set(ZOKA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZOKA_EMBEDDED_ROOT_HEADER ${ZOKA_GENERATED_DIR}/zoka/embedded_root.hpp)

if(ZOKA_LAUNCHER_ROOT_JSON)
  if(NOT EXISTS "${ZOKA_LAUNCHER_ROOT_JSON}")
    message(FATAL_ERROR "ZOKA_LAUNCHER_ROOT_JSON names a missing file: ${ZOKA_LAUNCHER_ROOT_JSON}")
  endif()
  set(ZOKA_EMBEDDED_ROOT_FILE "${ZOKA_LAUNCHER_ROOT_JSON}")
  set(ZOKA_DEV_KEYS_DIR "")
  set(ZOKA_DEV_MIRROR_DIR "")
elseif(CMAKE_CROSSCOMPILING AND NOT ZOKA_CORE_ONLY)
  # The publisher that makes a development root runs on the build machine, not in a cross build.
  message(FATAL_ERROR "A cross-built launcher embeds a root made elsewhere: pass ZOKA_LAUNCHER_ROOT_JSON "
                      "(the service's root, or a development build's dev-trust/mirror/root.1.json)")
else()
  set(ZOKA_DEV_KEYS_DIR ${CMAKE_BINARY_DIR}/dev-trust/keys)
  set(ZOKA_DEV_MIRROR_DIR ${CMAKE_BINARY_DIR}/dev-trust/mirror)
  set(ZOKA_EMBEDDED_ROOT_FILE ${ZOKA_DEV_MIRROR_DIR}/root.1.json)
  # Naming the publisher target as the command builds it first, without re-running this step
  # every time the publisher is rebuilt: the development keys are made once per build folder.
  add_custom_command(OUTPUT ${ZOKA_EMBEDDED_ROOT_FILE}
    COMMAND zoka-publish dev-root --keys ${ZOKA_DEV_KEYS_DIR} --mirror ${ZOKA_DEV_MIRROR_DIR} --expires +3650d
    COMMENT "Making the development trust root"
    VERBATIM)
endif()

add_custom_command(OUTPUT ${ZOKA_EMBEDDED_ROOT_HEADER}
  COMMAND ${CMAKE_COMMAND} -DROOT_FILE=${ZOKA_EMBEDDED_ROOT_FILE} -DHEADER=${ZOKA_EMBEDDED_ROOT_HEADER}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_root.cmake
  DEPENDS ${ZOKA_EMBEDDED_ROOT_FILE} ${CMAKE_CURRENT_LIST_DIR}/embed_root.cmake
  COMMENT "Embedding the trust root"
  VERBATIM)
add_custom_target(zoka_embedded_root_header ALL DEPENDS ${ZOKA_EMBEDDED_ROOT_HEADER})

add_library(zoka_embedded_root INTERFACE)
target_include_directories(zoka_embedded_root INTERFACE ${ZOKA_GENERATED_DIR})
add_dependencies(zoka_embedded_root zoka_embedded_root_header)
