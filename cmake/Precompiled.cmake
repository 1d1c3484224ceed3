# Precompiled headers for the targets with many translation units. Most of a compile's time goes
# into the same standard, fmt, asio, spdlog, GoogleTest and Qt headers; parsing them once per
# target instead of once per file is what keeps a cold build (CI has no compiler cache) short.
#
# The headers are added with -include, so every file must still include what it uses: configure
# with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check that it builds without them.
# ccache caches these builds only with `sloppiness = pch_defines,time_macros` in its configuration;
# without it, it compiles every file itself (still correct, only not cached).

set(ZOKA_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdlib>
  <cstring> <deque> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
  <span> <string> <string_view> <system_error> <thread> <utility> <variant> <vector>
  <fmt/format.h>)
# On Windows, asio includes <windows.h> with its own settings; precompiled, that would put the
# system's macros into files that never asked for them, so it stays out there.
if(NOT WIN32)
  list(APPEND ZOKA_PCH_COMMON
    <spdlog/logger.h>
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
    <asio/io_context.hpp> <asio/post.hpp> <asio/steady_timer.hpp> <asio/thread_pool.hpp>
    <asio/this_coro.hpp> <asio/use_awaitable.hpp>)
endif()
set(ZOKA_PCH_TESTS <gtest/gtest.h>)
set(ZOKA_PCH_QT <QApplication> <QGuiApplication> <QImage> <QPainter> <QString> <QWidget>)

# zoka_precompile_headers(<target> [TESTS] [QT]): the common set, plus GoogleTest and/or Qt.
# Only for targets that link launcher_core (asio's settings come with it).
function(zoka_precompile_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS;QT" "" "")
  set(headers ${ZOKA_PCH_COMMON})
  if(arg_TESTS)
    list(APPEND headers ${ZOKA_PCH_TESTS})
  endif()
  if(arg_QT)
    list(APPEND headers ${ZOKA_PCH_QT})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# zoka_reuse_precompiled_headers(<from> <target>...): targets compiled with the same options
# (optimisation, sanitizers, position-independent code) share one precompiled header.
function(zoka_reuse_precompiled_headers from)
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM ${from})
  endforeach()
endfunction()
