# Build options. Tests, benchmarks and fuzzers are on when Vantrel is the top-level project and
# off when it is pulled into another build.
option(VANTREL_BUILD_TESTS "Build the unit tests" ${PROJECT_IS_TOP_LEVEL})
option(VANTREL_BUILD_BENCH "Build the Google Benchmark programs" ${PROJECT_IS_TOP_LEVEL})
option(VANTREL_BUILD_FUZZ "Build the fuzz harnesses (replay mains unless VANTREL_LIBFUZZER)" ${PROJECT_IS_TOP_LEVEL})
option(VANTREL_BUILD_APPS "Build the command-line tool and the server" ${PROJECT_IS_TOP_LEVEL})
option(VANTREL_LIBFUZZER "Link the fuzz harnesses with libFuzzer (needs clang)" OFF)
option(VANTREL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)
option(VANTREL_MOLD "Link with mold when it is installed" ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# mold links the sixty-odd test programs of a sanitizer build in about half the time of the
# default linker; without it (Debian package mold) the default linker does the same work.
if(VANTREL_MOLD)
  find_program(VANTREL_MOLD_PROGRAM mold)
  if(VANTREL_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

if(VANTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VANTREL_LIBFUZZER)
  # Instrument the libraries too, so that coverage guides the fuzzer through them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
