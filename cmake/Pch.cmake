# Precompiled headers shared across targets.
#
# Most of a source's compile time goes to parsing the same outside headers
# (the standard library, Qt Widgets, GoogleTest). Each family of targets that
# compile with the same flags shares one precompiled header, built once by an
# object library of its own; a target joins the family that its usage
# requirements and its own options put it in. A target whose flags no family
# matches (a visibility of its own, no project warnings) compiles without.
# A mismatch the rules below miss fails the build loudly (clang refuses the
# header; gcc warns with -Winvalid-pch, an error under -Werror).

option(VIDEVOV_PCH "Share precompiled outside headers across targets" ON)

set(VIDEVOV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <iterator> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <string_view> <thread> <utility> <vector>)
set(VIDEVOV_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(VIDEVOV_PCH_QT <QtWidgets/QtWidgets>)
set(VIDEVOV_PCH_SUM_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/PchSum.cmake)

# videvov_usage_links(out target): the libraries whose usage requirements reach
# the target's compile: its own link libraries and, through project targets,
# their interface ones (not the link-only entries of static libraries).
function(videvov_usage_links out target)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen "")
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${lib}")
    if(TARGET "${lib}")
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
      if(NOT imported AND interface)
        list(APPEND queue ${interface})
      endif()
    endif()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# videvov_pch_family(out target): the family's name, or "" for none.
function(videvov_pch_family out target)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  if(NOT sources MATCHES "\\.cpp(;|$)")
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(NOT options MATCHES "-Werror" OR options MATCHES "-fvisibility" OR visibility)
    return()
  endif()
  if(NOT pic AND NOT pic STREQUAL "pic-NOTFOUND")
    return()
  endif()
  videvov_usage_links(links ${target})
  set(family "")
  if("Qt6::Widgets" IN_LIST links)
    set(family "qt")
  endif()
  if("GTest::gtest" IN_LIST links)
    string(APPEND family "gtest")
  endif()
  if(family STREQUAL "")
    set(family "std")
  endif()
  # Executables compile as PIE, except where Qt's usage asks for PIC.
  if(type STREQUAL "EXECUTABLE" AND NOT links MATCHES "(^|;)Qt6::")
    string(APPEND family "-pie")
  endif()
  # pcsc-lite's compile flags carry -pthread.
  if("PkgConfig::PCSC" IN_LIST links)
    string(APPEND family "-pthread")
  endif()
  if(options MATCHES "(^|;)-O0(;|$)")
    string(APPEND family "-o0")
  endif()
  if(options MATCHES "(^|;)-fsanitize=fuzzer-no-link(;|$)")
    string(APPEND family "-fuzz")
  endif()
  set(${out} ${family} PARENT_SCOPE)
endfunction()

# videvov_pch_owner(family): the object library that builds the family's header.
function(videvov_pch_owner family)
  set(owner videvov_pch_${family})
  if(TARGET ${owner})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/pch/empty.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The shared precompiled headers' owner compiles nothing of its own.\n")
  endif()
  add_library(${owner} OBJECT ${source})
  set_target_properties(${owner} PROPERTIES UNITY_BUILD OFF)
  videvov_warnings(${owner})
  set(headers ${VIDEVOV_PCH_STD})
  if(family MATCHES "^qt")
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${owner} PRIVATE Qt6::Widgets)
    list(APPEND headers ${VIDEVOV_PCH_QT})
  endif()
  if(family MATCHES "gtest")
    target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
    list(APPEND headers ${VIDEVOV_PCH_GTEST})
  endif()
  if(family MATCHES "-pie")
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${owner} PRIVATE -fPIE)
  endif()
  if(family MATCHES "-pthread")
    target_compile_options(${owner} PRIVATE -pthread)
  endif()
  if(family MATCHES "-o0")
    target_compile_options(${owner} PRIVATE -O0)
  endif()
  if(family MATCHES "-fuzz")
    target_compile_options(${owner} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # Without its files' times in it, the header stays valid in a fresh checkout,
  # so ccache may hand one build's header to the next.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${owner} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${owner} PRIVATE ${headers})

  # The checksum that ccache hashes in place of the header (see the launcher
  # in the top CMakeLists.txt); the family's sources compile after it.
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${owner}.dir/cmake_pch.hxx.gch)
    else()
      set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${owner}.dir/cmake_pch.hxx.pch)
    endif()
    add_custom_command(OUTPUT ${pch}.sum
      COMMAND ${CMAKE_COMMAND} -DPCH=${pch} -P ${VIDEVOV_PCH_SUM_SCRIPT}
      DEPENDS ${pch} ${VIDEVOV_PCH_SUM_SCRIPT} VERBATIM)
    add_custom_target(${owner}_sum DEPENDS ${pch}.sum)
  endif()
endfunction()

# videvov_precompile_headers(targets...): each target joins its family.
function(videvov_precompile_headers)
  if(NOT VIDEVOV_PCH)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    videvov_pch_family(family ${target})
    if(family)
      videvov_pch_owner(${family})
      target_precompile_headers(${target} REUSE_FROM videvov_pch_${family})
      if(TARGET videvov_pch_${family}_sum)
        add_dependencies(${target} videvov_pch_${family}_sum)
      endif()
      # The header is C++; the target's C sources compile without it.
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.c$")
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()
