# Values compiled into the launcher besides the trust root (see EmbeddedRoot.cmake).
#
# ZOKA_LAUNCHER_MIRRORS: the built-in update mirror base addresses (https), separated by ';' or
# white space, attached in memory to every loaded settings file:
#   cmake --preset release "-DZOKA_LAUNCHER_MIRRORS=https://a.example/zoka;https://b.example/zoka"
# Empty (the default) builds a launcher with no built-in mirror; it then updates only from the
# settings file's `mirror_urls`.
set(ZOKA_LAUNCHER_MIRRORS "" CACHE STRING "Built-in update mirror base addresses, separated by ';' or spaces")
if(ZOKA_LAUNCHER_MIRRORS)
  string(REPLACE ";" " " zoka_mirrors_text "${ZOKA_LAUNCHER_MIRRORS}")
  if(zoka_mirrors_text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZOKA_LAUNCHER_MIRRORS must not contain quotes or backslashes")
  endif()
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/launcher-core/src/settings.cpp TARGET_DIRECTORY launcher_core
    APPEND PROPERTY COMPILE_DEFINITIONS "ZOKA_LAUNCHER_MIRRORS=\"${zoka_mirrors_text}\"")
endif()
