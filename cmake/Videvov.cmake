# Helpers shared by every folder of the project.

# The project's own code builds with warnings as errors.
function(videvov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers
    # GCC 12 reports false positives inside libstdc++ when optimising; they stay warnings.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow
    -Wno-error=stringop-overread -Wno-error=free-nonheap-object>
    # A unity build includes the sources into one file, and gcc takes them for
    # headers when a type of the anonymous namespace becomes a subobject.
    $<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)
endfunction()

# videvov_no_undefined(target): a shared library resolves every symbol when it
# is linked. Not under clang's sanitizers, whose runtime only the executables
# carry: the library takes it from the program that loads it.
function(videvov_no_undefined target)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VIDEVOV_SANITIZE OR VIDEVOV_FUZZ OR VIDEVOV_TSAN)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# videvov_link_libc(targets...): each shared library among them names the C
# library among the libraries it needs, also where its own code calls it only
# through the C++ runtime or other libraries and the compiler's default
# --as-needed would leave it out.
function(videvov_link_libc)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed,-lc,--pop-state")
    endif()
  endforeach()
endfunction()

# videvov_library(name [STATIC|SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library whose public headers live in ./include.
function(videvov_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  videvov_warnings(${name})
endfunction()

# videvov_test(name SOURCES ... LIBS ...)
# A GoogleTest program; every test case runs in a fresh VIDEVOV_ROOT (see platform/testing).
# RESOURCE_LOCK names what its cases share outside the root, so ctest runs them one at a time.
function(videvov_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} videvov_testmain)
  videvov_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${lock}
    ENVIRONMENT "VIDEVOV_RESOURCES=${PROJECT_SOURCE_DIR}/res/vrlIRes.txt")
endfunction()

# The libraries an outside program (PyKCS11, pkcs11-dump) must preload to load
# one of our sanitized modules: the sanitizer's runtime and the C++ runtime
# beside it, joined by ":"; empty without the sanitizers.
function(videvov_sanitizer_runtime out)
  set(runtime "")
  if(VIDEVOV_SANITIZE OR VIDEVOV_FUZZ)
    set(asan_name libasan.so)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(asan_name libclang_rt.asan-x86_64.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_name}
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE cxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(runtime "${asan}:${cxx}")
  endif()
  set(${out} "${runtime}" PARENT_SCOPE)
endfunction()

# videvov_all_targets(out dir): the targets defined in dir and its subfolders.
function(videvov_all_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    videvov_all_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
