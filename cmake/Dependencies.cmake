# Third-party dependencies, all from Debian 12 packages (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
if(NOT ZOKA_CORE_ONLY AND CMAKE_CROSSCOMPILING)
  # The Windows launcher's Qt and ICU come from their own folders of the Windows library cache
  # (`scripts/windows-deps qt` and `scripts/windows-deps icu` print them); Qt's build tools (moc,
  # rcc, uic) are the host's Qt of the same version.
  foreach(zoka_var ZOKA_WINDOWS_QT ZOKA_WINDOWS_ICU)
    if(NOT ${zoka_var} AND DEFINED ENV{${zoka_var}})
      set(${zoka_var} "$ENV{${zoka_var}}")
    endif()
    set(${zoka_var} "${${zoka_var}}" CACHE PATH "Prefix printed by scripts/windows-deps for the launcher")
    if(NOT IS_DIRECTORY "${${zoka_var}}")
      message(FATAL_ERROR "${zoka_var} must name the prefix that scripts/windows-deps prints "
                          "('qt' or 'icu' mode); it is '${${zoka_var}}'")
    endif()
  endforeach()
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZOKA_WINDOWS_QT} ${ZOKA_WINDOWS_ICU})
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:${ZOKA_WINDOWS_ICU}/lib/pkgconfig")
  set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross build runs")
  file(GLOB zoka_host_qt_config /usr/lib/*/cmake/Qt6/Qt6Config.cmake)
  if(NOT zoka_host_qt_config)
    message(FATAL_ERROR "the host's Qt 6 is missing (scripts/install-deps)")
  endif()
  list(GET zoka_host_qt_config 0 zoka_host_qt_config)
  cmake_path(GET zoka_host_qt_config PARENT_PATH zoka_host_qt_dir)
  cmake_path(GET zoka_host_qt_dir PARENT_PATH zoka_host_qt_dir)
  set(QT_HOST_PATH_CMAKE_DIR ${zoka_host_qt_dir} CACHE PATH "CMake folder of the host's Qt")
endif()
if(NOT ZOKA_CORE_ONLY)
  # Grapheme clusters of the text field, read in place over its UTF-8 buffer.
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()

# BLAKE3: the reference C implementation shipped (as source) with Debian's
# librust-blake3-dev. It is compiled here, never copied into the repository.
file(GLOB ZOKA_BLAKE3_CANDIDATES LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT ZOKA_BLAKE3_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
list(GET ZOKA_BLAKE3_CANDIDATES 0 ZOKA_BLAKE3_DEFAULT_DIR)
set(ZOKA_BLAKE3_DIR "${ZOKA_BLAKE3_DEFAULT_DIR}" CACHE PATH "Folder of the BLAKE3 C sources")
if(NOT EXISTS "${ZOKA_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()
add_library(zoka_blake3 STATIC
  ${ZOKA_BLAKE3_DIR}/blake3.c
  ${ZOKA_BLAKE3_DIR}/blake3_dispatch.c
  ${ZOKA_BLAKE3_DIR}/blake3_portable.c
  ${ZOKA_BLAKE3_DIR}/blake3_sse2.c
  ${ZOKA_BLAKE3_DIR}/blake3_sse41.c
  ${ZOKA_BLAKE3_DIR}/blake3_avx2.c
  ${ZOKA_BLAKE3_DIR}/blake3_avx512.c)
# Each SIMD variant is compiled for its own instruction set; the dispatcher picks one at run time.
set_source_files_properties(${ZOKA_BLAKE3_DIR}/blake3_sse2.c PROPERTIES COMPILE_OPTIONS "-msse2")
set_source_files_properties(${ZOKA_BLAKE3_DIR}/blake3_sse41.c PROPERTIES COMPILE_OPTIONS "-msse4.1")
set_source_files_properties(${ZOKA_BLAKE3_DIR}/blake3_avx2.c PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties(${ZOKA_BLAKE3_DIR}/blake3_avx512.c PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
target_include_directories(zoka_blake3 SYSTEM PUBLIC ${ZOKA_BLAKE3_DIR})
set_target_properties(zoka_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(NOT ZOKA_CORE_ONLY)
  # Qt 6 for the launcher window and the skin generator.
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

  # The desktop's window list (finding the running launcher's window): xcb on X11 desktops,
  # the Win32 API on Windows.
  if(UNIX AND NOT APPLE)
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
    set(ZOKA_WINDOW_SYSTEM xcb)
  elseif(WIN32)
    set(ZOKA_WINDOW_SYSTEM win32)
  else()
    set(ZOKA_WINDOW_SYSTEM none)
  endif()

  # The two UI fonts, fetched from npm by scripts/install-deps (never committed).
  set(ZOKA_FONTS_DIR ${CMAKE_SOURCE_DIR}/third_party/fonts/node_modules/@expo-google-fonts)
  set(ZOKA_FONT_DISPLAY_FILE ${ZOKA_FONTS_DIR}/charm/700Bold/Charm_700Bold.ttf)
  set(ZOKA_FONT_BODY_FILE ${ZOKA_FONTS_DIR}/be-vietnam-pro/500Medium/BeVietnamPro_500Medium.ttf)
  set(ZOKA_FONT_DISPLAY_LICENSE ${ZOKA_FONTS_DIR}/charm/LICENSE_FONT)
  set(ZOKA_FONT_BODY_LICENSE ${ZOKA_FONTS_DIR}/be-vietnam-pro/LICENSE_FONT)
  foreach(font ${ZOKA_FONT_DISPLAY_FILE} ${ZOKA_FONT_BODY_FILE})
    if(NOT EXISTS ${font})
      message(FATAL_ERROR "${font} is missing: run scripts/install-deps")
    endif()
  endforeach()
endif()
# HTTP client: libcurl built against OpenSSL (with nghttp2 for HTTP/2).
find_package(CURL REQUIRED)

# Asynchronous runtime: standalone Asio (header-only).
find_path(ZOKA_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(zoka_asio INTERFACE)
target_include_directories(zoka_asio SYSTEM INTERFACE ${ZOKA_ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc or operator new by what the standard headers included before it have
# defined; one fixed choice keeps every translation unit allocating and freeing alike.
target_compile_definitions(zoka_asio INTERFACE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(WIN32)
  # Asio takes POSIX threads for its internal threads whenever a header seen before it has defined
  # _POSIX_THREADS (MinGW's threads library does), and Windows threads otherwise; files that
  # include it in a different order would then disagree on the layout of the same thread object
  # (a completion port's timer thread joined through the wrong handles never ends). One fixed
  # choice for every file.
  target_compile_definitions(zoka_asio INTERFACE ASIO_HAS_THREADS=1 ASIO_HAS_PTHREADS=1)
endif()
target_link_libraries(zoka_asio INTERFACE Threads::Threads)

# In-process HTTPS test server (tests only): cpp-httplib, built by Debian with OpenSSL support.
if(NOT WIN32 AND (NOT ZOKA_CORE_ONLY OR ZOKA_BUILD_TESTS))
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
elseif(WIN32 AND ZOKA_BUILD_TESTS)
  # Debian installs a split header backed by a Linux library; the Windows build uses the source
  # package's single header, which carries the whole implementation.
  find_path(ZOKA_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${ZOKA_HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32)
endif()

# The root certificate authorities the HTTP client trusts: Debian's ca-certificates bundle,
# embedded at build time and handed to libcurl from memory (never the system store at run time).
# Development builds (ZOKA_DEVELOPMENT_BUILD) may append one extra authority (a PEM file); any
# other build leaves it empty.
set(ZOKA_CA_BUNDLE_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root certificate authorities compiled into the launcher")
set(ZOKA_EXTRA_CA_FILE "" CACHE FILEPATH
    "Test and demo builds only: one more PEM certificate authority to trust")
if(NOT EXISTS "${ZOKA_CA_BUNDLE_FILE}")
  message(FATAL_ERROR "CA bundle ${ZOKA_CA_BUNDLE_FILE} not found (install ca-certificates)")
endif()
if(ZOKA_EXTRA_CA_FILE AND NOT ZOKA_DEVELOPMENT_BUILD)
  message(FATAL_ERROR "ZOKA_EXTRA_CA_FILE is for development builds only; others trust only the public roots")
endif()
file(READ "${ZOKA_CA_BUNDLE_FILE}" ZOKA_CA_PEM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZOKA_CA_BUNDLE_FILE}")
if(ZOKA_EXTRA_CA_FILE)
  file(READ "${ZOKA_EXTRA_CA_FILE}" ZOKA_EXTRA_CA_PEM)
  string(APPEND ZOKA_CA_PEM "\n${ZOKA_EXTRA_CA_PEM}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZOKA_EXTRA_CA_FILE}")
endif()
set(ZOKA_CA_SOURCE "${CMAKE_BINARY_DIR}/generated/ca_bundle_data.cpp")
file(CONFIGURE OUTPUT "${ZOKA_CA_SOURCE}" CONTENT [=[
// Generated at configure time from @ZOKA_CA_BUNDLE_FILE@; do not edit.
#include <string_view>
namespace launcher_core::http {
extern const std::string_view kEmbeddedCaBundle;
const std::string_view kEmbeddedCaBundle = R"zoka_ca_pem(@ZOKA_CA_PEM@)zoka_ca_pem";
}
]=] @ONLY)
# Built without the project's warnings: the literal is longer than ISO C++ promises to support.
add_library(zoka_ca_bundle STATIC "${ZOKA_CA_SOURCE}")
set_target_properties(zoka_ca_bundle PROPERTIES POSITION_INDEPENDENT_CODE ON)
