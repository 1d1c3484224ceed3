# Third-party dependencies, all from Debian 12 packages (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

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

# Qt 6 for the launcher window and the skin generator.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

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
