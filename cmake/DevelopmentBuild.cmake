# Settings that a shipped launcher must never have: an extra certificate authority (ZOKA_EXTRA_CA_FILE),
# the local CA whose private key lies in the build folder (ZOKA_LOCAL_CA, ZOKA_DEMO) and a sign-in
# endpoint other than Google's (ZOKA_GOOGLE_AUTH_ENDPOINT). Only a build that declares itself a
# development build, as the test, demo and fuzz presets do, may take them; any other is
# refused here, whatever its build type or generator (a multi-config generator has no build type
# at configure time, and "release" or RelWithDebInfo optimise as much as "Release").
#
# Included before project(), so a refused configuration stops before anything is looked for.
option(ZOKA_DEVELOPMENT_BUILD "A build for tests, the demo, benchmarks or fuzzing, never shipped" OFF)
set(ZOKA_GOOGLE_AUTH_ENDPOINT_DEFAULT "https://accounts.google.com/o/oauth2/v2/auth")

if(NOT ZOKA_DEVELOPMENT_BUILD)
  set(zoka_development_settings "")
  foreach(setting IN ITEMS ZOKA_DEMO ZOKA_LOCAL_CA ZOKA_EXTRA_CA_FILE)
    if(${setting})
      list(APPEND zoka_development_settings ${setting})
    endif()
  endforeach()
  if(DEFINED ZOKA_GOOGLE_AUTH_ENDPOINT AND NOT ZOKA_GOOGLE_AUTH_ENDPOINT STREQUAL ZOKA_GOOGLE_AUTH_ENDPOINT_DEFAULT)
    list(APPEND zoka_development_settings ZOKA_GOOGLE_AUTH_ENDPOINT)
  endif()
  if(zoka_development_settings)
    list(JOIN zoka_development_settings ", " zoka_development_settings)
    message(FATAL_ERROR "${zoka_development_settings}: these settings are for development builds only "
                        "(the test, demo and fuzz presets, which set ZOKA_DEVELOPMENT_BUILD); "
                        "a build that may ship trusts only the public authorities and signs in with Google")
  endif()
endif()
