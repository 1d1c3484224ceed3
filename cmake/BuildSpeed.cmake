# Compile time: unity builds and precompiled headers, for the builds that compile everything at
# once (the test and windows presets, which CI runs from a cold start).
#
# Every translation unit here parses 100,000 to 200,000 lines of headers (the standard library,
# fmt and spdlog, Asio, GoogleTest, Qt) for a few hundred lines of its own. A unity build compiles
# a batch of a target's files as one unit, and a precompiled header parses the common headers once
# per target. Files whose file-local names clash with another file of their batch are compiled on
# their own (SKIP_UNITY_BUILD_INCLUSION, set beside the target).
option(ZOKA_FAST_BUILD "Unity builds and precompiled headers (compile time only, same code)" OFF)

# lld links the large sanitizer test programs several times faster than the default linker.
if(ZOKA_FAST_BUILD AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZOKA_HAVE_LLD)
  if(ZOKA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Headers nearly every file of the project includes.
set(ZOKA_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <system_error>
  <thread> <utility> <variant> <vector>
  <fmt/format.h> <spdlog/spdlog.h>)
set(ZOKA_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
set(ZOKA_PCH_QT <QApplication> <QGuiApplication> <QWidget> <QPainter> <QImage> <QFont> <QString>)

# The names a source file defines at file scope (column 0, the project's layout): types, aliases,
# functions and variables, leaving out qualified names (members, defined once per target). Two
# files that both define one of them, such as two file-local helpers of the same name, must not
# share a unity batch. Approximate by design: a clash it misses fails the build and the file is
# then marked SKIP_UNITY_BUILD_INCLUSION.
function(_zoka_file_scope_names out file)
  file(STRINGS "${file}" lines REGEX "^[A-Za-z]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|namespace|using namespace|extern|template|static_assert|return|typedef|friend|public|private|protected)")
      continue()
    elseif(line MATCHES "^(struct|class|enum class|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^using +[A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*) *;")
      list(APPEND names "${CMAKE_MATCH_1}")
    else()
      string(REGEX MATCH "^[^(={;]*" head "${line}")
      if(head MATCHES "(::)?([A-Za-z_][A-Za-z0-9_]*) *(\\[[^]]*\\])? *$" AND NOT CMAKE_MATCH_1)
        set(name "${CMAKE_MATCH_2}")
        if(NOT name MATCHES "^(operator|const|override|noexcept)$")
          list(APPEND names "${name}")
        endif()
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# zoka_fast_build(<target> [BATCH <n>] [PCH <header>...])
# The target's C++ sources go into unity groups of at most <n> files (default 8), each file into
# the first group that defines none of its file-scope names.
function(zoka_fast_build target)
  if(NOT ZOKA_FAST_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH" "PCH")
  if(NOT arg_BATCH)
    set(arg_BATCH 8)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(groups 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT EXISTS "${source}")
      continue()
    endif()
    _zoka_file_scope_names(names "${source}")
    set(chosen "")
    foreach(g RANGE ${groups})
      if(g EQUAL groups)
        break()
      endif()
      list(LENGTH group_${g}_files n)
      if(n GREATER_EQUAL arg_BATCH)
        continue()
      endif()
      set(clash FALSE)
      foreach(name IN LISTS names)
        if(name IN_LIST group_${g}_names)
          set(clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(chosen ${g})
        break()
      endif()
    endforeach()
    if(chosen STREQUAL "")
      set(chosen ${groups})
      math(EXPR groups "${groups} + 1")
    endif()
    list(APPEND group_${chosen}_files "${source}")
    list(APPEND group_${chosen}_names ${names})
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${chosen}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC's -Wsubobject-linkage takes every file of a batch but the unity file itself for a header,
  # and so reports each file-local type used in a coroutine frame or lambda.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  if(arg_PCH)
    target_precompile_headers(${target} PRIVATE ${arg_PCH})
  endif()
endfunction()
