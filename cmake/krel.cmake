# Helpers shared by the folders' CMake files.

# Targets linked by the C driver (krel_c_runtime_only) must not pick up the C++ runtime that
# CMake otherwise adds for C++ objects; C++-linked targets get it from the g++ driver anyway.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# A library that links only the C library: no exceptions, no RTTI, no libstdc++ runtime.
function(krel_c_runtime_only target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics
                         -fvisibility=hidden)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # Calls between our own exported functions stay inside the library: a process that also
  # loads libcrypto (the database server does) has a CMAC_Update of its own in the global
  # scope. Data stays interposable, so descriptor addresses remain one per process.
  target_link_options(${target} PRIVATE -static-libgcc -Wl,-Bsymbolic-functions)
  if(NOT KREL_SANITIZE)
    # Any stray reference to the C++ runtime fails the link instead of loading it later.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Environment of every test program.
set(KREL_TEST_ENV "KREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testsupport/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
# Under an emulator the tests' randomised loops take fewer rounds (testsupport/emulation.h).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND KREL_TEST_ENV "KREL_TEST_EMULATED=1")
endif()

# A test that needs /tmp and /dev/shm of its own runs its command through this, which binds the
# build tree (and the i386 system root) back in where they lie under /tmp; the source tree is
# bound back by the script itself. COMMAND ${KREL_PRIVATE_TMP} [--ipc] -- <command>...
set(KREL_PRIVATE_TMP ${CMAKE_SOURCE_DIR}/testsupport/private_tmp.sh --keep ${CMAKE_BINARY_DIR})
if(DEFINED KREL_I386_SYSROOT)
  list(APPEND KREL_PRIVATE_TMP --keep ${KREL_I386_SYSROOT})
endif()

# The sources of a library kept in area folders below the calling folder (hash/, block/aes/...):
# every .cpp outside tests/ and fuzz/, and each folder that holds sources or headers. Internal
# headers are included by bare name, so those folders are the library's private include path,
# and their names must stay unique across the folders.
#   krel_area_sources(<sources-var> <include-dirs-var>)
function(krel_area_sources sources_var dirs_var)
  set(top ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${top} ${top}/*.cpp ${top}/*.h)
  list(FILTER files EXCLUDE REGEX "^(tests|fuzz)/")
  list(SORT files)
  set(sources "")
  set(dirs ${top})
  set(headers "")
  foreach(f ${files})
    get_filename_component(dir ${top}/${f} DIRECTORY)
    get_filename_component(base ${f} NAME)
    list(APPEND dirs ${dir})
    if(f MATCHES "\\.cpp$")
      list(APPEND sources ${top}/${f})
    elseif(base IN_LIST headers)
      message(FATAL_ERROR "${top}/${f}: another folder has an internal header named ${base}")
    else()
      list(APPEND headers ${base})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${dirs_var} ${dirs} PARENT_SCOPE)
endfunction()

# One test program per source file `<name>_test.cpp`, registered with CTest under <name>.
#   krel_add_tests(PREFIX core LIBS oxu_cc ... [PORTABLE_TOO] [RECURSE])
# PORTABLE_TOO registers each program a second time with the hardware paths switched off.
# RECURSE takes the tests of the subfolders too (one per area of the library); the helpers they
# share sit in the calling folder, which goes on every program's include path.
function(krel_add_tests)
  cmake_parse_arguments(T "PORTABLE_TOO;RECURSE" "PREFIX" "LIBS" ${ARGN})
  if(T_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${T_PREFIX}_${name})
    if(TARGET ${exe})
      message(FATAL_ERROR "${src}: a test named ${exe} exists already")
    endif()
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} krel_testsupport GTest::gtest_main GTest::gmock)
    target_precompile_headers(${exe} REUSE_FROM krel_gtest_pch)
    if(T_RECURSE)
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${KREL_TEST_ENV}" TIMEOUT 900)
    if(T_PORTABLE_TOO)
      add_test(NAME ${exe}_portable COMMAND ${exe})
      set_tests_properties(${exe}_portable PROPERTIES
                           ENVIRONMENT "OXU_CC_NO_HWACCEL=1;${KREL_TEST_ENV}"
                           TIMEOUT 900)
    endif()
  endforeach()
endfunction()

# One libFuzzer program per source file `<name>_fuzz.cpp` in the calling folder, each run as a
# test for KREL_FUZZ_SECONDS on a copy of its committed seed corpus `corpus/<name>/` beside it.
#   krel_add_fuzzers(PREFIX core LIBS oxu_cc ... [RECURSE])
# RECURSE takes the targets of the subfolders too, with the calling folder on their include path.
function(krel_add_fuzzers)
  cmake_parse_arguments(F "RECURSE" "PREFIX" "LIBS" ${ARGN})
  if(F_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    string(REGEX REPLACE "_fuzz$" "" short ${name})
    set(exe fuzz_${F_PREFIX}_${short})
    if(TARGET ${exe})
      message(FATAL_ERROR "${src}: a fuzz target named ${exe} exists already")
    endif()
    add_executable(${exe} ${src})
    add_dependencies(krel_fuzzers ${exe})
    target_link_libraries(${exe} PRIVATE ${F_LIBS})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    if(F_RECURSE)
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_test(NAME ${exe}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${exe}>
                     ${dir}/corpus/${short} ${KREL_FUZZ_SECONDS}
                     ${dir}/${short}.dict)
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${KREL_TEST_ENV}"
                         TIMEOUT 600)
  endforeach()
endfunction()

# The tests/ and fuzz/ folders beside a component, when those builds are on.
macro(krel_add_test_dirs)
  if(KREL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    add_subdirectory(tests)
  endif()
  if(KREL_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    add_subdirectory(fuzz)
  endif()
endmacro()

# What a test runs to start a built program: the program itself, or where this build's programs
# run under an emulator (i386 on a kernel without 32-bit support), a wrapper that starts it that
# way. The emulator keeps the host's loader settings: a preload list goes to the emulated
# program only.
#   krel_runner(<target> <out-var>)
function(krel_runner target out_var)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(path ${CMAKE_BINARY_DIR}/emulated/${target})
  get_property(done GLOBAL PROPERTY krel_runner_${target})
  if(NOT done)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    string(REPLACE "@EMULATOR@" "${emulator}" wrapper [=[#!/bin/sh
if [ -n "${LD_PRELOAD:-}" ]; then
  preload=$LD_PRELOAD
  unset LD_PRELOAD
  exec @EMULATOR@ -E "LD_PRELOAD=$preload" "$<TARGET_FILE:@PROG@>" "$@"
fi
exec @EMULATOR@ "$<TARGET_FILE:@PROG@>" "$@"
]=])
    string(REPLACE "@PROG@" "${target}" wrapper "${wrapper}")
    file(GENERATE OUTPUT ${path} CONTENT "${wrapper}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY krel_runner_${target} TRUE)
  endif()
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()

# Compile options for the code of the tests alone (their programs, support libraries and
# GoogleTest), after the build's own: the library code they check keeps the build's flags.
# scripts/test.sh sets it, so the test programs compile quickly while the code under test is
# built as shipped. Called once at the end of the top-level CMakeLists.txt.
set(KREL_TEST_CODE_FLAGS "" CACHE STRING "Compile options of the tests' own code (a list)")
function(krel_flag_test_code dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    krel_flag_test_code(${sub})
  endforeach()
  if(NOT dir MATCHES "/tests(/|$)|^${CMAKE_SOURCE_DIR}/testsupport$|^/usr/src/googletest")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${t} PRIVATE ${KREL_TEST_CODE_FLAGS})
    endif()
  endforeach()
endfunction()
