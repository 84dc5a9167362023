# Helpers that give every Vantrel target the same shape.

# Warnings and floating-point rules shared by every target of the project (never exported).
add_library(vantrel_developer_options INTERFACE)
target_compile_options(vantrel_developer_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  # Exact single-precision results whatever the target: no fused multiply-adds.
  -ffp-contract=off
  $<$<BOOL:${VANTREL_WERROR}>:-Werror>)

# vantrel_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes vantrel_<name> with alias vantrel::<name>, headers under include/.
function(vantrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vantrel_${name} ${ARG_SOURCES})
  add_library(vantrel::${name} ALIAS vantrel_${name})
  set_target_properties(vantrel_${name} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_compile_features(vantrel_${name} PUBLIC cxx_std_23)
  target_include_directories(vantrel_${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(vantrel_${name} PUBLIC ${ARG_DEPS}
    PRIVATE ${ARG_PRIVATE_DEPS} $<BUILD_INTERFACE:vantrel_developer_options>)
endfunction()

# vantrel_add_test(<source>): one GoogleTest program per test file, discovered by CTest.
function(vantrel_add_test source)
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(group ${dir} NAME)
  set(target ${group}_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE vantrel::web vantrel_test_support GTest::gtest_main
                        GTest::gmock vantrel_developer_options)
  # Tests of the programs (tests/app) link what the tool and the server are made of, and read
  # their output back with a real JSON parser and glTF reader.
  if(group STREQUAL "app" AND TARGET vantrel_cli)
    target_link_libraries(${target} PRIVATE vantrel_cli vantrel_server vantrel_site vantrel_gltf vantrel_sample_world
                          vantrel_app_core nlohmann_json::nlohmann_json TinyGLTF::TinyGLTF Boost::headers)
  endif()
  # GoogleTest's headers are heavy: the first test program precompiles them, the others reuse it.
  get_property(pch_owner GLOBAL PROPERTY VANTREL_TEST_PCH_OWNER)
  if(NOT pch_owner)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                              <fmt/format.h>)
    set_property(GLOBAL PROPERTY VANTREL_TEST_PCH_OWNER ${target})
  else()
    target_precompile_headers(${target} REUSE_FROM ${pch_owner})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VANTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# vantrel_moves_small_vectors(<source>...): sources that move vertex and polygon lists
# (boost::container::small_vector). GCC 12 at -O2 and above reports the inlined move of a list's
# inline buffer as reading past it (-Wstringop-overread): its range analysis loses the bound that
# the element count keeps (the move copies at most the inline capacity). Later compilers do not.
function(vantrel_moves_small_vectors)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS
                 -Wno-stringop-overread)
  endif()
endfunction()
