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

# ZOKA_LAUNCHER_SITE_URL: the website's base address (https), for the account card, the links of
# the window and the game client's ZOKA_SITE_URL. Test and demo builds name their fake website.
# The test build names a loopback port where nothing listens: a started launcher asks no one.
set(ZOKA_LAUNCHER_SITE_URL "https://lacvan.vn" CACHE STRING "The website's base address compiled into the launcher")
if(ZOKA_LAUNCHER_SITE_URL MATCHES "[\"\\\\]")
  message(FATAL_ERROR "ZOKA_LAUNCHER_SITE_URL must not contain quotes or backslashes")
endif()
file(CONFIGURE OUTPUT "${ZOKA_GENERATED_DIR}/zoka/build_values.hpp" CONTENT [=[
// Generated at configure time from the build's cache variables; do not edit.
#pragma once

#include <string_view>

namespace launcher_ui {

// The website's base address (checked when the website client is made).
inline constexpr std::string_view kWebsiteBaseUrl = "@ZOKA_LAUNCHER_SITE_URL@";

}  // namespace launcher_ui
]=] @ONLY)
add_library(zoka_build_values INTERFACE)
target_include_directories(zoka_build_values INTERFACE ${ZOKA_GENERATED_DIR})
if(TARGET launcher_ui_qt)
  target_link_libraries(launcher_ui_qt PRIVATE zoka_build_values)
endif()
